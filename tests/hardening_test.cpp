// What a program does when the world misbehaves around it: a failing disk at
// every file call, a signal in the middle of a render, two renders in one
// folder, a scene too large to number or to store, a picture target of
// every kind, too little memory. Each case checks the same things: one line
// on standard error naming the program and the cause, the right status, no
// scratch or temporary file left, and the user's earlier picture unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline.h"
#include "pngout.h"
#include "removeonsignal.h"
#include "scene.h"
#include "scratchfile.h"
#include "screen.h"
#include "surfrender.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"
#include "twosquares.h"

namespace {

// ---- A program started in the background ---------------------------------

struct started {
    pid_t pid = -1;
    int errfd = -1;  // its standard error
};

// Starts program with args in folder dir, env added, standard input from
// /dev/null; limit, when not 0, caps its address space (bytes).
started start(const std::string &program, const std::vector<std::string> &args,
              const std::string &dir, const std::vector<std::string> &env, long limit = 0)
{
    started s;
    int errpipe[2];
    if (::pipe(errpipe) != 0)
        return s;
    s.pid = ::fork();
    if (s.pid == 0) {
        ::dup2(errpipe[1], 2);
        ::close(errpipe[0]);
        ::close(errpipe[1]);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        for (const std::string &e : env)
            ::putenv(const_cast<char *>(e.c_str()));
        struct rlimit nocore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &nocore);  // SIGQUIT dumps no core here
        if (limit) {
            struct rlimit as = {rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_AS, &as);
        }
        // The test's own dispositions must not carry over.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            ::signal(sig, SIG_DFL);
        ::alarm(60);
        std::vector<char *> argv = {const_cast<char *>(program.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(errpipe[1]);
    s.errfd = errpipe[0];
    return s;
}

struct ended {
    int status = -1;  // exit status, or -1
    int signal = 0;   // the signal that ended it, or 0
    std::string err;
};

ended finish(started s)
{
    ended e;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(s.errfd, buf, sizeof buf)) > 0)
        e.err.append(buf, size_t(n));
    ::close(s.errfd);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    if (WIFEXITED(status))
        e.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        e.signal = WTERMSIG(status);
    return e;
}

ended run(const std::string &program, const std::string &dir,
          const std::vector<std::string> &env, long limit = 0)
{
    return finish(start(program, {}, dir, env, limit));
}

struct program {
    const char *name;
    const char *path;
};
const program squaresprogram = {"squares", SQUARES_PATH};
const program programs[] = {
    squaresprogram, {"crosstubes", CROSSTUBES_PATH}, {"tubedome", TUBEDOME_PATH}};

// One line, the program's name first.
void expectoneline(const std::string &err, const std::string &name)
{
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(err.rfind(name + ": ", 0), 0u) << err;
}

// The picture a clean run gives, to compare the runs under a fault with.
std::string cleanpicture(const program &p)
{
    tempfolder dir;
    ended e = run(p.path, dir.path, {"SURFRENDER_PNG=" + dir.file("clean.png")});
    EXPECT_EQ(e.status, 0) << e.err;
    return readfile(dir.file("clean.png"));
}

// ---- A failing disk at every file call -----------------------------------

struct faultcase {
    const program *prog;
    const char *kind;  // eio, enospc, short
};

void PrintTo(const faultcase &c, std::ostream *os) { *os << c.prog->name << ", " << c.kind; }

std::string caseName(const testing::TestParamInfo<faultcase> &info)
{
    return std::string(info.param.prog->name) + "_" + info.param.kind;
}

class failingdisk : public testing::TestWithParam<faultcase> {};

// The environment of a run under the shim: the fault at call at (0: none)
// of the given kind in folder dir, the count of calls to countfile, the
// picture at dir/picture.png.
std::vector<std::string> faultsettings(const std::string &dir, long at, const std::string &kind,
                                       const std::string &countfile)
{
    return {"LD_PRELOAD=" FAULTSHIM_PATH, "FAULT_DIR=" + dir,
            "FAULT_AT=" + std::to_string(at), "FAULT_KIND=" + kind,
            "FAULT_COUNT=" + countfile, "SURFRENDER_PNG=" + dir + "/picture.png"};
}

// How many file calls a clean run of p makes in a folder under the shim.
long countcalls(const program &p, const std::string &kind, const tempfolder &top)
{
    tempfolder dir;
    writefile(dir.file("picture.png"), "an earlier picture");
    ended e = run(p.path, dir.path, faultsettings(dir.path, 0, kind, top.file("count")));
    EXPECT_EQ(e.status, 0) << e.err;
    return std::stol(readfile(top.file("count")));
}

// Every file call of a run, numbered in the order the program makes them,
// fails in turn (up to the first 200). Whatever fails: either the run still
// succeeds with the same picture (a call whose failure is survivable, or a
// short transfer that is taken up), or it ends with one line and status 1,
// leaves no scratch or temporary file, and keeps the earlier picture.
TEST_P(failingdisk, everycallfailsinturn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    const program &p = *GetParam().prog;
    const std::string kind = GetParam().kind;
    const std::string clean = cleanpicture(p);
    const std::string earlier = "an earlier picture, to be kept";
    tempfolder top;
    auto settings = [&](const std::string &dir, long at) {
        return faultsettings(dir, at, kind, top.file("count"));
    };
    long calls = countcalls(p, kind, top);
    ASSERT_GT(calls, 5) << "the shim saw the program's file calls";
    int failures = 0;
    for (long at = 1; at <= calls && at <= 200; ++at) {
        SCOPED_TRACE(testing::Message() << p.name << ", call " << at << " of " << calls << ": "
                                        << kind);
        tempfolder dir;
        writefile(dir.file("picture.png"), earlier);
        ended e = run(p.path, dir.path, settings(dir.path, at));
        std::vector<std::string> left = entries(dir.path);
        EXPECT_EQ(left, std::vector<std::string>{"picture.png"}) << "no scratch or temporary file";
        if (e.status == 0) {
            EXPECT_EQ(e.err, "");
            EXPECT_TRUE(readfile(dir.file("picture.png")) == clean) << "the same picture";
            continue;
        }
        ++failures;
        EXPECT_EQ(e.status, 1) << e.err;
        expectoneline(e.err, p.name);
        EXPECT_TRUE(readfile(dir.file("picture.png")) == earlier) << "the earlier picture kept";
        // The injected error, or a read's or seek's under a full disk.
        EXPECT_TRUE(e.err.find(": Input/output error\n") != std::string::npos ||
                    e.err.find(": No space left on device\n") != std::string::npos)
            << e.err;
    }
    if (kind != "short") {
        EXPECT_GT(failures, 0) << "some calls' failure must show";
    }
}

const faultcase faultcases[] = {
    {&programs[0], "eio"}, {&programs[0], "enospc"}, {&programs[0], "short"},
    {&programs[1], "eio"}, {&programs[1], "enospc"}, {&programs[1], "short"},
    {&programs[2], "eio"}, {&programs[2], "enospc"}, {&programs[2], "short"},
};
INSTANTIATE_TEST_SUITE_P(programs, failingdisk, testing::ValuesIn(faultcases), caseName);

// ---- A signal in the middle of a render ----------------------------------

TEST(interrupted, scratchfilegoesandthesignalendstheprogram)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        tempfolder dir;
        // A grid of 600 a side: 720 000 patches, about a second's render,
        // long enough to be caught. A test held off the processor on a
        // busy machine may still look too late, once the program has
        // drawn its picture and ended well: that run tells nothing, and
        // the next is caught in time.
        ended e;
        for (int attempt = 0; attempt < 5; ++attempt) {
            ::unlink(dir.file("picture.png").c_str());
            writefile(dir.file("picture.png"), "an earlier picture");
            started s = start(SQUARES_PATH, {"600"}, dir.path,
                              {"SURFRENDER_PNG=" + dir.file("picture.png")});
            ASSERT_GT(s.pid, 0);
            // A deadline rather than a count of looks: a sanitizer build on
            // a busy machine takes many times as long to get there.
            bool seen = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(50);
            while (!seen && std::chrono::steady_clock::now() < until) {
                seen = fileexists(dir.file("PONTOS.DAT"));
                if (!seen)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::kill(s.pid, sig);
            e = finish(s);
            ASSERT_TRUE(seen || e.status == 0) << "the render never made its scratch file";
            if (e.signal != 0 || e.status != 0)
                break;
        }
        EXPECT_EQ(e.signal, sig) << "status " << e.status << ": " << e.err;
        EXPECT_EQ(e.err, "");
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"picture.png"});
        EXPECT_EQ(readfile(dir.file("picture.png")), "an earlier picture");
    }
}

// A signal while an animation's GIF is being written: neither the GIF in
// part nor its temporary file stays, and an earlier GIF is kept.
TEST(interrupted, ananimationleavesnopartialgif)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        tempfolder dir;
        writefile(dir.file("turn.gif"), "an earlier animation");
        started s = start(SURFRENDER_PATH,
                          {SOURCE_DIR "/scenes/torus.toml", "--grid", "60", "--frames", "2000",
                           "--scale", "40", "--centre", "origin", "--turntable", "--threads",
                           "2", "-o", "turn.gif"},
                          dir.path, {});
        ASSERT_GT(s.pid, 0);
        // Caught once frames have gone into the temporary file beside it.
        // A deadline rather than a count of looks: a sanitizer build on a
        // busy machine takes many times as long to get there.
        bool seen = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(50);
        while (!seen && std::chrono::steady_clock::now() < until) {
            for (const std::string &name : entries(dir.path)) {
                struct stat st;
                seen = seen || (name.rfind("turn.gif.", 0) == 0 &&
                                ::stat(dir.file(name).c_str(), &st) == 0 && st.st_size > 20000);
            }
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(seen) << "no frames were written";
        ::kill(s.pid, sig);
        ended e = finish(s);
        EXPECT_EQ(e.signal, sig) << "status " << e.status << ": " << e.err;
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"turn.gif"});
        EXPECT_EQ(readfile(dir.file("turn.gif")), "an earlier animation");
    }
}

// A signal just before each of a run's file calls in turn: while the
// scratch file is made, written, sorted, read back, and while the picture's
// temporary file is made, written, synced and renamed. Whenever it comes,
// the program ends by that signal, silent, and leaves the folder as it was
// but for the picture, which is either the earlier one or, when the signal
// came after the rename, the whole new one: never a part of one.
TEST(interrupted, atanyfilecallnothingisleftbehind)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    const program &p = squaresprogram;
    const std::string clean = cleanpicture(p), earlier = "an earlier picture";
    for (const char *kind : {"sigint", "sigterm"}) {
        const int sig = std::string(kind) == "sigint" ? SIGINT : SIGTERM;
        tempfolder top;
        long calls = countcalls(p, kind, top);
        ASSERT_GT(calls, 5) << "the shim saw the program's file calls";
        int newpictures = 0;
        for (long at = 1; at <= calls; ++at) {
            SCOPED_TRACE(testing::Message() << kind << " before call " << at << " of " << calls);
            tempfolder dir;
            writefile(dir.file("picture.png"), earlier);
            ended e = run(p.path, dir.path, faultsettings(dir.path, at, kind, top.file("count")));
            EXPECT_EQ(e.signal, sig) << "status " << e.status << ": " << e.err;
            EXPECT_EQ(e.err, "");
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{"picture.png"})
                << "no scratch or temporary file";
            std::string now = readfile(dir.file("picture.png"));
            EXPECT_TRUE(now == earlier || now == clean) << "a picture in part";
            newpictures += now == clean;
        }
        EXPECT_LT(newpictures, 3) << "only a signal after the rename keeps the new picture";
    }
}

TEST(interrupted, ignoredsignalstayignoredandregistrationends)
{
    // In a child: its dispositions are its own.
    runresult r = inchild([] {
        runresult res;
        tempfolder dir;
        std::string a = dir.file("a"), b = dir.file("b");
        writefile(a, "a");
        writefile(b, "b");
        ::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
        removeonfatalsignals();
        signalremoval ra, rb;
        ra.arm(a);
        rb.arm(b);
        rb.release();  // b is the user's now
        ::raise(SIGHUP);
        res.status = 0;
        res.err = fileexists(a) ? "" : "an ignored signal removed a file; ";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::raise(SIGTERM);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM)
            res.err += "SIGTERM did not end the process with it; ";
        if (fileexists(a))
            res.err += "the registered file stayed; ";
        if (!fileexists(b))
            res.err += "a released file was removed; ";
        return res;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// ---- Two renders in one folder --------------------------------------------

TEST(scratchname, inuseisnotleftover)
{
    const program &p = programs[1];
    tempfolder dir;
    {
        // A render of this process holds the name: the program must see it in use.
        scratchfile held;
        std::string why;
        ASSERT_TRUE(held.create(dir.file("PONTOS.DAT"), why)) << why;
        ended e = run(p.path, dir.path, {"SURFRENDER_PNG=" + dir.file("p.png")});
        EXPECT_EQ(e.status, 1);
        expectoneline(e.err, p.name);
        EXPECT_NE(e.err.find("in use by a running render (try again when it ends, or run in "
                             "another folder)"),
                  std::string::npos)
            << e.err;
        EXPECT_TRUE(fileexists(dir.file("PONTOS.DAT")));
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{}) << "the holder removed its file";
    // The same name, held by nobody.
    writefile(dir.file("PONTOS.DAT"), "left over");
    ended e = run(p.path, dir.path, {"SURFRENDER_PNG=" + dir.file("p.png")});
    EXPECT_EQ(e.status, 1);
    expectoneline(e.err, p.name);
    EXPECT_NE(e.err.find("no running render holds it"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("it is not ours to remove: delete it if you do not need it"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(readfile(dir.file("PONTOS.DAT")), "left over");
}

TEST(scratchname, tworendersatonceinonefolder)
{
    // Whichever loses the race is told the file is in use, never left over;
    // the winner's picture is whole.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        tempfolder dir;
        started a = start(SQUARES_PATH, {"120"}, dir.path, {"SURFRENDER_PNG=" + dir.file("a.png")});
        started b = start(SQUARES_PATH, {"120"}, dir.path, {"SURFRENDER_PNG=" + dir.file("b.png")});
        ended ea = finish(a), eb = finish(b);
        for (const ended *e : {&ea, &eb}) {
            if (e->status == 0)
                continue;
            EXPECT_EQ(e->status, 1);
            expectoneline(e->err, "squares");
            EXPECT_NE(e->err.find("in use by a running render"), std::string::npos) << e->err;
        }
        EXPECT_FALSE(fileexists(dir.file("PONTOS.DAT")));
        if (ea.status == 0)
            expectpicture(readpng(dir.file("a.png")));
    }
}

// ---- A scene too large ---------------------------------------------------

TEST(hugegrid, refusedbeforeanythingiswritten)
{
    tempfolder dir;
    inside here(dir.path);
    setenv("SURFRENDER_PNG", dir.file("huge.png").c_str(), 1);
    initgraph(nullptr, nullptr, "");
    squaresview(50000);
    EXPECT_EQ(squares(true), -1);
    EXPECT_EQ(std::string(rendererror()),
              "too many patches for the scratch file \"PONTOS.DAT\": the grids (50000 x 50000, "
              "50000 x 50000 cells) make up to 5000000000 patches, 170000000000 bytes, beyond "
              "the 2147483647 records it can number");
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
    EXPECT_EQ(pixelsof(0), screenwidth * screenheight) << "nothing painted";
    abandongraph();
    unsetenv("SURFRENDER_PNG");

    // The scene interface: three surfaces at its largest grid.
    surfrender::scene s;
    surfrender::surface f;
    f.x = [](double u, double) { return u; };
    f.y = [](double, double v) { return v; };
    f.z = [](double, double) { return 0.0; };
    f.nu = f.nv = surfrender::maxgrid;
    s.surfaces = {f, f, f};
    surfrender::options o;
    o.scratchdir = dir.path;
    try {
        surfrender::render(s, o);
        ADD_FAILURE() << "a scene of 3 221 028 867 patches was taken";
    } catch (const surfrender::error &e) {
        EXPECT_NE(std::string(e.what()).find("too many patches for a scratch file in \"" +
                                             dir.path + "\": the grids (32767 x 32767, 32767 x "
                                                        "32767, 32767 x 32767 cells) make up to "
                                                        "3221028867 patches"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

TEST(hugegrid, walkstepscountswhatthetessellationemits)
{
    // Rounding included: the count must be the walk's, not the nominal one.
    const surfgrid grids[] = {
        {-1, 1, -1, 1, 30, 30},        {0, 1, 0, 1, 1, 1},
        {0, 0.3, 0, 0.7, 7, 13},       {0, 1e-3, 5, 5.1, 3, 999},
        {1e6, 1e6 + 1, 0, 1, 100, 3},  {1, -1, 0, 1, 4, 4},  // reversed: nothing
        {-0.0, 1, -0.0, -5e-324, 1, 1},  // reversed at the smallest double: nothing
    };
    viewparams p;
    setdirection(p);
    for (const surfgrid &g : grids) {
        SCOPED_TRACE(testing::Message() << g.umin << ".." << g.umax << " / " << g.nu << ", "
                                        << g.vmin << ".." << g.vmax << " / " << g.nv);
        long long emitted = 0;
        auto one = [](double, double) { return 1.0; };
        EXPECT_TRUE(tessellatewith(p, one, one, one, g, 1, [&](const patchrec &) {
            ++emitted;
            return true;
        }));
        EXPECT_EQ(walksteps(g.umin, g.umax, g.nu, 1LL << 40) *
                      walksteps(g.vmin, g.vmax, g.nv, 1LL << 40),
                  emitted);
    }
}

// ---- The scratch records in memory draw the same picture -----------------

TEST(scratchinmemory, samepixelsasthefile)
{
    tempfolder dir;
    inside here(dir.path);
    for (const programscene *s : {&crosstubes, &tubedome}) {
        SCOPED_TRACE(s->name);
        std::vector<uint8_t> ondisk, inmemory;
        for (bool memory : {false, true}) {
            setenv("SURFRENDER_PNG", dir.file("x.png").c_str(), 1);
            initgraph(nullptr, nullptr, "");
            usescene(*s);
            setbkcolor(s->background);
            cleardevice();
            passjob job;
            job.view = currentview();
            job.target = screencanvas();
            for (const scenesurface *f : {&s->one, &s->two})
                job.surfaces.push_back({f->x, f->y, f->z,
                                        {f->umin, f->umax, f->vmin, f->vmax, s->grid, s->grid},
                                        {{f->style[0], f->style[2], f->style[3], f->style[6]}},
                                        {{f->style[1], f->style[4], f->style[5], f->style[7]}}});
            job.scratchinmemory = memory;
            std::string why;
            ASSERT_EQ(runpass(job, why), passdone) << why;
            const uint8_t *px = screenpixels();
            (memory ? inmemory : ondisk).assign(px, px + screenwidth * screenheight);
            abandongraph();
        }
        EXPECT_TRUE(ondisk == inmemory);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
    }
    unsetenv("SURFRENDER_PNG");
}

// ---- The picture's target ------------------------------------------------

TEST(picturetarget, eachkindofwhatstandsthere)
{
    const uint8_t pixels[6] = {0, 1, 2, 3, 4, 15};
    auto ispicture = [&](const std::string &path) {
        pngimage img = readpng(path);
        return img.ok && img.width == 3 && img.height == 2 &&
               img.index == std::vector<uint8_t>(pixels, pixels + 6);
    };
    tempfolder dir;
    const std::string target = dir.file("picture.png");
    std::string why;

    {  // An earlier picture: replaced, its permission bits kept.
        writefile(target, "old");
        ::chmod(target.c_str(), 0640);
        EXPECT_TRUE(writepng(target, pixels, 3, 2, why)) << why;
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_TRUE(ispicture(target));
        ::unlink(target.c_str());
    }
    {  // A link to a file, and a link to nothing: the link stays.
        for (bool dangling : {false, true}) {
            SCOPED_TRACE(dangling ? "a link to nothing" : "a link to a file");
            ::mkdir(dir.file("real").c_str(), 0755);
            if (!dangling)
                writefile(dir.file("real/file.png"), "old");
            ASSERT_EQ(::symlink("real/file.png", target.c_str()), 0);
            EXPECT_TRUE(writepng(target, pixels, 3, 2, why)) << why;
            struct stat st;
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is still a link";
            EXPECT_TRUE(ispicture(dir.file("real/file.png")));
            EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"file.png"});
            ::unlink(target.c_str());
            ::unlink(dir.file("real/file.png").c_str());
        }
    }
    {  // A FIFO: written straight into it, nothing renamed onto it.
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        std::string got;
        std::thread reader([&] { got = readfile(target); });
        EXPECT_TRUE(writepng(target, pixels, 3, 2, why)) << why;
        reader.join();
        writefile(dir.file("fromfifo.png"), got);
        EXPECT_TRUE(ispicture(dir.file("fromfifo.png")));
        struct stat st;
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ::unlink(target.c_str());
        ::unlink(dir.file("fromfifo.png").c_str());
    }
    // A character device, and standard output as a file, a pipe's name and
    // a descriptor's name: written straight, with nothing beside them.
    EXPECT_TRUE(writepng("/dev/null", pixels, 3, 2, why)) << why;
    for (const char *out : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(out);
        runresult r = inchild([&] {
            runresult res;
            int fd = ::open(dir.file("stdout.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::close(fd);
            std::string w;
            res.status = writepng(out, pixels, 3, 2, w) ? 0 : 1;
            res.err = w;
            return res;
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ispicture(dir.file("stdout.png")));
        ::unlink(dir.file("stdout.png").c_str());
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"real"});

    // Refused, with the call and its real cause, and nothing changed.
    ::mkdir(dir.file("folder").c_str(), 0755);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sockpath = dir.file("socket");
    ASSERT_LT(sockpath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockpath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    writefile(dir.file("file"), "a file");
    const struct {
        std::string path, message;
    } refused[] = {
        {dir.file("folder"), "cannot write picture \"" + dir.file("folder") +
                                 "\": open: Is a directory"},
        {dir.file("folder/"), "cannot write picture \"" + dir.file("folder/") +
                                  "\": open: Is a directory"},
        {sockpath, "cannot write picture \"" + sockpath +
                       "\": it is a socket, which takes no picture (a file, a FIFO or a "
                       "character device does)"},
        {dir.file("file/p.png"), "cannot write picture \"" + dir.file("file/p.png") +
                                     "\": stat: Not a directory"},
        {dir.file("missing/p.png"),
         "cannot write picture \"" + dir.file("missing/p.png") +
             "\": cannot create a file beside it (mkstemp): No such file or directory"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(writepng(c.path, pixels, 3, 2, why));
        EXPECT_EQ(why, c.message);
    }
    ::close(sock);
    EXPECT_EQ(entries(dir.file("folder")), std::vector<std::string>{});
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"file", "folder", "real", "socket"}));
}

// ---- Too little memory ---------------------------------------------------

TEST(outofmemory, onelinenotanabort)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any limit here";
#endif
    // Address-space limits from where the program cannot start to where it
    // runs whole, in steps that land in every phase: loading, the pass, the
    // failure's message, the picture.
    for (const program *prog : {&programs[1], &programs[2]}) {
        const program &p = *prog;
        const std::string clean = cleanpicture(p);
        int done = 0;
        // Fine steps where the program starts to fit (about 6 to 9 MiB here),
        // coarse ones beyond.
        std::vector<long> limits;
        for (long k = 5 * 16; k <= 12 * 16; ++k)
            limits.push_back(k * 64 * 1024);
        for (long mib = 13; mib <= 48; mib += 5)
            limits.push_back(mib * 1024 * 1024);
        for (long limit : limits) {
            SCOPED_TRACE(testing::Message() << p.name << ", " << limit << " bytes of address space");
            tempfolder dir;
            writefile(dir.file("picture.png"), "earlier");
            ended e = run(p.path, dir.path, {"SURFRENDER_PNG=" + dir.file("picture.png")}, limit);
            // Where a library's mapping is just refused, the dynamic loader
            // itself can die of it (a null pointer of its own) before any of
            // the program runs: silent, nothing written.
            if (e.signal == SIGSEGV && e.err.empty() && limit < 8L * 1024 * 1024 &&
                readfile(dir.file("picture.png")) == "earlier")
                continue;
            EXPECT_EQ(e.signal, 0) << "killed by a signal: " << e.err;
            std::vector<std::string> left = entries(dir.path);
            EXPECT_EQ(left, std::vector<std::string>{"picture.png"});
            // With room for the work, too little for a thread's stack is no
            // failure: the tessellation does that band itself.
            if (limit >= 24L * 1024 * 1024) {
                EXPECT_EQ(e.status, 0) << e.err;
            }
            if (e.status == 0) {
                ++done;
                EXPECT_TRUE(readfile(dir.file("picture.png")) == clean);
                continue;
            }
            if (e.status == 127 && e.err.rfind(std::string(p.name) + ": ", 0) != 0)
                continue;  // too little to start: the loader's own line, nothing of ours ran
            EXPECT_EQ(e.status, 1) << e.err;
            expectoneline(e.err, p.name);
            EXPECT_EQ(readfile(dir.file("picture.png")), "earlier");
        }
        EXPECT_GT(done, 0) << "some limit lets the program run";
    }
}

}  // namespace
