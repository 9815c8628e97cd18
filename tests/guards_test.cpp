// The command's guards against what a user, a hostile file or the machine
// can throw at it: memory running out on several threads at once, scene
// files nested past reason, scratch files of killed runs, output targets
// that must not be written, standard output that cannot be, names that
// would rewrite the terminal, work too large to start. Each case checks
// the status, the one line on standard error, and what is left on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "guardmain.h"
#include "nesting.h"
#include "printable.h"
#include "scenefile.h"
#include "scratchfile.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

const std::string command = SURFRENDER_PATH;

std::string repeat(const std::string &part, int times)
{
    std::string out;
    for (int k = 0; k < times; ++k)
        out += part;
    return out;
}

// A scene that draws: one small surface, with room for more text after it.
const std::string plainsurface = "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u*v\"\n"
                                 "u = [-1, 1]\nv = [-1, 1]\ngrid = 4\n";

// ---- Out of memory on many threads at once ---------------------------------

// However many threads run out at the same moment, the reserve is freed
// once: one of them goes on to try again, every other one throws.
TEST(outofmemory, reservefreedonceonanynumberofthreads)
{
    for (int threads : {2, 8, 32}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        guarded::reserve() = static_cast<char *>(std::malloc(64 * 1024));
        std::atomic<int> ready{0}, retried{0}, thrown{0};
        std::vector<std::thread> all;
        for (int t = 0; t < threads; ++t)
            all.emplace_back([&] {
                ++ready;
                while (ready.load() < threads) {
                }
                try {
                    guarded::outofmemory();
                    ++retried;
                } catch (const std::bad_alloc &) {
                    ++thrown;
                }
            });
        for (std::thread &t : all)
            t.join();
        EXPECT_EQ(retried.load(), 1);
        EXPECT_EQ(thrown.load(), threads - 1);
        EXPECT_EQ(guarded::reserve().load(), nullptr);
    }
    guarded::shortofmemory() = false;
}

// ---- Nesting bounded before the TOML parser ------------------------------

TEST(nesting, deepfilesrefusedattheirplace)
{
    const std::string toodeep = ": nested deeper than 64 levels (keys, tables and arrays within "
                                "each other): not a scene";
    struct nestcase {
        const char *name;
        std::string text;
        const char *place;  // "" when the file is within bounds
    } cases[] = {
        {"dotted key of 30000 parts", "a" + repeat(".a", 30000) + " = 1\n", "1:1"},
        {"table header of 40000 parts", "[" + repeat("b.", 39999) + "b]\n", "1:1"},
        {"array of arrays header", "x = 1\n[[" + repeat("b.", 99) + "b]]\n", "2:1"},
        {"nested arrays", "x = " + repeat("[", 100000) + repeat("]", 100000) + "\n", "1:68"},
        {"nested inline tables", "x = " + repeat("{a=", 100000) + "1" + repeat("}", 100000),
         "1:99"},
        // The levels add up: a dotted key inside an inline table inside a table.
        {"dotted key in inline table", "[t]\nf = { " + repeat("a.", 62) + "b = 1 }\n", "2:7"},
        {"quoted key parts", "\"a.b\"" + repeat(".'c'", 70) + " = 1\n", "1:1"},
        // Brackets and dots inside strings and comments are text.
        {"brackets in strings", plainsurface + "front = { ink = 1 }\n# " + repeat("[{", 999) +
                                    "\n[axes]\ncolour = 1 # " + repeat("a.", 200) + "\n",
         ""},
        {"within the bound", plainsurface + "front = { ink = 1 }\n", ""},
    };
    for (const nestcase &c : cases) {
        SCOPED_TRACE(c.name);
        int line = 0, column = 0;
        bool within = nestingwithin(c.text, maxnesting, line, column);
        EXPECT_EQ(within, *c.place == 0);
        tempfolder dir;
        writefile(dir.file("s.toml"), c.text);
        runresult r = runcommand(command, {"s.toml", "--check"}, dir.path, {});
        if (*c.place) {
            EXPECT_EQ(std::to_string(line) + ":" + std::to_string(column), c.place);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "s.toml:" + std::string(c.place) + toodeep + "\n");
            std::string error;
            loadedscene out;
            EXPECT_FALSE(parsescene(c.text, "s.toml", out, error));
            EXPECT_EQ(error, "s.toml:" + std::string(c.place) + toodeep);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

// ---- Scratch files of killed runs -----------------------------------------

// In one folder, what a killed run leaves beside what must stay: only files
// of the scratch file's naming that nobody holds, and only regular ones.
TEST(leftovers, onlyunheldscratchfilesgo)
{
    tempfolder dir;
    writefile(dir.file("surfrender-Ab3dE9"), std::string(1000, 'k'));  // killed: nobody holds it
    writefile(dir.file("surfrender-Zz0000"), "killed too");
    writefile(dir.file("surfrender-held00"), "a running render's");
    int held = ::open(dir.file("surfrender-held00").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    writefile(dir.file("surfrender-young0"), "");  // being made by name, not yet locked
    writefile(dir.file("surfrender-long000"), "not of that naming");
    writefile(dir.file("surfrender-ab.def"), "not of that naming");
    writefile(dir.file("PONTOS.DAT"), "the programs' own name: never touched here");
    writefile(dir.file("picture.png"), "the user's");
    ASSERT_EQ(::mkdir(dir.file("surfrender-folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("surfrender-dir000").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("picture.png", dir.file("surfrender-link00").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("surfrender-fifo00").c_str(), 0600), 0);

    surfrender::options o;
    o.scratchdir = dir.path;
    surfrender::leftovers gone = surfrender::removeleftovers(o);
    EXPECT_EQ(gone.files, 2);
    EXPECT_EQ(gone.bytes, 1010);
    EXPECT_EQ(entries(dir.path),
              (std::vector<std::string>{"PONTOS.DAT", "picture.png", "surfrender-ab.def",
                                        "surfrender-dir000", "surfrender-fifo00",
                                        "surfrender-folder", "surfrender-held00",
                                        "surfrender-link00", "surfrender-long000",
                                        "surfrender-young0"}));
    EXPECT_EQ(readfile(dir.file("picture.png")), "the user's");
    ::close(held);
    gone = surfrender::removeleftovers(o);  // let go: now it is a leftover
    EXPECT_EQ(gone.files, 1);

    o.scratchdir = dir.file("missing");
    gone = surfrender::removeleftovers(o);
    EXPECT_EQ(gone.files, 0);
}

// A render's own scratch file is never taken for a leftover while it runs,
// and its name appears only with its lock.
TEST(leftovers, arunningrendersfilestays)
{
    tempfolder dir;
    scratchfile mine;
    std::string error;
    ASSERT_TRUE(mine.createin(dir.path, error)) << error;
    ASSERT_EQ(::truncate(mine.path().c_str(), 34), 0);  // records in it
    surfrender::options o;
    o.scratchdir = dir.path;
    EXPECT_EQ(surfrender::removeleftovers(o).files, 0);
    EXPECT_TRUE(fileexists(mine.path()));
    mine.remove();
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// A render killed outright leaves its scratch file; the next run in that
// folder removes it and says so once, and the run after says nothing.
TEST(leftovers, killedrendersfileremovedbythenextrun)
{
    tempfolder dir, scratch;
    writefile(dir.file("s.toml"), plainsurface);
    std::vector<std::string> args = {"s.toml", "-o", "p.png", "--scratch", scratch.path};
    std::vector<std::string> big = args;
    // A fixed scale and centre: the fit would walk every point first, which
    // a sanitizer build takes long over.
    big.insert(big.end(), {"--grid", "4000", "--scale", "100", "--centre", "origin"});
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path.c_str()) != 0)
            ::_exit(126);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char *> argv = {const_cast<char *>(command.c_str())};
        for (const std::string &a : big)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(command.c_str(), argv.data());
        ::_exit(127);
    }
    // Killed once its scratch file holds records.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < until) {
        for (const std::string &name : entries(scratch.path)) {
            struct stat st;
            if (::stat(scratch.file(name).c_str(), &st) == 0 && st.st_size > 0)
                seen = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(seen) << "the render made no scratch file";
    ASSERT_EQ(entries(scratch.path).size(), 1u);

    runresult r = runcommand(command, args, dir.path, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("surfrender: removed 1 scratch file of ", 0), 0u) << r.err;
    // The size is told in bytes, with MB beside it from a megabyte on:
    // how far the killed render got depends on the machine.
    EXPECT_NE(r.err.find(" bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" that killed renders left in \"" + scratch.path + "\"\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(entries(scratch.path), std::vector<std::string>{});
    r = runcommand(command, args, dir.path, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// ---- Output targets that must not be written -----------------------------

TEST(outputtarget, sceneandreadonlypicturesrefused)
{
    tempfolder dir;
    opentoothers(dir.path);
    ::chmod(dir.path.c_str(), 0777);  // the folder is the runner's: a rename would work
    const std::string scene = plainsurface;
    struct targetcase {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;
    } cases[] = {
        {"-o the scene", {"s.toml", "-o", "s.toml"}, {}, 2,
         "surfrender: the picture \"s.toml\" would replace the scene file \"s.toml\": name "
         "another file\n"},
        {"-o another path to it", {"s.toml", "-o", "./sub/../s.toml"}, {}, 2,
         "surfrender: the picture \"./sub/../s.toml\" would replace the scene file \"s.toml\": "
         "name another file\n"},
        {"-o a link to it", {"s.toml", "-o", "link.toml"}, {}, 2,
         "surfrender: the picture \"link.toml\" would replace the scene file \"s.toml\": name "
         "another file\n"},
        {"a hard link to it", {"s.toml", "-o", "hard.png"}, {}, 2,
         "surfrender: the picture \"hard.png\" would replace the scene file \"s.toml\": name "
         "another file\n"},
        {"SURFRENDER_PNG naming it", {"s.toml"}, {"SURFRENDER_PNG=s.toml"}, 2,
         "surfrender: the picture \"s.toml\" would replace the scene file \"s.toml\": name "
         "another file\n"},
        {"a read-only picture", {"s.toml", "-o", "readonly.png"}, {}, 1,
         "surfrender: cannot write picture \"readonly.png\": it is read-only (--force replaces "
         "it all the same)\n"},
        {"a link to a read-only picture", {"s.toml", "-o", "toreadonly.png"}, {}, 1,
         "surfrender: cannot write picture \"toreadonly.png\": it is read-only (--force "
         "replaces it all the same)\n"},
        {"--force, a read-only picture", {"s.toml", "-o", "readonly.png", "--force"}, {}, 0, ""},
        {"--force, the scene still refused", {"s.toml", "-o", "s.toml", "--force"}, {}, 2,
         "surfrender: the picture \"s.toml\" would replace the scene file \"s.toml\": name "
         "another file\n"},
        {"a writable picture", {"s.toml", "-o", "writable.png"}, {}, 0, ""},
    };
    for (const targetcase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *name : {"s.toml", "link.toml", "hard.png", "readonly.png",
                                 "toreadonly.png", "writable.png", "sub"})
            ::unlink(dir.file(name).c_str());
        ::rmdir(dir.file("sub").c_str());
        writefile(dir.file("s.toml"), scene);
        ::mkdir(dir.file("sub").c_str(), 0777);
        ASSERT_EQ(::symlink("s.toml", dir.file("link.toml").c_str()), 0);
        ASSERT_EQ(::link(dir.file("s.toml").c_str(), dir.file("hard.png").c_str()), 0);
        writefile(dir.file("readonly.png"), "protected");
        ::chmod(dir.file("readonly.png").c_str(), 0444);
        ASSERT_EQ(::symlink("readonly.png", dir.file("toreadonly.png").c_str()), 0);
        writefile(dir.file("writable.png"), "earlier");
        ::chmod(dir.file("writable.png").c_str(), 0666);
        // As a user for whom permission bits count, even under root.
        runresult r = runcommand(command, c.args, dir.path, c.env, 60, true);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readfile(dir.file("s.toml")), scene) << "the scene is as it was";
        if (c.status != 0)
            EXPECT_EQ(readfile(dir.file("readonly.png")), "protected");
        else
            EXPECT_EQ(readfile(c.args[2] == "readonly.png" ? dir.file("readonly.png")
                                                           : dir.file("writable.png"))
                          .compare(1, 3, "PNG"),
                      0);
        std::vector<std::string> left = entries(dir.path);
        EXPECT_EQ(left.size(), 7u) << "no temporary file left";
    }
}

// A link is followed by the kernel's own open of it, with O_CREAT where it
// leads nowhere, so the system's protection of links in shared folders
// applies; it is never resolved by hand into a path opened instead.
TEST(outputtarget, linksopenedthroughthekernel)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes do not run under ptrace";
#endif
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    tempfolder dir;
    writefile(dir.file("s.toml"), plainsurface);
    ::mkdir(dir.file("real").c_str(), 0755);
    writefile(dir.file("real/old.png"), "earlier");
    ASSERT_EQ(::symlink("real/old.png", dir.file("tofile.png").c_str()), 0);
    ASSERT_EQ(::symlink("real/new.png", dir.file("tonothing.png").c_str()), 0);
    struct linkcase {
        const char *link;
        const char *open;  // the open of the link's own name in the trace
    } cases[] = {
        {"tofile.png", "\"tofile.png\", O_RDONLY|O_CLOEXEC|O_PATH"},
        {"tonothing.png", "\"tonothing.png\", O_WRONLY|O_CREAT|O_NOCTTY|O_NONBLOCK|O_CLOEXEC"},
    };
    for (const linkcase &c : cases) {
        SCOPED_TRACE(c.link);
        runresult r = runcommand("/usr/bin/strace",
                                 {"-f", "-e", "trace=open,openat,readlink,readlinkat", "-o",
                                  "trace.txt", command, "s.toml", "-o", c.link},
                                 dir.path, {});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string trace = readfile(dir.file("trace.txt"));
        EXPECT_NE(trace.find(c.open), std::string::npos) << trace;
        EXPECT_EQ(trace.find("readlink(\"" + std::string(c.link)), std::string::npos)
            << "resolved by hand: " << trace;
        struct stat st;
        ASSERT_EQ(::lstat(dir.file(c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        ::unlink(dir.file("trace.txt").c_str());
    }
    EXPECT_EQ(readfile(dir.file("real/old.png")).compare(1, 3, "PNG"), 0);
    EXPECT_EQ(readfile(dir.file("real/new.png")).compare(1, 3, "PNG"), 0);
    EXPECT_EQ(entries(dir.file("real")), (std::vector<std::string>{"new.png", "old.png"}));
}

// A picture that replaces a file reaches the disk before the rename, so that
// a crash of the system cannot cost the earlier file; one under a new name
// is renamed without waiting for the disk. Through a link the same holds for
// the file it leads to.
TEST(outputtarget, flushedtodiskonlywhereafileisreplaced)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes do not run under ptrace";
#endif
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    struct flushcase {
        const char *target;
        bool flushed;
    } cases[] = {
        {"new.png", false},
        {"old.png", true},
        {"tofile.png", true},
        {"tonothing.png", false},
    };
    for (const flushcase &c : cases) {
        SCOPED_TRACE(c.target);
        tempfolder dir;
        writefile(dir.file("s.toml"), plainsurface);
        writefile(dir.file("old.png"), "earlier");
        writefile(dir.file("linked.png"), "earlier");
        ASSERT_EQ(::symlink("linked.png", dir.file("tofile.png").c_str()), 0);
        ASSERT_EQ(::symlink("missing.png", dir.file("tonothing.png").c_str()), 0);
        runresult r = runcommand("/usr/bin/strace",
                                 {"-f", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                  "-o", "trace.txt", command, "s.toml", "-o", c.target},
                                 dir.path, {});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string trace = readfile(dir.file("trace.txt"));
        const size_t renamed = trace.find("rename");
        ASSERT_NE(renamed, std::string::npos) << trace;
        const size_t synced = trace.find("sync(");
        if (c.flushed)
            EXPECT_LT(synced, renamed) << trace;
        else
            EXPECT_EQ(synced, std::string::npos) << trace;
    }
}

// ---- Standard output that takes nothing -----------------------------------

// The command with standard output on out ("closed", or a file to open for
// writing), in dir: its status and standard error.
runresult withoutput(const std::vector<std::string> &args, const std::string &out,
                     const std::string &dir)
{
    int errpipe[2];
    if (::pipe(errpipe) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errpipe[1], 2);
        ::close(errpipe[0]);
        ::close(errpipe[1]);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::close(1);
        if (out != "closed" && ::open(out.c_str(), O_WRONLY) != 1)
            ::_exit(125);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::alarm(60);
        std::vector<char *> argv = {const_cast<char *>(command.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(command.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(errpipe[1]);
    runresult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(errpipe[0], buf, sizeof buf)) > 0)
        r.err.append(buf, size_t(n));
    ::close(errpipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(standardoutput, everyprintingpathreportsafailedwrite)
{
    tempfolder dir;
    writefile(dir.file("s.toml"), plainsurface);
    struct outcase {
        std::vector<std::string> args;
        const char *out;
        std::string err;  // "" for status 0
    } cases[] = {
        {{"--help"}, "/dev/full", "surfrender: cannot write to standard output: No space left on device\n"},
        {{"--help"}, "closed", "surfrender: cannot write to standard output: Bad file descriptor\n"},
        {{"--version"}, "/dev/full", "surfrender: cannot write to standard output: No space left on device\n"},
        {{"--version"}, "closed", "surfrender: cannot write to standard output: Bad file descriptor\n"},
        {{"s.toml", "--check"}, "/dev/full", "surfrender: cannot write to standard output: No space left on device\n"},
        {{"s.toml", "--check"}, "closed", "surfrender: cannot write to standard output: Bad file descriptor\n"},
        {{"s.toml", "-o", "-"}, "/dev/full", "surfrender: cannot write picture \"-\": write: No space left on device\n"},
        // A closed standard output is not some file opened later.
        {{"s.toml", "-o", "-"}, "closed", "surfrender: cannot write picture \"-\": write: Bad file descriptor\n"},
        {{"s.toml", "-o", "p.png"}, "closed", ""},
        {{"s.toml", "--check"}, "/dev/null", ""},
        {{"--version"}, "/dev/null", ""},
    };
    for (const outcase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.args.back() << " > " << c.out);
        runresult r = withoutput(c.args, c.out, dir.path);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readfile(dir.file("s.toml")), plainsurface);
        ::unlink(dir.file("p.png").c_str());
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"s.toml"});
    }
}

// ---- Names in messages written out ----------------------------------------

TEST(printable, whatasteerableterminalwouldtakeiswrittenout)
{
    struct printcase {
        std::string in, out;
    } cases[] = {
        {"plain/name.toml", "plain/name.toml"},
        {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // kept
        {"\xc2\x9b" "31m", "\\u009b31m"},                                       // C1 CSI
        {"evil\xe2\x80\xaetxt.toml", "evil\\u202etxt.toml"},                   // RLO
        {"\xe2\x81\xa6i\xe2\x81\xa9 \xe2\x80\x8f \xd8\x9c", "\\u2066i\\u2069 \\u200f \\u061c"},
        {"a\xe2\x80\xa8" "b", "a\\u2028b"},                                    // line separator
        {"\xff\xfe \x9b \xc0\xaf \xed\xa0\x80 \xe2\x82", "\\xff\\xfe \\x9b \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},
    };
    for (const printcase &c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(printable(c.in), c.out);
        EXPECT_EQ(printable(c.out), c.out) << "written out once, it stays";
    }
}

// Every name a message quotes, from the command line, the environment or
// the file, comes out as one line with nothing a terminal acts on.
TEST(printable, everynameinamessage)
{
    tempfolder dir;
    const std::string hostile = "n\nx\x1b[31m\xe2\x80\xae";
    const std::string shown = "n\\nx\\x1b[31m\\u202e";
    ASSERT_EQ(::mkdir(dir.file(hostile).c_str(), 0755), 0);
    writefile(dir.file(hostile + "/s.toml"), plainsurface);
    writefile(dir.file("bad.toml"), "[[surface]]\nx = \"u\xe2\x80\xae\"\ny = \"v\"\nz = \"1\"\n"
                                    "u = [0, 1]\nv = [0, 1]\n");
    struct namecase {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        {"scene missing", {hostile + ".toml", "--check"}, {},
         shown + ".toml: cannot read the scene file: No such file or directory\n"},
        {"place in a scene", {hostile + "/s.toml", "--grid", "0"}, {},
         "surfrender: --grid: \"0\": whole numbers 1 to 32767 are wanted\n"
         "usage: surfrender SCENE.toml [options]   (surfrender --help lists them)\n"},
        {"output", {hostile + "/s.toml", "-o", hostile + "/missing/p.png"}, {},
         "surfrender: cannot write picture \"" + shown + "/missing/p.png\": the folder \"" +
             shown + "/missing\" does not exist\n"},
        {"SURFRENDER_PNG", {hostile + "/s.toml"}, {"SURFRENDER_PNG=" + hostile + "/s.toml"},
         "surfrender: the picture \"" + shown + "/s.toml\" would replace the scene file \"" +
             shown + "/s.toml\": name another file\n"},
        {"scratch folder", {hostile + "/s.toml", "-o", "p.png", "--scratch", hostile + "/no"}, {},
         "surfrender: cannot create a scratch file in \"" + shown +
             "/no\": No such file or directory\n"},
        {"option value", {hostile + "/s.toml", "--grid", hostile}, {},
         "surfrender: --grid: \"" + shown + "\": whole numbers 1 to 32767 are wanted\n"
         "usage: surfrender SCENE.toml [options]   (surfrender --help lists them)\n"},
        {"--set name", {hostile + "/s.toml", "--set", hostile + "=1"}, {},
         shown + "/s.toml: --set " + shown + ": the scene has no parameter \"" + shown +
             "\" in [params]\n"},
        {"text of the file", {"bad.toml"}, {},
         "bad.toml:2:7: surface 1 x: unknown name \"\\u202e \" (known: u, v, pi, e)\n"},
    };
    for (const namecase &c : cases) {
        SCOPED_TRACE(c.name);
        runresult r = runcommand(command, c.args, dir.path, c.env);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        for (char ch : r.err)
            EXPECT_TRUE(ch == '\n' || (ch >= 32 && ch < 127)) << int(ch);
    }
    // The library's own messages, for a program that shows them as they are.
    surfrender::image pic;
    pic.width = pic.height = 1;
    pic.pixels = {0};
    try {
        surfrender::writepng(pic, dir.file(hostile + "/missing/p.png"));
        ADD_FAILURE() << "written";
    } catch (const surfrender::error &e) {
        EXPECT_EQ(std::string(e.what()), "cannot write picture \"" + printable(dir.path) + "/" +
                                             shown + "/missing/p.png\": cannot create a file "
                                             "beside it (mkstemp): No such file or directory");
    }
}

// ---- A budget for huge work -----------------------------------------------

// Refused before a single point is evaluated: a grid of 32767 x 32767 would
// take tens of minutes to fit alone, so these cases end only if the count
// is arithmetic. Within the budget, --check of 10^8 cells (a minute and a
// half to walk) looks at a sample and says so.
TEST(budget, hugeworkrefusedbeforeanywork)
{
    tempfolder dir;
    const std::string huge = "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u*v\"\n"
                             "u = [0, 1]\nv = [0, 1]\ngrid = [32767, 32767]\n";
    writefile(dir.file("huge.toml"), huge);
    // Half of it nowhere a point (u v < 0).
    writefile(dir.file("big.toml"), "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"sqrt(u*v)\"\n"
                                    "u = [-1, 1]\nv = [0, 1]\ngrid = 10000\n");
    writefile(dir.file("s.toml"), plainsurface);  // 16 cells
    const std::string over = "huge.toml: the grids come to 1073676289 patches, more than the "
                             "100000000 allowed (--max-patches N allows more); they would need "
                             "36504993826 bytes (36.5 GB) of scratch space\n";
    const std::string usage =
        "usage: surfrender SCENE.toml [options]   (surfrender --help lists them)\n";
    struct budgetcase {
        std::vector<std::string> args;
        int status;
        std::string err, out;
    } cases[] = {
        {{"huge.toml", "-o", "p.png"}, 2, over, ""},
        {{"huge.toml", "--check"}, 2, over, ""},
        {{"huge.toml"}, 2, over, ""},  // the viewer, or its picture: neither starts
        {{"s.toml", "--grid", "10001", "-o", "p.png"}, 2,
         "s.toml: the grids come to 100020001 patches, more than the 100000000 allowed "
         "(--max-patches N allows more); they would need 3400680034 bytes (3.4 GB) of scratch "
         "space\n",
         ""},
        {{"s.toml", "--max-patches", "15", "-o", "p.png"}, 2,
         "s.toml: the grids come to 16 patches, more than the 15 allowed (--max-patches N allows "
         "more); they would need 544 bytes of scratch space\n",
         ""},
        {{"s.toml", "--max-patches", "0"}, 2,
         "surfrender: --max-patches: \"0\": whole numbers 1 to 2147483647 are wanted\n" + usage,
         ""},
        {{"s.toml", "--max-patches", "1e9"}, 2,
         "surfrender: --max-patches: \"1e9\": whole numbers 1 to 2147483647 are wanted\n" +
             usage,
         ""},
        {{"s.toml", "--max-patches", "16", "--check"}, 0, "",
         "s.toml: 16 grid cells: up to 16 patches and 544 bytes of scratch space (at most 16 "
         "patches allowed)\n"},
        {{"s.toml", "--max-patches", "16", "-o", "p.png"}, 0, "", ""},
        {{"big.toml", "--check"}, 0, "",
         "big.toml: 100000000 grid cells: up to 100000000 patches and 3400000000 bytes (3.4 GB) "
         "of scratch space (at most 100000000 patches allowed)\n"
         "big.toml: 1 surface, about 50000000 patches (estimated from a sample of 131044 of the "
         "100000000 cells)\n"
         "surface 1: grid 10000 x 10000, about 50000000 patches, about 50000000 cells left out "
         "(a corner is not a finite point) (from 131044 of its 100000000 cells)\n"
         "view: azimuth -0.7, elevation -0.3, scale 287.34546706601054 (fit to a sample of "
         "131044 grid points; a render fits to every one, which may differ a little), size 640 "
         "x 480, background black\n"},
        // An animation's fit over its frames, each from a sample too.
        {{"big.toml", "--check", "--turntable", "--frames", "3", "-o", "t.gif"}, 0, "",
         "big.toml: 100000000 grid cells: up to 100000000 patches and 3400000000 bytes (3.4 GB) "
         "of scratch space (at most 100000000 patches allowed)\n"
         "big.toml: 1 surface, about 50000000 patches (estimated from a sample of 131044 of the "
         "100000000 cells)\n"
         "surface 1: grid 10000 x 10000, about 50000000 patches, about 50000000 cells left out "
         "(a corner is not a finite point) (from 131044 of its 100000000 cells)\n"
         "view: azimuth -0.7, elevation -0.3, scale 275.1286920396597 (fit to a sample of "
         "131044 grid points; a render fits to every one, which may differ a little), size 640 "
         "x 480, background black\n"
         "animation: 3 frames at 25 fps (turntable), frames 0 to 2 into t.gif, scale fitted over "
         "every frame, each from a sample of its grid points (a render fits to every one)\n"},
    };
    for (const budgetcase &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        runresult r = runcommand(command, c.args, dir.path, {});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(fileexists(dir.file("p.png")), c.status == 0 && c.out.empty());
        ::unlink(dir.file("p.png").c_str());
        EXPECT_EQ(entries(dir.path),
                  (std::vector<std::string>{"big.toml", "huge.toml", "s.toml"}));
    }
}

// ---- A picture of nothing --------------------------------------------------

TEST(blank, apictureofnothingissaid)
{
    tempfolder dir;
    auto surface = [](const char *x, const char *more) {
        return std::string("[[surface]]\nx = \"") + x +
               "\"\ny = \"v\"\nz = \"u*v\"\nu = [0, 1]\nv = [0, 1]\ngrid = 4\n" + more;
    };
    writefile(dir.file("undefined.toml"), surface("sqrt(-1 - u*u)", ""));
    writefile(dir.file("missed.toml"),
              surface("u + 1000", "[view]\nscale = 10\ncentre = \"origin\"\n"));
    writefile(dir.file("half.toml"), surface("u", "") + surface("ln(-1)", ""));
    writefile(dir.file("fine.toml"), surface("u", ""));
    auto blank = [](const char *scene) {
        return "surfrender: warning: the picture in p.png is blank: no patch of " +
               std::string(scene) +
               " came out in it (where a surface is nowhere a finite point, --check says so; "
               "or the view misses it)\n";
    };
    struct blankcase {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"undefined.toml", "-o", "p.png"}, blank("undefined.toml")},
        {{"missed.toml", "-o", "p.png"}, blank("missed.toml")},
        {{"half.toml", "-o", "p.png"}, ""},
        {{"fine.toml", "-o", "p.png"}, ""},
        // In full colour the background is an RGB colour, not a number.
        {{"missed.toml", "-o", "p.png", "--colours", "full", "--background", "white"},
         blank("missed.toml")},
        {{"fine.toml", "-o", "p.png", "--colours", "full"}, ""},
        {{"undefined.toml", "--check"},
         "surfrender: warning: undefined.toml: surface 1 is nowhere a finite point: it draws "
         "nothing\n"},
        {{"half.toml", "--check"},
         "surfrender: warning: half.toml: surface 2 is nowhere a finite point: it draws "
         "nothing\n"},
        {{"missed.toml", "--check"}, ""},
    };
    for (const blankcase &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        runresult r = runcommand(command, c.args, dir.path, {});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        if (c.args[1] == "-o") {
            EXPECT_TRUE(readpng(dir.file("p.png")).ok || readrgbpng(dir.file("p.png")).ok)
                << "written all the same";
        }
        ::unlink(dir.file("p.png").c_str());
    }
}

}  // namespace
