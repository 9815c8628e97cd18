// Both programs end to end in image mode, each in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screen.h"
#include "testutil.h"

namespace {

struct program {
    const char *name;
    const char *path;
};

const program programs[] = {
    {"crosstubes", CROSSTUBES_PATH},
    {"tubedome", TUBEDOME_PATH},
};

TEST(programs, defaultpictureinthecurrentfolder)
{
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        tempfolder dir;
        runresult r = runprogram(p.path, dir.path, {});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expectpicture(readpng(dir.file(std::string(p.name) + ".png")));
        EXPECT_EQ(entries(dir.path).size(), 1u) << "only the picture, no scratch file";
    }
}

// The committed pictures in docs/ are the goldens: a change to any pixel of
// either program shows here. SURFRENDER_UPDATE_GOLDENS=1 rewrites them, on
// purpose, for a reviewer to look at in the diff.
TEST(programs, picturesmatchthegoldens)
{
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        tempfolder dir;
        std::string actual = dir.file("actual.png");
        runresult r = runprogram(p.path, dir.path, {"SURFRENDER_PNG=" + actual});
        ASSERT_EQ(r.status, 0) << r.err;
        expectpicture(readpng(actual));
        expectgolden(actual, std::string(SOURCE_DIR "/docs/") + p.name + ".png", p.name);
    }
}

TEST(programs, picturepathfromtheenvironment)
{
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        tempfolder dir;
        mkdir(dir.file("out").c_str(), 0755);
        std::string target = dir.file("out/chosen.png");
        runresult r = runprogram(p.path, dir.path, {"SURFRENDER_PNG=" + target});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expectpicture(readpng(target));
        EXPECT_FALSE(fileexists(dir.file(std::string(p.name) + ".png")));
    }
}

TEST(programs, unwritablepicturefailsclearly)
{
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        tempfolder dir;
        std::string target = dir.file("missing/x.png");
        runresult r = runprogram(p.path, dir.path, {"SURFRENDER_PNG=" + target});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(entries(dir.path).size(), 0u);
    }
}

TEST(programs, folderwithoutwritepermission)
{
    // Run as an unprivileged user even under root, for whom permission bits
    // bar nothing. The scratch file cannot be made: the program says so in
    // one line and fails, and nothing in the folder changes.
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        tempfolder dir;
        std::string locked = dir.file("locked");
        mkdir(locked.c_str(), 0755);
        writefile(locked + "/keep.txt", "mine");
        opentoothers(locked);
        chmod(locked.c_str(), 0555);
        runresult r = runprogram(p.path, locked, {}, 60, true);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("PONTOS.DAT"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(entries(locked).size(), 1u);
        EXPECT_EQ(readfile(locked + "/keep.txt"), "mine");
    }
}

TEST(programs, failedrunkeepstheearlierpicture)
{
    // A drawing that failed is no picture: an earlier good one stays.
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        tempfolder dir;
        std::string png = dir.file(std::string(p.name) + ".png");
        ASSERT_EQ(runprogram(p.path, dir.path, {}).status, 0);
        std::string good = readfile(png);
        writefile(dir.file("PONTOS.DAT"), "in the way");
        runresult r = runprogram(p.path, dir.path, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
        EXPECT_EQ(readfile(png), good);
        EXPECT_EQ(readfile(dir.file("PONTOS.DAT")), "in the way");
    }
}

TEST(programs, commandlineisnotlookedat)
{
    tempfolder dir;
    std::string cmd = "cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY "
                      "SURFRENDER_PNG=with.png '" CROSSTUBES_PATH "' --help -x foo </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    runresult plain = runprogram(CROSSTUBES_PATH, dir.path, {"SURFRENDER_PNG=without.png"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(readfile(dir.file("with.png")), readfile(dir.file("without.png")));
}

// Without a window to open, no windowing library is mapped at all: the
// window module is loaded only when a display is there and no picture path
// was given. The dynamic loader's own trace names every object it loads.
TEST(programs, headlessloadsnowindowlibrary)
{
    const std::vector<std::string> settings[] = {
        {},
        {"DISPLAY=:59999", "SURFRENDER_PNG=chosen.png"},
        {"WAYLAND_DISPLAY=surfrender-none", "SURFRENDER_PNG=chosen.png"},
    };
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting.empty() ? "no display" : setting[0]);
        for (const program &p : programs) {
            SCOPED_TRACE(p.name);
            tempfolder dir;
            std::vector<std::string> env = setting;
            env.push_back("LD_DEBUG=files");
            runresult r = runprogram(p.path, dir.path, env);
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.err.find("libpng"), std::string::npos) << "no loader trace: " << r.err;
            EXPECT_EQ(r.err.find("surfrender-window"), std::string::npos);
            EXPECT_EQ(r.err.find("SDL"), std::string::npos);
        }
    }
}

// The window seam without a window system: a module's table is used as it
// says, and one too short for the calls the screen layer makes is refused,
// leaving image mode.
TEST(programs, windowmoduleasitstablesays)
{
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        tempfolder shown, refused;
        runresult r = runprogram(p.path, shown.path,
                                 {"DISPLAY=:59999", "SURFRENDER_WINDOW_MODULE=" FAKEWINDOW_PATH});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "open " + std::string(p.name) + " 640x480\nrefresh\ngetkey\nclose\n");
        EXPECT_TRUE(entries(shown.path).empty()) << "a window, so no picture";

        r = runprogram(p.path, refused.path,
                       {"DISPLAY=:59999", "SURFRENDER_WINDOW_MODULE=" SHORTWINDOW_PATH});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expectpicture(readpng(refused.file(std::string(p.name) + ".png")));
    }
}

}  // namespace
