// The scene reader as a library call: what loadscene gives draws the
// command's picture to the byte, its failures are the library's error with
// the command's own line, and a sweep of a parameter in [animate] comes
// with the scenes of its frames.
#include <gtest/gtest.h>

#include "surfrender/scenefile.hpp"
#include "testutil.h"

namespace {

const std::string command = SURFRENDER_PATH;
const std::string scenes = SOURCE_DIR "/scenes/";

using overrides = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> setargs(const overrides &sets)
{
    std::vector<std::string> args;
    for (const auto &s : sets)
        args.insert(args.end(), {"--set", s.first + "=" + s.second});
    return args;
}

// A sphere far from the origin, which a fit about the origin would show as
// a speck in a corner.
const char offcentre[] = "[params]\nr = 1\n[[surface]]\nx = \"10 + r*cos(u)*cos(v)\"\n"
                         "y = \"r*sin(u)*cos(v)\"\nz = \"5 + r*sin(v)\"\n"
                         "u = [0, \"2*pi\"]\nv = [\"-pi/2\", \"pi/2\"]\n";

// What loadscene throws, or "(no error)".
std::string loaderror(const std::string &path, const overrides &sets)
{
    try {
        surfrender::loadscene(path, sets);
    } catch (const surfrender::error &e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// Shipped scenes of each kind (fitted and given centres and scales, full
// colour, exact hidden surfaces, box axes and a clip box, a parameter set),
// drawn from loadscene by render and writepng, and by the command.
TEST(loadscene, drawsthecommandspicture)
{
    struct row {
        const char *scene;
        overrides sets;
    };
    const row rows[] = {
        {"torus.toml", {{"R", "2.5"}, {"a", "pi/4"}}},
        {"torus.toml", {}},
        {"litspherefull.toml", {}},
        {"rings.toml", {}},
        {"pole.toml", {}},
        {"saddlecut.toml", {}},
        {"heightsaddle.toml", {}},
        {"seashell.toml", {}},
        {"spring.toml", {}},
        {"", {{"r", "0.5"}}},  // offcentre below
    };
    tempfolder dir;
    writefile(dir.file("offcentre.toml"), offcentre);
    for (const row &r : rows) {
        SCOPED_TRACE(r.scene);
        const std::string path = *r.scene ? scenes + r.scene : dir.file("offcentre.toml");
        std::vector<std::string> args{path, "-o", dir.file("command.png")};
        const std::vector<std::string> sets = setargs(r.sets);
        args.insert(args.end(), sets.begin(), sets.end());
        runresult ran = runcommand(command, args, dir.path, {});
        ASSERT_EQ(ran.status, 0) << ran.err;

        surfrender::scenefile f = surfrender::loadscene(path, r.sets);
        surfrender::options o;
        o.scratchdir = dir.path;
        o.threads = 3;  // the same bytes at any count
        surfrender::writepng(surfrender::render(f.scene, o), dir.file("library.png"));
        EXPECT_EQ(readfile(dir.file("library.png")), readfile(dir.file("command.png")));
    }
}

TEST(loadscene, givestheparametersandthefit)
{
    surfrender::scenefile f = surfrender::loadscene(scenes + "torus.toml", {{"R", "2*2"}});
    const std::vector<std::pair<std::string, double>> want{{"R", 4}, {"a", 1.2}};
    EXPECT_EQ(f.params, want);
    EXPECT_FALSE(f.animated);

    tempfolder dir;
    writefile(dir.file("offcentre.toml"), offcentre);
    f = surfrender::loadscene(dir.file("offcentre.toml"));
    EXPECT_TRUE(f.fitcentre);
    EXPECT_EQ(f.scene.view.scale, surfrender::view::fit);
    const surfrender::framing box = surfrender::frame(f.scene);
    EXPECT_NEAR(box.middle[0], 10, 1e-9);
    EXPECT_NEAR(box.middle[2], 5, 1e-9);
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(f.scene.view.middle[a], box.middle[a]) << a;

    writefile(dir.file("given.toml"), "[view]\nscale = 30\ncentre = [1, 2, 3]\n"
                                      "[[surface]]\nz = \"x*y\"\nx = [0, 1]\ny = [0, 1]\n");
    f = surfrender::loadscene(dir.file("given.toml"));
    EXPECT_FALSE(f.fitcentre);
    EXPECT_EQ(f.scene.view.scale, 30);
    EXPECT_EQ(f.scene.view.middle[1], 2);
}

// Each failure is surfrender::error whose line is the one the command
// prints for the same file and --set: the place in the file, the file's
// name written out where it has control characters in it.
TEST(loadscene, failswiththecommandsline)
{
    struct row {
        const char *what;
        const char *file;  // written as name unless null
        const char *name;
        overrides sets;
        const char *says;  // the line starts with this
    };
    const char good[] = "[params]\nr = 1\n[[surface]]\nz = \"r*x*y\"\nx = [0, 1]\ny = [0, 1]\n";
    const row rows[] = {
        {"no such file", nullptr, "missing.toml", {}, "missing.toml: cannot read the scene file"},
        {"a file's name with a tab", nullptr, "tab\there.toml", {}, "tab\\there.toml: cannot read"},
        {"TOML that does not parse", "r = = 1\n", "bad.toml", {}, "bad.toml:1:5: "},
        {"an expression of no known name", "[[surface]]\nz = \"q*x\"\nx = [0, 1]\ny = [0, 1]\n",
         "unknown.toml", {}, "unknown.toml:2:"},
        {"a parameter the file has not", good, "set.toml", {{"s", "2"}},
         "set.toml: --set s: the scene has no parameter \"s\" in [params]"},
        {"a value that is not a number", good, "value.toml", {{"r", "1/0"}}, "--set r: "},
        {"a missing data file", "[[surface]]\ndata = \"none.csv\"\nx = [0, 1]\ny = [0, 1]\n",
         "data.toml", {}, ""},
    };
    tempfolder dir;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.file)
            writefile(dir.file(r.name), r.file);
        std::vector<std::string> args{r.name, "-o", "out.png"};
        const std::vector<std::string> sets = setargs(r.sets);
        args.insert(args.end(), sets.begin(), sets.end());
        runresult ran = runcommand(command, args, dir.path, {});
        EXPECT_EQ(ran.status, 2);
        inside there(dir.path);
        const std::string line = loaderror(r.name, r.sets);
        EXPECT_EQ(line + "\n", ran.err);
        EXPECT_EQ(line.rfind(r.says, 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_FALSE(fileexists(dir.file("out.png")));
    }
}

// A sweep of a parameter: frame k's scene is the file read with the
// parameter at the frame's value, fitted alone; the file is not read again.
TEST(loadscene, sweepsaparameter)
{
    tempfolder dir;
    const std::string path = dir.file("grow.toml");
    writefile(path, "[params]\nr = 1\n[animate]\nframes = 3\nsweep = { r = [1, 2] }\n"
                    "[[surface]]\nx = \"r*cos(u)\"\ny = \"r*sin(u)\"\nz = \"v\"\n"
                    "u = [0, \"2*pi\"]\nv = [0, 1]\n[view]\nscale = \"fit\"\n");
    surfrender::scenefile f = surfrender::loadscene(path, {{"r", "7"}});
    ASSERT_TRUE(f.animated);
    EXPECT_EQ(f.animation.frames, 3);
    ASSERT_TRUE(f.animation.parameters);
    writefile(path, "not a scene any more");
    surfrender::options o;
    o.scratchdir = dir.path;
    const surfrender::image middle = surfrender::renderframe(f.scene, f.animation, 1, o);
    writefile(path, "[params]\nr = 1\n"
                    "[[surface]]\nx = \"r*cos(u)\"\ny = \"r*sin(u)\"\nz = \"v\"\n"
                    "u = [0, \"2*pi\"]\nv = [0, 1]\n");
    const surfrender::scenefile still = surfrender::loadscene(path, {{"r", "1.5"}});
    EXPECT_EQ(middle.pixels, surfrender::render(still.scene, o).pixels);
    // Set by the override, the sweep's values win in each frame.
    EXPECT_NE(middle.pixels,
              surfrender::render(surfrender::loadscene(path, {{"r", "7"}}).scene, o).pixels);
}
