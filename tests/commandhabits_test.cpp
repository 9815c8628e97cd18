// The command as habits from other tools expect it: the scene from
// standard input, output names it cannot write refused before drawing, a
// picture never poured onto a terminal, a missing folder named as such.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include "testutil.h"

namespace {

const char scene[] = "[[surface]]\nz = \"x*y\"\nx = [-1, 1]\ny = [-1, 1]\ngrid = 8\n";

// The command run by the shell in dir, so that a case can feed its standard
// input or send its output on.
runresult shell(const std::string &line, const std::string &dir)
{
    return runcommand("/bin/sh", {"-c", line}, dir, {"SURFRENDER=" SURFRENDER_PATH});
}

}  // namespace

TEST(commandhabits, outputsandinputs)
{
    struct onecase {
        const char *line;   // run by /bin/sh in a folder holding s.toml and bad.toml
        int status;
        const char *err;    // the start of standard error; "" for silence
        const char *made;   // the picture it writes, or ""
    };
    const onecase cases[] = {
        {"\"$SURFRENDER\" - -o out.png < s.toml", 0, "", "out.png"},
        {"\"$SURFRENDER\" - -o out.png < bad.toml", 2, "stdin:1:1: unknown key \"w\"", ""},
        {"\"$SURFRENDER\" s.toml -o out.jpg", 2,
         "surfrender: -o \"out.jpg\": no picture format has the extension \".jpg\"", ""},
        {"\"$SURFRENDER\" s.toml -o out.tar.gz", 2,
         "surfrender: -o \"out.tar.gz\": no picture format has the extension \".gz\"", ""},
        {"\"$SURFRENDER\" s.toml -o OUT.PNG", 0, "", "OUT.PNG"},
        {"\"$SURFRENDER\" s.toml -o picture", 0, "", "picture"},
        {"\"$SURFRENDER\" s.toml -o nofolder/x.png", 1,
         "surfrender: cannot write picture \"nofolder/x.png\": the folder \"nofolder\" does not "
         "exist\n",
         ""},
        {"\"$SURFRENDER\" s.toml -o - > piped.png", 0, "", "piped.png"},
    };
    for (const onecase &c : cases) {
        SCOPED_TRACE(c.line);
        tempfolder dir;
        writefile(dir.file("s.toml"), scene);
        writefile(dir.file("bad.toml"), "w = 1\n");
        runresult r = shell(c.line, dir.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.err)
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, "");
        std::vector<std::string> expected = {"bad.toml", "s.toml"};
        if (*c.made) {
            pngimage png = readpng(dir.file(c.made));
            EXPECT_TRUE(png.ok);
            expected.push_back(c.made);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(entries(dir.path), expected);
    }
}

// -o - on a terminal: refused, nothing written there. The terminal is
// script's, where the machine has it.
TEST(commandhabits, nopictureontoaterminal)
{
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "no script(1) to make a terminal";
    tempfolder dir;
    writefile(dir.file("s.toml"), scene);
    runresult r = shell("script -qec '\"$SURFRENDER\" s.toml -o -' /dev/null", dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("-o -: standard output is a terminal"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PNG"), std::string::npos);
}
