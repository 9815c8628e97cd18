// Fault injection: what the file system can do to the scratch file and to
// the picture, and a key read with nothing to read from. Both programs run
// as child processes; the render pass runs in a child of its own where a
// fault would otherwise last beyond the test (a file-size limit, a mount).
//
// In every case: one clear line on standard error naming the file and the
// cause, a non-zero status where something failed, nothing of the user's
// lost or changed, and no scratch or temporary file left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "screen.h"
#include "surfrender.h"
#include "testutil.h"
#include "twosquares.h"

namespace fs = std::filesystem;

namespace {

struct program {
    const char *name;
    const char *path;
    long scratchsize;  // bytes of the whole scratch file: grid * grid * 2 * 34
};

const program programs[] = {
    {"crosstubes", CROSSTUBES_PATH, 30 * 30 * 2 * 34},
    {"tubedome", TUBEDOME_PATH, 45 * 45 * 2 * 34},
};

std::string golden(const program &p) { return std::string(SOURCE_DIR "/docs/") + p.name + ".png"; }

// ---- Setting up a fault in a child process -------------------------------

constexpr int cannotsetup = -3;  // status of a child whose setup failed: err says why

bool writetext(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && ok;
}

// Puts the calling process into a mount namespace of its own (as root, or
// else inside a user namespace of its own) and mounts there a small tmpfs of
// the given size on folder: a file system that fills up, seen by this
// process and its children only and gone when they are. "" on success,
// otherwise why not.
std::string mountsmalldisk(const std::string &folder, long bytes)
{
    if (unshare(CLONE_NEWNS) != 0) {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace to be had: ") + std::strerror(errno);
        if (!writetext("/proc/self/setgroups", "deny") ||
            !writetext("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writetext("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return std::string("cannot map the user namespace: ") + std::strerror(errno);
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    std::string size = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0)
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return "";
}

// Writes into path until the file system has no room left.
bool filltothebrim(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    for (size_t n = 2048; n > 0; n /= 2)  // the last part of a page
        while (write(fd, block.data(), n) > 0) {
        }
    bool full = errno == ENOSPC;
    return close(fd) == 0 && full;
}

// Copies a folder of the child's own mount namespace to one the test can see.
void keepcopy(const std::string &from, const std::string &to)
{
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// ---- What a failure leaves ----------------------------------------------

// The message of a failure: one line, the program's name first, naming the
// file and the cause.
void expectmessage(const std::string &err, const std::string &name, const std::string &file,
                   const std::string &cause)
{
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(err.rfind(name + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("\"" + file + "\""), std::string::npos) << err;
    EXPECT_NE(err.find(cause), std::string::npos) << err;
}

bool samepicture(const std::string &a, const std::string &b)
{
    pngimage x = readpng(a), y = readpng(b);
    return x.ok && y.ok && x.width == y.width && x.height == y.height && x.index == y.index;
}

// ---- The scratch file: the disk fills up while it is written -------------

// How the room runs out: a file-size limit of the process (exactly where
// chosen, reported as "File too large"), or a small file system that
// really fills up ("No space left on device").
enum roomkind { filelimit, smalldisk };

struct room {
    roomkind kind;
    long bytes;      // the limit, or the size of the file system
    bool fromwhole;  // bytes counts from the size of the whole scratch file
};

long roombytes(const room &r, long scratchsize) { return r.fromwhole ? scratchsize + r.bytes : r.bytes; }

// Sets up the room in the child: "" or why it cannot be had here. A write
// beyond the limit raises SIGXFSZ, which kills unless ignored: the pass run
// here is given the programs' own setting, while a program must make it
// itself (an ignored signal would stay ignored across exec).
std::string makeroom(const room &r, long bytes, const std::string &disk, bool asprogram)
{
    if (r.kind == smalldisk)
        return mountsmalldisk(disk, bytes);
    signal(SIGXFSZ, asprogram ? SIG_DFL : SIG_IGN);
    struct rlimit limit = {rlim_t(bytes), rlim_t(bytes)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return std::string("cannot limit the file size: ") + std::strerror(errno);
    return "";
}

// A small disk is seen to be too small before anything is written; a file
// limit shows only when the write fails.
const char *cause(roomkind kind) { return kind == filelimit ? "File too large" : "bytes free"; }
const char *failure(roomkind kind)
{
    return kind == filelimit ? "cannot write the scratch file" : "not enough room for the scratch file";
}

TEST(programfaults, diskfillsupduringtessellation)
{
    const room rooms[] = {
        {filelimit, 4096 + 17, false},  // beyond the first buffer, within a record
        {filelimit, -1, true},          // all but the last byte of the last record
        {filelimit, 0, true},           // the whole file just fits: no failure
        {smalldisk, 32768, false},      // a real disk, full part of the way through
    };
    std::string notrun;
    for (const program &p : programs)
        for (const room &r : rooms) {
            long bytes = roombytes(r, p.scratchsize);
            SCOPED_TRACE(testing::Message() << p.name << (r.kind == filelimit ? " file limit " : " disk of ")
                                            << bytes);
            tempfolder dir;
            std::string work = dir.file("work"), out = dir.file("out"), after = dir.file("after");
            mkdir(work.c_str(), 0755);
            mkdir(out.c_str(), 0755);
            runresult got = inchild([&] {
                runresult setup;
                setup.status = cannotsetup;
                setup.err = makeroom(r, bytes, work, true);
                if (!setup.err.empty())
                    return setup;
                writefile(work + "/keep.txt", "mine");
                runresult run = runprogram(p.path, work, {"SURFRENDER_PNG=" + out + "/picture.png"});
                keepcopy(work, after);
                return run;
            });
            if (got.status == cannotsetup) {
                notrun = got.err;
                continue;
            }
            EXPECT_EQ(entries(after), std::vector<std::string>{"keep.txt"}) << "no scratch file left";
            EXPECT_EQ(readfile(after + "/keep.txt"), "mine");
            if (bytes >= p.scratchsize) {
                EXPECT_EQ(got.status, 0);
                EXPECT_EQ(got.err, "");
                EXPECT_TRUE(samepicture(out + "/picture.png", golden(p)));
                continue;
            }
            EXPECT_EQ(got.status, 1);
            expectmessage(got.err, p.name, "PONTOS.DAT", cause(r.kind));
            EXPECT_NE(got.err.find(failure(r.kind)), std::string::npos) << got.err;
        }
    if (!notrun.empty())
        GTEST_SKIP() << "the small-disk cases did not run: " << notrun;
}

// The render pass itself, closer to the edges: before the first record,
// within one, at a record's end, at the stream's buffer size, one byte short
// of the whole file, and a file system of whole pages around the file's size.

TEST(passfaults, diskfillsupduringtessellation)
{
    const long whole = 30 * 30 * 2 * 34;  // 61 200 bytes
    const room rooms[] = {
        {filelimit, 0, false},     {filelimit, 1, false},     {filelimit, 34, false},
        {filelimit, 4096, false},  {filelimit, -1, true},     {filelimit, 0, true},
        {smalldisk, 4096, false},  {smalldisk, 57344, false}, {smalldisk, 61440, false},
    };
    std::string notrun;
    for (const room &r : rooms) {
        long bytes = roombytes(r, whole);
        SCOPED_TRACE(testing::Message() << (r.kind == filelimit ? "file limit " : "disk of ") << bytes);
        tempfolder dir;
        std::string work = dir.file("work");
        mkdir(work.c_str(), 0755);
        runresult got = inchild([&] {
            runresult res;
            res.status = cannotsetup;
            res.err = makeroom(r, bytes, work, false);
            if (!res.err.empty())
                return res;
            setenv("SURFRENDER_PNG", (dir.path + "/pass.png").c_str(), 1);
            initgraph(nullptr, nullptr, "");
            squaresview(30);
            inside here(work);
            res.status = squares(true);
            res.err = rendererror();
            int painted = screenwidth * screenheight - pixelsof(0);
            if (!entries(work).empty())
                res.err += " | left: " + entries(work).front();
            else if (painted)
                res.err += " | painted " + std::to_string(painted) + " pixels";
            return res;
        });
        if (got.status == cannotsetup) {
            notrun = got.err;
            continue;
        }
        if (bytes >= whole) {
            EXPECT_EQ(got.status, 1);
            EXPECT_NE(got.err.find("painted"), std::string::npos) << got.err;
            EXPECT_EQ(got.err.find("left"), std::string::npos) << got.err;
            continue;
        }
        EXPECT_EQ(got.status, -1);
        // Nothing painted and nothing left: either would show after the reason.
        if (r.kind == filelimit) {
            EXPECT_EQ(got.err, std::string("cannot write the scratch file \"PONTOS.DAT\": ") +
                                   cause(r.kind));
        } else {
            EXPECT_EQ(got.err, "not enough room for the scratch file \"PONTOS.DAT\": the grids (30 x "
                               "30, 30 x 30 cells) make up to 1800 patches, 61200 bytes, and the "
                               "current folder has " +
                                   std::to_string(bytes) + " bytes free");
        }
    }
    if (!notrun.empty())
        GTEST_SKIP() << "the small-disk cases did not run: " << notrun;
}

// ---- The scratch file's name is taken ------------------------------------

TEST(programfaults, scratchnametaken)
{
    enum { asfile, asfolder, assymlink, ashardlink, asdanglinglink };
    const char *what[] = {"a file", "a folder", "a link to a file", "a hard link to a file",
                          "a link to nothing"};
    for (const program &p : programs)
        for (int kind : {asfile, asfolder, assymlink, ashardlink, asdanglinglink}) {
            SCOPED_TRACE(testing::Message() << p.name << ", PONTOS.DAT is " << what[kind]);
            tempfolder dir;
            inside here(dir.path);
            writefile("mine.txt", "the user's own file\n");
            if (kind == asfile)
                writefile("PONTOS.DAT", "user data, not patches");
            if (kind == asfolder) {
                ASSERT_EQ(mkdir("PONTOS.DAT", 0755), 0);
                writefile("PONTOS.DAT/inside.txt", "in the folder");
            }
            if (kind == assymlink) {
                ASSERT_EQ(symlink("mine.txt", "PONTOS.DAT"), 0);
            }
            if (kind == ashardlink) {
                ASSERT_EQ(link("mine.txt", "PONTOS.DAT"), 0);
            }
            if (kind == asdanglinglink) {
                ASSERT_EQ(symlink("nowhere.txt", "PONTOS.DAT"), 0);
            }
            struct stat before, mine;
            ASSERT_EQ(lstat("PONTOS.DAT", &before), 0);
            ASSERT_EQ(stat("mine.txt", &mine), 0);
            std::string content = kind == asfolder ? "" : readfile("PONTOS.DAT");

            runresult r = runprogram(p.path, dir.path, {"SURFRENDER_PNG=" + dir.file("p.png")});
            EXPECT_EQ(r.status, 1);
            expectmessage(r.err, p.name, "PONTOS.DAT", "already exists");

            struct stat after, mineafter;
            ASSERT_EQ(lstat("PONTOS.DAT", &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_nlink, before.st_nlink);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            ASSERT_EQ(stat("mine.txt", &mineafter), 0);
            EXPECT_EQ(mineafter.st_mtim.tv_nsec, mine.st_mtim.tv_nsec);
            EXPECT_EQ(readfile("mine.txt"), "the user's own file\n");
            if (kind == asfolder) {
                EXPECT_EQ(entries("PONTOS.DAT"), std::vector<std::string>{"inside.txt"});
            } else {
                EXPECT_EQ(readfile("PONTOS.DAT"), content);
            }
            if (kind == assymlink || kind == asdanglinglink) {
                EXPECT_EQ(fs::read_symlink("PONTOS.DAT").string(),
                          std::string(kind == assymlink ? "mine.txt" : "nowhere.txt"));
            }
            // No picture of a drawing that failed, and no file at the link's far end.
            EXPECT_EQ(entries("."), (std::vector<std::string>{"PONTOS.DAT", "mine.txt"}));
        }
}

// ---- A folder without write permission -----------------------------------

TEST(programfaults, lockedfolderwithpictureelsewhere)
{
    // Only the scratch file fails, so the one line is about it. (With the
    // picture in the same folder, programs_test sees both fail.)
    for (const program &p : programs) {
        SCOPED_TRACE(p.name);
        tempfolder dir;
        std::string locked = dir.file("locked"), out = dir.file("out");
        mkdir(locked.c_str(), 0755);
        mkdir(out.c_str(), 0777);
        writefile(locked + "/keep.txt", "mine");
        opentoothers(locked);
        opentoothers(out);
        chmod(out.c_str(), 0777);
        chmod(locked.c_str(), 0555);
        runresult r = runprogram(p.path, locked, {"SURFRENDER_PNG=" + out + "/p.png"}, 60, true);
        if (geteuid() != 0 && access(locked.c_str(), W_OK) == 0)
            GTEST_SKIP() << "permission bits bar nothing here";
        EXPECT_EQ(r.status, 1);
        expectmessage(r.err, p.name, "PONTOS.DAT", "Permission denied");
        EXPECT_EQ(entries(locked), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(readfile(locked + "/keep.txt"), "mine");
        EXPECT_FALSE(fileexists(out + "/p.png")) << "no picture of a failed drawing";
    }
}

// ---- The picture cannot be written ---------------------------------------

TEST(programfaults, picturecannotbewritten)
{
    // The earlier picture at the target stays as it was, byte for byte, and
    // no temporary file is left beside it. (A missing folder: programs_test.)
    enum { fulldisk, nearlyfulldisk, lockedfolder };
    struct {
        const char *what;
        int where;
        bool earlier;  // an earlier picture stands at the target
        const char *cause;
    } cases[] = {
        {"a full disk", fulldisk, false, "No space left on device"},
        {"a full disk, an earlier picture", fulldisk, true, "No space left on device"},
        {"room for one picture, not two", nearlyfulldisk, true, "No space left on device"},
        {"a locked folder, an earlier picture", lockedfolder, true, "Permission denied"},
    };
    std::string notrun;
    for (const program &p : programs)
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << p.name << ", " << c.what);
            tempfolder dir;
            std::string work = dir.file("work"), disk = dir.file("disk"), after = dir.file("after");
            mkdir(work.c_str(), 0755);
            mkdir(disk.c_str(), 0755);
            std::string target = disk + "/picture.png", earlier = readfile(golden(p));
            runresult got = inchild([&] {
                runresult setup;
                setup.status = cannotsetup;
                if (c.where != lockedfolder) {
                    // Whole pages: 4 hold one picture, 5 do not hold two.
                    setup.err = mountsmalldisk(disk, c.where == fulldisk ? 65536 : 20480);
                    if (!setup.err.empty())
                        return setup;
                }
                if (c.earlier)
                    writefile(target, earlier);
                if (c.where == fulldisk && !filltothebrim(disk + "/filler")) {
                    setup.err = "cannot fill the disk";
                    return setup;
                }
                if (c.where == lockedfolder) {
                    opentoothers(disk);
                    chmod(disk.c_str(), 0555);
                    opentoothers(work);
                    chmod(work.c_str(), 0777);
                }
                runresult run = runprogram(p.path, work, {"SURFRENDER_PNG=" + target}, 60,
                                           c.where == lockedfolder);
                if (c.where != lockedfolder)
                    keepcopy(disk, after);
                return run;
            });
            if (got.status == cannotsetup ||
                (c.where == lockedfolder && geteuid() != 0 && access(disk.c_str(), W_OK) == 0)) {
                notrun += std::string(c.what) + ": " +
                          (got.status == cannotsetup ? got.err : "permission bits bar nothing") + "; ";
                continue;
            }
            EXPECT_EQ(got.status, 1);
            expectmessage(got.err, p.name, target, c.cause);
            EXPECT_NE(got.err.find("cannot write picture"), std::string::npos) << got.err;
            std::vector<std::string> want;
            if (c.where == fulldisk)
                want.push_back("filler");
            if (c.earlier)
                want.push_back("picture.png");
            // A tmpfs is seen through the child's copy; the locked folder as it is.
            std::string seen = c.where == lockedfolder ? disk : after;
            EXPECT_EQ(entries(seen), want) << "no temporary file left";
            if (c.earlier) {
                EXPECT_TRUE(readfile(seen + "/picture.png") == earlier) << "the earlier picture changed";
            }
            EXPECT_EQ(entries(work), std::vector<std::string>{}) << "no scratch file left";
        }
    if (!notrun.empty())
        GTEST_SKIP() << "cases not run: " << notrun;
}

// ---- Every format's file calls fail in turn ------------------------------

// The command writing each of its formats (and drawing from a data file),
// under the preloaded failing disk: every file call in the folder holding
// the scene, the data file and the picture fails in turn, with EIO, with
// ENOSPC, or moving half of what was asked. Whatever fails, either the run
// still gives the clean run's bytes, or it ends with one line naming the
// file at fault (status 2 where the scene or its data file cannot be read,
// as for a scene file that is not there; 1 where the picture cannot be
// written), keeps the earlier picture byte for byte and leaves nothing
// else behind: no temporary file beside it, no scratch file.
TEST(programfaults, eachformatsfilecallsfailinturn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
#if defined(__SANITIZE_THREAD__)
    // Its 420 runs are on one thread each, so the thread checker finds
    // nothing here that the plain build's run does not; under it they take
    // ten minutes.
    GTEST_SKIP() << "single-threaded runs, ten minutes under the thread checker";
#endif
    const std::vector<std::string> turning = {"--turntable", "--frames", "3"};
    struct formatcase {
        const char *name, *scene, *picture;
        std::vector<std::string> more;
    } cases[] = {
        {"svg", "s.toml", "out.svg", {}},
        {"pdf", "s.toml", "out.pdf", {}},
        {"gif", "s.toml", "out.gif", turning},
        {"webp", "s.toml", "out.webp", turning},
        {"png from a data file", "d.toml", "out.png", {}},
    };
    tempfolder top;
    auto setup = [](const tempfolder &dir) {
        writefile(dir.file("s.toml"), readfile(SOURCE_DIR "/scenes/torus.toml"));
        writefile(dir.file("h.csv"), "0,1,2\n1,2,3\n2,3,1\n");
        writefile(dir.file("d.toml"), "[[surface]]\nx = [0, 1]\ny = [0, 1]\ndata = \"h.csv\"\n");
        ::mkdir(dir.file("scratch").c_str(), 0700);
    };
    auto settings = [&top](const tempfolder &dir, long at, const char *kind) {
        return std::vector<std::string>{"LD_PRELOAD=" FAULTSHIM_PATH, "FAULT_DIR=" + dir.path,
                                        "FAULT_AT=" + std::to_string(at),
                                        std::string("FAULT_KIND=") + kind,
                                        "FAULT_COUNT=" + top.file("count")};
    };
    const std::string earlier = "an earlier picture, to be kept";
    for (const formatcase &c : cases) {
        std::vector<std::string> args = {c.scene, "--grid", "8", "--threads", "1",
                                         "--scratch", "scratch", "-o", c.picture};
        args.insert(args.end(), c.more.begin(), c.more.end());
        std::string clean;
        long calls = 0;
        {
            tempfolder dir;
            setup(dir);
            runresult r = runcommand(SURFRENDER_PATH, args, dir.path, settings(dir, 0, "eio"));
            ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
            clean = readfile(dir.file(c.picture));
            calls = std::stol(readfile(top.file("count")));
        }
        ASSERT_GT(calls, 5) << c.name << ": the shim saw the command's file calls";
        for (const char *kind : {"eio", "enospc", "short"}) {
            int failures = 0;
            for (long at = 1; at <= calls; ++at) {
                SCOPED_TRACE(testing::Message() << c.name << ", call " << at << " of " << calls
                                                << ": " << kind);
                tempfolder dir;
                setup(dir);
                writefile(dir.file(c.picture), earlier);
                const std::vector<std::string> before = entries(dir.path);
                runresult r =
                    runcommand(SURFRENDER_PATH, args, dir.path, settings(dir, at, kind));
                EXPECT_EQ(entries(dir.path), before) << "nothing left beside the picture";
                EXPECT_EQ(entries(dir.file("scratch")), std::vector<std::string>{})
                    << "no scratch file left";
                if (r.status == 0) {
                    EXPECT_EQ(r.err, "");
                    EXPECT_TRUE(readfile(dir.file(c.picture)) == clean) << "the same picture";
                    continue;
                }
                ++failures;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
                const bool reading = r.err.find("cannot read the scene file") != std::string::npos ||
                                     r.err.find("cannot read the data file") != std::string::npos;
                EXPECT_EQ(r.status, reading ? 2 : 1) << r.err;
                EXPECT_TRUE(r.err.find(c.scene) != std::string::npos ||
                            r.err.find("h.csv") != std::string::npos ||
                            r.err.find("the scratch file \"scratch/") != std::string::npos ||
                            r.err.find(std::string("\"") + c.picture + "\"") != std::string::npos)
                    << "names the file: " << r.err;
                EXPECT_TRUE(readfile(dir.file(c.picture)) == earlier) << "the earlier picture kept";
            }
            if (std::string(kind) != "short") {
                EXPECT_GT(failures, 0) << c.name << ", " << kind << ": some calls' failure must show";
            }
        }
    }
}

// ---- The key: no terminal, no display ------------------------------------

TEST(programfaults, nokeyboardnodisplay)
{
    // In a session of its own the program has no controlling terminal; with
    // standard input /dev/null and no display it has nothing to wait on, so
    // it ends at once (a wait would run into the time limit) with its
    // picture in the current folder, saying so when a display was named.
    int unused = 90;
    while (fileexists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    // Trying a display that nobody serves starts libdbus, which keeps a
    // buffer of its own: the window test's suppression leaves it out of a
    // sanitizer build's leak report (other builds ignore the setting).
    const std::string quietdbus =
        "LSAN_OPTIONS=suppressions=" SOURCE_DIR "/tests/window_test.supp:print_suppressions=0";
    const std::vector<std::string> settings[] = {
        {},                                                // no display at all
        {"DISPLAY=:" + std::to_string(unused), quietdbus},  // a display nobody serves
    };
    for (const program &p : programs)
        for (const auto &env : settings) {
            SCOPED_TRACE(testing::Message() << p.name << (env.empty() ? " no display" : " " + env[0]));
            tempfolder dir;
            runresult r = inchild([&] {
                setsid();  // never fails: a forked child leads no process group
                return runprogram(p.path, dir.path, env, 20);
            });
            EXPECT_EQ(r.status, 0) << "-1: it waited until the time limit";
            // A display that is named but cannot be opened is worth one line,
            // with the window system's reason, from a build that has a window.
            std::string path = p.path;
            bool window = fileexists(path.substr(0, path.rfind('/')) + "/surfrender-window.so");
            if (env.empty() || !window) {
                EXPECT_EQ(r.err, "");
            } else {
                std::string name = p.name;
                EXPECT_EQ(r.err.rfind(name + ": cannot open a window on display \"" +
                                          env[0].substr(8) + "\" (",
                                      0),
                          0u)
                    << r.err;
                std::string tail = "); the picture goes to \"" + name + ".png\" instead\n";
                EXPECT_TRUE(r.err.size() > tail.size() &&
                            r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
                    << r.err;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
            }
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{std::string(p.name) + ".png"});
            EXPECT_TRUE(samepicture(dir.file(std::string(p.name) + ".png"), golden(p)));
        }
}

}  // namespace
