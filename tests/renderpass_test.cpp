// The render pass: its picture, its scratch file and its failures.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "rastertest.h"
#include "screen.h"
#include "surfrender.h"
#include "testutil.h"
#include "twosquares.h"

namespace {

// Seen edge-on from +x: every normal is perpendicular to the view.
double edgeony(double, double) { return 0; }
// Returns u up to and including 0.5 and throws above it, so over a range of -1 to 1 only some of
// the grid's points fail.
double throwing(double u, double) { if (u > 0.5) throw std::runtime_error("bad surface"); return u; }
// With u and v from -1 to 1 the values run from -1001 to 1001.
double bigtube(double u, double v) { return u * 1000 + v; }

// GoogleTest builds a new fixture for each test, so each starts with its own temporary folder and
// its own graphics session.
struct renderpass : rastertest {
    void SetUp() override
    {
        // The base must go first: it opens graphics mode, and the view set up next belongs to that
        // session. Overriding SetUp hides the base's, so it has to be called by name.
        rastertest::SetUp();
        squaresview(2);
    }
    static bool screenblank() { return painted() == 0; }
};

// The flag passed to squares decides which surface lies nearer. Both draws read the same two
// pixels, so only the change of depth can turn 3 into 4.
TEST_F(renderpass, nearerpatchcoversfartherofeithersurface)
{
    inside here(dir.path);
    ASSERT_EQ(squares(true), 1) << rendererror();
    EXPECT_EQ(getpixel(90, 90), 3);   // surface 1 is nearer
    EXPECT_EQ(getpixel(110, 110), 3);
    EXPECT_FALSE(fileexists("PONTOS.DAT"));
    // Wipes the first picture, so that the pixels read next can come only from the second pass.
    cleardevice();
    ASSERT_EQ(squares(false), 1) << rendererror();
    EXPECT_EQ(getpixel(90, 90), 4);   // now surface 2 is
    EXPECT_EQ(getpixel(110, 110), 4);
    EXPECT_STREQ(rendererror(), "");
}

// The second surface has both ranges reversed, which leaves it no cells, so the first is drawn
// alone. Its front uses 5 for outline and fill and its back 6, so any painted pixel tells which
// side was chosen.
TEST_F(renderpass, shadezeroisthefront)
{
    inside here(dir.path);
    // Plane x = u, z = v at y = 0: normal along -y, view along +x, shade 0.
    ASSERT_EQ(rendersurfaces(planey, edgeony, planez, -1, 1, -1, 1, 5, 6, 5, 5, 6, 6, 255, 255,
                             nearx, planey, planez, 1, -1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0),
              1);
    EXPECT_GT(pixelsof(5), 0);  // the front style's colour
    EXPECT_EQ(pixelsof(6), 0);  // the back style's
}

TEST_F(renderpass, backsidesandreversedranges)
{
    inside here(dir.path);
    // Reversed ranges on both surfaces: no cells, an empty file, deleted.
    ASSERT_EQ(rendersurfaces(nearx, planey, planez, 1, -1, -1, 1, 1, 1, 3, 0, 3, 0, 255, 255,
                             nearx, planey, planez, -1, 1, 1, -1, 1, 1, 3, 0, 3, 0, 255, 255),
              1);
    EXPECT_TRUE(screenblank());
    EXPECT_FALSE(fileexists("PONTOS.DAT"));
    // Exchanging u and v turns the square around: its back faces the viewer.
    ASSERT_EQ(rendersurfaces(nearx, planez, planey, -1, 1, -1, 1, 1, 9, 3, 0, 7, 0, 255, 255,
                             nearx, planey, planez, 1, -1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0),
              1);
    // The fill of the back style. Had the square counted as a front, this pixel would be 3 and the
    // one on the outline 1.
    EXPECT_EQ(getpixel(90, 90), 7);
    EXPECT_EQ(getpixel(80, 90), 9);  // the outline of the back side
}

// The first surface is sound in every case and only the second is at fault. The blank screen
// therefore also shows that nothing of the first is drawn before the second is refused.
TEST_F(renderpass, refusesgridsitcannotwalk)
{
    inside here(dir.path);
    const double inf = 1.0 / 0.0;
    // An empty range, an infinite end, an end that is not a number, then counts that are zero,
    // fractional and negative.
    struct {
        double umin, umax, nu;
    } cases[] = {{0, 0, 2}, {0, inf, 2}, {std::nan(""), 1, 2}, {0, 1, 0}, {0, 1, 1.5}, {0, 1, -3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.umin << " " << c.umax << " " << c.nu);
        // The count is a global that the pass reads, not an argument of the call.
        nu2 = c.nu;
        EXPECT_EQ(rendersurfaces(nearx, planey, planez, -1, 1, -1, 1, 1, 1, 3, 0, 3, 0, 255, 255,
                                 nearx, planey, planez, c.umin, c.umax, -1, 1, 1, 1, 3, 0, 3,
                                 0, 255, 255),
                  -1);
        EXPECT_NE(std::string(rendererror()), "");
        EXPECT_FALSE(fileexists("PONTOS.DAT"));
        EXPECT_TRUE(screenblank());
    }
}

TEST_F(renderpass, leaveswhateverstandsunderthescratchname)
{
    inside here(dir.path);
    writefile("other.txt", "the link's target");
    struct stat before;
    enum { asfile, asfolder, aslink, asdanglinglink };
    for (int kind : {asfile, asfolder, aslink, asdanglinglink}) {
        SCOPED_TRACE(kind);
        if (kind == asfile) {
            writefile("PONTOS.DAT", "user data, not patches");
        }
        if (kind == asfolder) {
            ASSERT_EQ(mkdir("PONTOS.DAT", 0755), 0);
        }
        if (kind == aslink) {
            ASSERT_EQ(symlink("other.txt", "PONTOS.DAT"), 0);
        }
        if (kind == asdanglinglink) {
            ASSERT_EQ(symlink("nowhere.txt", "PONTOS.DAT"), 0);
        }
        // lstat looks at a link itself, not at its target, so the comparison below covers the link
        // too and also works for the dangling one.
        ASSERT_EQ(lstat("PONTOS.DAT", &before), 0);
        sleep(kind == asfile ? 1 : 0);  // a rewrite would show in the times
        EXPECT_EQ(squares(true), -1);
        EXPECT_NE(std::string(rendererror()).find("already exists"), std::string::npos)
            << rendererror();
        EXPECT_TRUE(screenblank());
        struct stat after;
        ASSERT_EQ(lstat("PONTOS.DAT", &after), 0);
        // Deleting the entry and making it again could leave the same name and size; the inode and
        // the times to the nanosecond would give that away.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_size, before.st_size);
        if (kind == asfile) {
            EXPECT_EQ(readfile("PONTOS.DAT"), "user data, not patches");
        }
        // A pass that followed the links would have overwritten other.txt or created nowhere.txt.
        EXPECT_EQ(readfile("other.txt"), "the link's target");
        EXPECT_FALSE(fileexists("nowhere.txt"));
        // Clears the name for the next kind. unlink does not remove a folder, and on a link it
        // removes only the link, so other.txt stays.
        if (kind == asfolder)
            rmdir("PONTOS.DAT");
        else
            unlink("PONTOS.DAT");
    }
}

// What a child running the pass reports: a status of its own and the
// pass's message.
runresult outcome(int status)
{
    runresult r;
    r.status = status;
    r.err = rendererror();
    return r;
}

TEST_F(renderpass, failedwritesleavenofileandnopicture)
{
    inside here(dir.path);
    // A file-size limit far below the 61 200 bytes of this grid.
    runresult got = inchild([&] {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the pass can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {3400, 3400};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Two surfaces of 30 by 30 cells make 1800 patches, and 61 200 bytes come to 34 for each.
        // The limit of 3400 is reached after 100 patches.
        nu1 = nv1 = nu2 = nv2 = 30;
        if (squares(true) != -1)
            return outcome(1);
        if (std::string(rendererror()).find("PONTOS.DAT") == std::string::npos)
            return outcome(2);
        if (fileexists("PONTOS.DAT"))
            return outcome(3);
        return outcome(screenblank() ? 0 : 4);
    });
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_FALSE(fileexists("PONTOS.DAT"));
}

TEST_F(renderpass, folderwithoutwritepermission)
{
    std::string locked = dir.file("locked");
    mkdir(locked.c_str(), 0755);
    opentoothers(locked);
    // Takes write permission from everyone, the owner included, once the folder has been prepared.
    chmod(locked.c_str(), 0555);
    runresult got = inchild([&] {
        // Root is not held back by permission bits, so the child must give up its rights first.
        // Statuses 10 and 11 mean the preparation failed, the lower ones that the pass misbehaved.
        if (!becomenobody())
            return outcome(10);
        if (chdir(locked.c_str()) != 0)
            return outcome(11);
        if (squares(true) != -1)
            return outcome(1);
        if (std::string(rendererror()).find("Permission denied") == std::string::npos)
            return outcome(2);
        return outcome(screenblank() ? 0 : 3);
    });
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_FALSE(fileexists(locked + "/PONTOS.DAT"));
}

TEST_F(renderpass, throwingsurfaceleavesnofile)
{
    inside here(dir.path);
    // The exception must come out of the pass with its own type, not as a return value of -1, and
    // the scratch file must still be gone.
    EXPECT_THROW(rendersurfaces(nearx, planey, planez, -1, 1, -1, 1, 1, 1, 3, 0, 3, 0, 255, 255,
                                throwing, planey, planez, -1, 1, -1, 1, 1, 1, 3, 0, 3, 0, 255,
                                255),
                 std::runtime_error);
    EXPECT_FALSE(fileexists("PONTOS.DAT"));
    EXPECT_TRUE(screenblank());
    // Huge coordinates are no failure: the pass runs to its end.
    EXPECT_EQ(rendersurfaces(bigtube, bigtube, planez, -1, 1, -1, 1, 1, 1, 3, 0, 3, 0, 255, 255,
                             nearx, planey, planez, 1, -1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0),
              1);
    EXPECT_FALSE(fileexists("PONTOS.DAT"));
}

}  // namespace
