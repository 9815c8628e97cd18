// The surfrender command as a user runs it: the shipped scene files draw
// the programs' pictures, the options override the file, every failure has
// its one line and its exit status.
#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// Runs the built program in temporary folders and judges it from outside, by its exit status, its
// two output streams and the files it leaves. Pictures are compared with stored ones, or with
// those of a second run that has to come to the same result. Scene files are either the shipped
// ones, named by full path, or short ones written into the folder and named relative to it. Each
// run's status is looked at before its picture is read, so that a failed run reports its own error
// text.
const std::string command = SURFRENDER_PATH;
// SOURCE_DIR has to be a string literal, since it is joined to the next one at compile time.
const std::string scenes = SOURCE_DIR "/scenes/";

// The program works in dir, so relative names in args, and a picture it names itself, land there.
// env adds settings of the form NAME=VALUE.
runresult surfrender(const std::vector<std::string> &args, const std::string &dir,
                     const std::vector<std::string> &env = {})
{
    return runcommand(command, args, dir, env);
}

}  // namespace

TEST(command, shippedscenesdrawtheprogramspictures)
{
    for (const char *name : {"crosstubes", "tubedome"}) {
        SCOPED_TRACE(name);
        tempfolder dir;
        runresult r = surfrender({scenes + name + ".toml", "-o", "out.png"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        // The same name picks the scene and its stored picture in docs, so a scene added to the
        // list needs a PNG of that name there.
        expectgolden(dir.file("out.png"), std::string(SOURCE_DIR "/docs/") + name + ".png",
                     std::string("command_") + name);
        // The whole listing is compared, so anything left beside the picture fails the test.
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"out.png"}) << "no scratch file here";
    }
}

// Each override gives the picture of a scene file that says the same.
TEST(command, overridesactasthefilewould)
{
    tempfolder dir;
    std::string base = readfile(scenes + "tubedome.toml");
    // Starts from a fresh copy of base at each call and replaces every occurrence. The search goes
    // on after the inserted text, so a replacement that contains its own pattern cannot loop
    // forever.
    auto edited = [&](const std::string &from, const std::string &to) {
        std::string text = base;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    std::string text = edited("azimuth   = -0.5", "azimuth = 0.25");
    // size goes on the line after azimuth because a TOML key belongs to the table it stands in.
    text = edited("azimuth   = -0.5", "azimuth = 0.25\nsize = [320, 200]");
    // The counts in these replacements are the lengths of the texts searched for, 16 here. If the
    // shipped scene no longer holds such a text, find gives npos and replace throws, so the test
    // fails instead of comparing unedited scenes.
    text.replace(text.find("elevation = -0.4"), 16, "elevation = -1.0");
    text.replace(text.find("scale     = 20"), 14, "scale = 9");
    text.replace(text.find("background = \"black\""), 20, "background = \"blue\"");
    // More than one surface has this line. The loop ends because the new text has a single space
    // before the equals sign and so no longer matches.
    while (text.find("grid  = 45") != std::string::npos)
        text.replace(text.find("grid  = 45"), 10, "grid = [12, 20]");
    text.replace(text.find("r = 4"), 5, "r = 2");
    writefile(dir.file("edited.toml"), text);

    runresult a = surfrender({"edited.toml", "-o", "a.png"}, dir.path);
    ASSERT_EQ(a.status, 0) << a.err;
    // The options say the same as the edited file in other spellings: 1/4 for 0.25, -1 for -1.0,
    // 12,20 for [12, 20] and 320x200 for [320, 200].
    runresult b = surfrender({scenes + "tubedome.toml", "-o", "b.png", "--azimuth", "1/4",
                              "--elevation", "-1", "--scale", "9", "--grid", "12,20",
                              "--background", "blue", "--size", "320x200", "--set", "r=2"},
                             dir.path);
    ASSERT_EQ(b.status, 0) << b.err;
    pngimage pa = readpng(dir.file("a.png")), pb = readpng(dir.file("b.png"));
    ASSERT_TRUE(pa.ok && pb.ok);
    EXPECT_EQ(pa.width, 320);
    EXPECT_EQ(pa.height, 200);
    // Colour indices are compared, not the bytes of the files.
    EXPECT_EQ(pa.index, pb.index);
    // Two pictures that both ignored the background would still be equal, so some pixel must
    // really have index 1.
    EXPECT_NE(std::count(pa.index.begin(), pa.index.end(), 1), 0) << "blue background";

    // Fit: the scene fills the picture, keeping a margin.
    runresult c = surfrender({scenes + "tubedome.toml", "-o", "c.png", "--scale", "fit"}, dir.path);
    ASSERT_EQ(c.status, 0) << c.err;
    pngimage pc = readpng(dir.file("c.png"));
    ASSERT_TRUE(pc.ok);
    // These starting values stand for a picture with nothing drawn. At 480 rows that leaves top
    // 480 and bottom -1, which pass the two margin checks, and only the height check below, -481
    // against 240, turns it down.
    int top = pc.height, bottom = -1;
    for (int y = 0; y < pc.height; ++y)
        for (int x = 0; x < pc.width; ++x)
            if (pc.index[size_t(y * pc.width + x)] != 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // Rows 0 to 22 must be empty, and at a height of 480 the lowest drawn row may be 456, which
    // leaves rows 457 to 479: 23 empty rows at either end.
    EXPECT_GE(top, 23);
    EXPECT_LE(bottom, pc.height - 24);
    EXPECT_GT(bottom - top, pc.height / 2) << "the scene fills the picture's height";
}

// --hidden acts as the scene file's hidden would; --threads changes no pixel.
TEST(command, hiddenandthreads)
{
    tempfolder dir;
    // The line is put in front because a top-level TOML key has to come before the first table
    // header; at the end it would belong to the last table.
    writefile(dir.file("exact.toml"), "hidden = \"exact\"\n" + readfile(scenes + "tubedome.toml"));
    // The mode comes from the file, from the option, from both, and from the option written with
    // an equals sign. The output name must stay last in each list, since the loop takes it from
    // args.back().
    const std::vector<std::vector<std::string>> runs = {
        {"exact.toml", "-o", "a.png"},
        {scenes + "tubedome.toml", "--hidden", "exact", "-o", "b.png"},
        {"exact.toml", "--hidden", "exact", "--threads", "1", "-o", "c.png"},
        {scenes + "tubedome.toml", "--hidden=exact", "--threads", "7", "-o", "d.png"},
    };
    for (const auto &args : runs) {
        SCOPED_TRACE(args.back());
        runresult r = surfrender(args, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // All four runs are held to one stored picture, so a pixel that depended on the number of
        // threads would show.
        expectgolden(dir.file(args.back()), SOURCE_DIR "/docs/tubedome-exact.png",
                     "command_hidden_" + args.back());
    }
    // The file's mode given way to the command line's, and painter's order
    // on any threads the programs' picture.
    for (const char *threads : {"1", "3"}) {
        // File and option disagree here, and the painter's picture shows that the option wins.
        runresult r = surfrender({"exact.toml", "--hidden", "painter", "--threads", threads, "-o",
                                  "p.png"},
                                 dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        expectgolden(dir.file("p.png"), SOURCE_DIR "/docs/tubedome.png", "command_painter");
    }
}

TEST(command, standardoutputandthefallbackpicture)
{
    tempfolder dir;
    runresult file = surfrender({scenes + "crosstubes.toml", "-o", "file.png"}, dir.path);
    ASSERT_EQ(file.status, 0) << file.err;
    runresult out = surfrender({scenes + "crosstubes.toml", "-o", "-"}, dir.path);
    ASSERT_EQ(out.status, 0) << out.err;
    // Equal bytes mean that nothing but the picture went to standard output, and that two runs
    // encode it alike.
    EXPECT_EQ(out.out, readfile(dir.file("file.png")));

    // No display and no -o: STEM.png in the current folder, said in one line.
    runresult fallback = surfrender({scenes + "crosstubes.toml"}, dir.path);
    ASSERT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_EQ(fallback.err, "surfrender: no display: the picture is in crosstubes.png\n");
    // The picture the program names itself is the same, byte for byte, as one asked for with -o.
    EXPECT_EQ(readfile(dir.file("crosstubes.png")), readfile(dir.file("file.png")));

    // A display named but not there: said as such, where a window could be had.
    std::string module = command.substr(0, command.rfind('/')) + "/surfrender-window.so";
    // (libdbus, which SDL starts while trying, keeps a buffer to the end: not ours.)
    runresult named = surfrender({scenes + "crosstubes.toml"}, dir.path,
                                 {"DISPLAY=:77", "LSAN_OPTIONS=suppressions=" SOURCE_DIR
                                                 "/tests/window_test.supp:print_suppressions=0"});
    // A display that cannot be opened is no failure: the picture goes to the file and the status
    // stays 0.
    ASSERT_EQ(named.status, 0) << named.err;
    // The start of the message is checked only where the window module was built beside the
    // program; the part that names the picture must be there either way.
    if (fileexists(module)) {
        EXPECT_EQ(named.err.rfind("surfrender: cannot open a window on display \":77\" (", 0), 0u)
            << named.err;
    }
    EXPECT_NE(named.err.find("; the picture is in crosstubes.png\n"), std::string::npos) << named.err;
    // One line break in all, so whatever went wrong while opening the window is still told in a
    // single line.
    EXPECT_EQ(std::count(named.err.begin(), named.err.end(), '\n'), 1) << named.err;
}

TEST(command, checksaysandwritesnothing)
{
    tempfolder dir;
    // Grid 4 puts the u lines at -1, -0.5, 0, 0.5 and 1. The square root is not real at the first
    // two, so the two columns of cells that touch them are left out: 2 x 4 = 8 of the 16 cells,
    // and 8 patches remain.
    writefile(dir.file("holes.toml"), "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"sqrt(u)\"\n"
                                      "u = [-1, 1]\nv = [0, 1]\ngrid = 4\n");
    runresult r = surfrender({"holes.toml", "--check"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("holes.toml: 1 surface, 8 patches\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("surface 1: grid 4 x 4, 8 patches, 8 cells left out"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(fit), size 640 x 480, background black"), std::string::npos) << r.out;
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"holes.toml"});

    // 10 x 20 is 200 cells for each of the two surfaces, 400 in all, and 13600 bytes is 34 for
    // each patch. The output is compared whole, so its wording and the order of its lines count
    // too.
    runresult t = surfrender({scenes + "tubedome.toml", "--check", "--grid", "10,20"}, dir.path);
    EXPECT_EQ(t.out, scenes + "tubedome.toml: 400 grid cells: up to 400 patches and 13600 "
                              "bytes of scratch space (at most 100000000 patches allowed)\n" +
                     scenes + "tubedome.toml: 2 surfaces, 400 patches\n"
                              "surface 1: grid 10 x 20, 200 patches\n"
                              "surface 2: grid 10 x 20, 200 patches\n"
                              "view: azimuth -0.5, elevation -0.4, scale 20, size 640 x 480, "
                              "background black\n");
}

// Every option in --help with the name of its value, in the order given, and
// what each kind of option takes: a faulty row in the command's table of
// options (a value taken as a flag, a required one optional) shows here.
TEST(command, helplistseveryoption)
{
    tempfolder dir;
    struct listing {
        std::vector<std::string> args;
        std::vector<const char *> lines;  // each the start of a line, in order
    };
    // The space that ends most entries closes the value's name, so "--grid N " does not match a
    // longer name that begins with N.
    const listing cases[] = {
        {{"--help"},
         {"Usage: surfrender [OPTIONS] SCENE", "  SCENE REQUIRED ", "  -h,--help ",
          "  -o,--output FILE ", "  --format FORMAT ", "  --azimuth ANGLE ",
          "  --elevation ANGLE ", "  --scale PX ", "  --grid N ", "  --background COLOUR ",
          "  --size WxH ", "  --set NAME=VALUE ... ", "  --hidden painter|exact ",
          "  --threads N:INT in [1 - 1024]", "  --frames N ", "  --turntable ",
          "  --animate NAME=FROM:TO ... ", "  --fps F ", "  --range A:B ", "  --scratch DIR ",
          "  --max-patches N ", "  --force ", "  --colours 16|full ", "  --colourbar ",
          "  --centre X,Y,Z ", "  --check ", "  --version ", "Exit status: 0 drawn"}},
        {{"join", "--help"},
         {"Usage: surfrender join [OPTIONS] FRAMES...", "  FRAMES ... REQUIRED ",
          "  -h,--help ", "  -o,--output FILE REQUIRED ", "  --fps F "}},
    };
    for (const listing &c : cases) {
        SCOPED_TRACE(c.args.front());
        runresult r = surfrender(c.args, dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // at only moves forward, which is what makes the order of the lines count.
        size_t at = 0;
        for (const char *line : c.lines) {
            // The line break in front ties the match to the start of a line, so a mention inside
            // another option's description does not count.
            size_t found = r.out.find(std::string("\n") + line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
            // A line that is not found leaves at where it was, so one missing option does not make
            // those after it fail as well.
            if (found != std::string::npos)
                at = found + 1;
        }
    }
}

TEST(command, failuresandtheirstatus)
{
    tempfolder dir;
    writefile(dir.file("bad.toml"), "[[surface]]\nx = \"u + w\"\ny = \"v\"\nz = \"0\"\n"
                                    "u = [0, 1]\nv = [0, 1]\n");
    writefile(dir.file("ok.toml"), "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u*v\"\n"
                                   "u = [0, 1]\nv = [0, 1]\ngrid = 3\n");
    // No case names this file. It stands by to show that a failing run leaves the other files in
    // the folder alone.
    writefile(dir.file("keep.png"), "an earlier picture");
    struct failure {
        std::vector<std::string> args;
        int status;
        const char *says;  // the start of standard error
    };
    const failure cases[] = {
        {{}, 2, "surfrender: SCENE is required\nusage: surfrender SCENE.toml"},
        {{"ok.toml", "--frob"}, 2, "surfrender: The following argument was not expected: --frob"},
        {{"ok.toml", "--grid"}, 2, "surfrender: --grid: 1 required"},
        {{"ok.toml", "--grid", "0"}, 2, "surfrender: --grid: \"0\": whole numbers 1 to 32767"},
        {{"ok.toml", "--grid", "3,x"}, 2, "surfrender: --grid: \"3,x\""},
        {{"ok.toml", "--size", "640"}, 2, "surfrender: --size: \"640\": write it as AxB"},
        {{"ok.toml", "--scale", "-2"}, 2, "surfrender: --scale: \"-2\": above 0, or fit"},
        {{"ok.toml", "--azimuth", "u"}, 2, "surfrender: --azimuth: \"u\": unknown name"},
        {{"ok.toml", "--background", "mauve"}, 2, "surfrender: --background: \"mauve\""},
        {{"ok.toml", "--hidden", "fast"}, 2,
         "surfrender: --hidden: \"fast\": \"painter\" or \"exact\" is wanted\n"},
        {{"ok.toml", "--threads", "0"}, 2, "surfrender: --threads: Value 0 not in range"},
        {{"ok.toml", "--set", "r"}, 2, "surfrender: --set \"r\": write it as NAME=VALUE"},
        {{"ok.toml", "--set", "r=1"}, 2, "ok.toml: --set r: the scene has no parameter"},
        {{"bad.toml"}, 2, "bad.toml:2:10: surface 1 x: unknown name \"w\" (known: u, v, pi, e)\n"},
        {{"missing.toml"}, 2, "missing.toml: cannot read the scene file: No such file"},
        {{"ok.toml", "-o", "nofolder/x.png"}, 1, "surfrender: cannot write picture \"nofolder/x.png\""},
        {{"ok.toml", "-o", "x.png", "--scratch", "nofolder"}, 1,
         "surfrender: cannot create a scratch file in \"nofolder\""},
    };
    for (const failure &c : cases) {
        // The first case has no arguments, and back() on an empty vector is undefined.
        SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
        runresult r = surfrender(c.args, dir.path);
        EXPECT_EQ(r.status, c.status);
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with says.
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readfile(dir.file("keep.png")), "an earlier picture");
        // The cases share one folder, so a file left by one of them fails this check for it and
        // for those after it. With a scratch folder that does not exist, x.png must not appear
        // either.
        EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"bad.toml", "keep.png", "ok.toml"}));
    }
    runresult help = surfrender({"--help"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--azimuth ANGLE"), std::string::npos) << help.out;
    runresult version = surfrender({"--version"}, dir.path);
    EXPECT_EQ(version.status, 0);
    // Only the start is compared, so the test does not change with the version number.
    EXPECT_EQ(version.out.rfind("surfrender ", 0), 0u) << version.out;
}
