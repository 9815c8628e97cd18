// The viewer: what each key does to the view, the printed command and the
// saved picture's name, and the event loop driven by a scripted window:
// saving, help, cancelling a long render for a newer view, closing during
// one, a flood of events, a render that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "scene.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"
#include "viewer.h"
#include "viewstate.h"

namespace {

windowevent keyevent(int16_t ch, int16_t code = 0) { return {windowkey, {ch, code}, 0, 0}; }
windowevent dragevent(int dx, int dy) { return {windowdrag, {0, 0}, dx, dy}; }
windowevent wheelevent(int steps) { return {windowwheel, {0, 0}, 0, steps}; }
windowevent closeevent() { return {windowclosed, {0, 0}, 0, 0}; }

// A window that plays a script of events, each when its condition holds,
// and keeps every picture and title it was given. A script that stalls
// for 60 s closes the window and fails the test, so nothing hangs.
class scriptwindow : public viewwindow {
public:
    struct step {
        windowevent event;
        std::function<bool(const scriptwindow &)> when;
    };
    std::deque<step> script;
    std::vector<surfrender::image> pictures;
    std::vector<std::string> titles;
    bool closed = false;
    std::chrono::steady_clock::time_point closedat;

    void then(windowevent e, std::function<bool(const scriptwindow &)> when = {})
    {
        script.push_back({e, std::move(when)});
    }
    void show(const surfrender::image &p) override { pictures.push_back(p); }
    void title(const std::string &t) override { titles.push_back(t); }
    windowevent wait(int timeoutms) override
    {
        using std::chrono::steady_clock;
        auto now = steady_clock::now();
        auto deadline = now + std::chrono::milliseconds(timeoutms < 0 ? 0 : timeoutms);
        auto stall = now + std::chrono::seconds(60);
        for (;;) {
            if (!script.empty() && (!script.front().when || script.front().when(*this))) {
                windowevent e = script.front().event;
                script.pop_front();
                return e;
            }
            std::unique_lock<std::mutex> hold(lock);
            if (woken) {
                woken = false;
                return {windowwoken, {0, 0}, 0, 0};
            }
            now = steady_clock::now();
            if (timeoutms >= 0 && now >= deadline)
                return {windownone, {0, 0}, 0, 0};
            if (now > stall) {
                ADD_FAILURE() << "the script stalled with " << script.size() << " steps left";
                script.clear();
                return closeevent();
            }
            // A condition can turn true without a wake (a title set by the
            // loop itself): look again now and then.
            auto slice = std::chrono::milliseconds(20);
            if (timeoutms >= 0 && deadline - now < slice)
                ready.wait_until(hold, deadline);
            else
                ready.wait_for(hold, slice);
        }
    }
    void wake() override
    {
        std::lock_guard<std::mutex> hold(lock);
        woken = true;
        ready.notify_one();
    }
    void close() override
    {
        if (!closed)
            closedat = std::chrono::steady_clock::now();
        closed = true;
    }

private:
    std::mutex lock;
    std::condition_variable ready;
    bool woken = false;
};

// A scene and a scratch folder of the test's own, lines printed kept.
struct viewerrun {
    tempfolder scratch, here;
    viewerstart start;
    std::FILE *out = std::tmpfile(), *err = std::tmpfile();

    explicit viewerrun(int grid = 45)
    {
        start.scene = asscene(tubedome);
        for (surfrender::surface &f : start.scene.surfaces)
            f.nu = f.nv = grid;
        start.original = start.scene;
        start.scenepath = "scenes/tubedome.toml";
        start.stem = "tubedome";
        start.options.scratchdir = scratch.path;
    }
    ~viewerrun()
    {
        std::fclose(out);
        std::fclose(err);
    }
    int run(viewwindow &w)
    {
        inside in(here.path);
        return viewerloop(w, start, out, err);
    }
    static std::string text(std::FILE *f)
    {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += char(c);
        return s;
    }
};

surfrender::image rendered(surfrender::scene s, const viewerrun &r)
{
    surfrender::options o;
    o.scratchdir = r.scratch.path;
    return surfrender::render(s, o);
}

bool titled(const scriptwindow &w, const char *part)
{
    return !w.titles.empty() && w.titles.back().find(part) != std::string::npos;
}

// The value after "--NAME=" in a printed command.
std::string argument(const std::string &command, const std::string &name)
{
    size_t at = command.find("--" + name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return command.substr(at, command.find(' ', at) - at);
}

}  // namespace

TEST(viewer, keyschangetheviewbyexactsteps)
{
    surfrender::scene start = asscene(tubedome);
    struct keycase {
        const char *name;
        std::vector<windowkeypress> keys;
        double azimuth, elevation, scale;
        int grid;
    };
    const double a = start.view.azimuth, b = start.view.elevation;
    const keycase cases[] = {
        {"Right x 16", std::vector<windowkeypress>(16, {0, coderight}), a + 1, b, 20, 45},
        {"Left", {{0, codeleft}}, a - 0.0625, b, 20, 45},
        {"Up Up Down", {{0, codeup}, {0, codeup}, {0, codedown}}, a, b + 0.0625, 20, 45},
        {"+ +", {{'+', 0}, {'+', 0}}, a, b, 31.25, 45},
        {"- then +", {{'-', 0}, {'+', 0}}, a, b, 20, 45},
        {"]", {{']', 0}}, a, b, 20, 90},
        {"[ [", {{'[', 0}, {'[', 0}}, a, b, 20, 11},
        {"[ x 9 stops at 1", std::vector<windowkeypress>(9, {'[', 0}), a, b, 20, 1},
        {"] x 12 stops at the limit", std::vector<windowkeypress>(12, {']', 0}), a, b, 20,
         surfrender::maxgrid},
        {"turns, zoom, grid, then r", {{0, codeleft}, {'+', 0}, {']', 0}, {'r', 0}}, a, b, 20, 45},
        {"unknown keys", {{'x', 0}, {0, 59}}, a, b, 20, 45},
    };
    for (const keycase &c : cases) {
        SCOPED_TRACE(c.name);
        viewstate st = startstate(start);
        for (const windowkeypress &k : c.keys)
            applykey(st, start, k.ch, k.code);
        EXPECT_EQ(st.scene.view.azimuth, c.azimuth);
        EXPECT_EQ(st.scene.view.elevation, c.elevation);
        EXPECT_EQ(st.scene.view.scale, c.scale);
        for (const surfrender::surface &f : st.scene.surfaces) {
            EXPECT_EQ(f.nu, c.grid);
            EXPECT_EQ(f.nv, c.grid);
        }
        EXPECT_FALSE(st.quit);
    }

    // The mouse: a drag turns with the pointer, the wheel zooms.
    viewstate st = startstate(start);
    uint64_t before = st.version;
    applydrag(st, 32, -16);
    EXPECT_EQ(st.scene.view.azimuth, a + 0.125);
    EXPECT_EQ(st.scene.view.elevation, b + 0.0625);
    applywheel(st, 2);
    applywheel(st, -1);
    EXPECT_EQ(st.scene.view.scale, 25);
    EXPECT_GT(st.version, before);

    // Zooming stops short of a point and of numbers without end.
    for (int n = 0; n < 5000; ++n)
        applykey(st, start, '-', 0);
    EXPECT_GE(st.scene.view.scale, leastscale);
    for (int n = 0; n < 10000; ++n)
        applykey(st, start, '+', 0);
    EXPECT_LE(st.scene.view.scale, mostscale);

    // Help until the next key, which still does its work; q and Escape quit.
    st = startstate(start);
    applykey(st, start, 'h', 0);
    EXPECT_TRUE(st.help);
    applykey(st, start, '?', 0);
    EXPECT_FALSE(st.help);
    applykey(st, start, '?', 0);
    applykey(st, start, 0, coderight);
    EXPECT_FALSE(st.help);
    EXPECT_EQ(st.scene.view.azimuth, a + 0.0625);
    applykey(st, start, charescape, 0);
    EXPECT_TRUE(st.quit);
}

TEST(viewer, fitwaitsforitsscaleandzoomsafterit)
{
    surfrender::scene start = asscene(tubedome);
    viewstate st = startstate(start);
    applykey(st, start, 'f', 0);
    uint64_t first = st.fitid;
    EXPECT_TRUE(st.fitting);
    applykey(st, start, 'f', 0);
    applykey(st, start, '+', 0);
    applykey(st, start, '-', 0);
    applykey(st, start, '+', 0);
    applyfit(st, first, 7);  // an earlier press's fit: ignored
    EXPECT_TRUE(st.fitting);
    applyfit(st, st.fitid, 8);
    EXPECT_FALSE(st.fitting);
    EXPECT_EQ(st.scene.view.scale, 8 * 1.25 / 1.25 * 1.25);

    // 'r' forgets a fit under way.
    applykey(st, start, 'f', 0);
    applykey(st, start, 'r', 0);
    applyfit(st, st.fitid, 3);
    EXPECT_EQ(st.scene.view.scale, start.view.scale);
}

TEST(viewer, commandreadsbacktothesamedoubles)
{
    surfrender::scene start = asscene(tubedome);
    surfrender::scene drawn = start;
    drawn.view.azimuth = -0.1 * 3;  // not a short decimal
    drawn.view.elevation = -0.4 + 0.0625;
    drawn.view.scale = 20 / 1.25 / 1.25 / 1.25;
    for (surfrender::surface &f : drawn.surfaces)
        f.nu = 90, f.nv = 22;
    std::string c = drawcommand("my scenes/it's.toml", {"--set", "r=5"}, drawn, start, "a-1.png");
    EXPECT_EQ(c.rfind("surfrender 'my scenes/it'\\''s.toml' --set r=5 ", 0), 0u) << c;
    EXPECT_EQ(std::strtod(argument(c, "azimuth").c_str(), nullptr), drawn.view.azimuth) << c;
    EXPECT_EQ(std::strtod(argument(c, "elevation").c_str(), nullptr), drawn.view.elevation) << c;
    EXPECT_EQ(std::strtod(argument(c, "scale").c_str(), nullptr), drawn.view.scale) << c;
    EXPECT_EQ(argument(c, "grid"), "90,22") << c;
    EXPECT_EQ(c.substr(c.size() - 11), " -o a-1.png") << c;

    // A scene path that begins with '-' is not read as an option.
    EXPECT_NE(drawcommand("-x.toml", {}, drawn, start, "f.png").find(" ./-x.toml "),
              std::string::npos);

    // Surfaces with grids of their own: left out while they are the
    // scene's; once changed no command line can say them.
    start.surfaces[1].nu = 30;
    drawn = start;
    EXPECT_EQ(drawcommand("s.toml", {}, drawn, start, "f.png").find("--grid"), std::string::npos);
    drawn.surfaces[0].nu = 90;
    EXPECT_EQ(drawcommand("s.toml", {}, drawn, start, "f.png"), "");
}

TEST(viewer, titlesaysscenevieworfitting)
{
    surfrender::scene start = asscene(tubedome);
    EXPECT_EQ(titletext("tubedome.toml", startstate(start)),
              "tubedome.toml: painter, azimuth -0.5, elevation -0.4, scale 20, grid 45 x 45");
    viewstate st = startstate(start, true);  // a scene file in degrees
    EXPECT_EQ(titletext("tubedome.toml", st),
              "tubedome.toml: painter, azimuth -28.6\u00b0, elevation -22.9\u00b0, scale 20, "
              "grid 45 x 45");
    st.scene.surfaces[1].nv = 7;
    applykey(st, start, 'f', 0);
    EXPECT_EQ(titletext("t", st), "t: painter, azimuth -28.6\u00b0, elevation -22.9\u00b0, "
                                  "scale fitting, grids 45 x 45, 45 x 7");
}

// 'e' switches between painter's order and exact visibility: a new picture
// to draw, the title says which, and the printed command asks for it, its
// own --hidden giving way.
TEST(viewer, ekeyswitcheshiddensurfacemode)
{
    surfrender::scene start = asscene(tubedome);
    viewstate st = startstate(start);
    const uint64_t before = st.version;
    applykey(st, start, 'e', 0);
    EXPECT_EQ(st.scene.hidden, surfrender::hiddenmode::exact);
    EXPECT_GT(st.version, before);
    EXPECT_EQ(titletext("t", st).rfind("t: exact, azimuth", 0), 0u) << titletext("t", st);
    std::string c = drawcommand("s.toml", {"--hidden", "painter"}, st.scene, start, "f.png");
    EXPECT_EQ(c.find("--hidden painter"), std::string::npos) << c;
    EXPECT_EQ(argument(c, "hidden"), "exact") << c;
    applykey(st, start, 'e', 0);
    EXPECT_EQ(st.scene.hidden, surfrender::hiddenmode::painter);
    c = drawcommand("s.toml", {"--hidden", "painter"}, st.scene, start, "f.png");
    EXPECT_NE(c.find(" --hidden painter "), std::string::npos) << c;
    EXPECT_EQ(c.find("--hidden="), std::string::npos) << c;
}

TEST(viewer, savetakesthefirstfreenumberandoverwritesnothing)
{
    tempfolder dir;
    surfrender::image pic;
    pic.width = 3;
    pic.height = 2;
    pic.pixels = {1, 2, 3, 4, 5, 6};
    writefile(dir.file("s-1.png"), "mine");
    ASSERT_EQ(::mkdir(dir.file("s-2.png").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("s-3.png").c_str()), 0);
    EXPECT_EQ(savenumbered(pic, dir.path, "s"), "s-4.png");
    EXPECT_EQ(savenumbered(pic, dir.path, "s"), "s-5.png");
    EXPECT_EQ(readfile(dir.file("s-1.png")), "mine");
    EXPECT_FALSE(fileexists(dir.path + "/nowhere"));
    pngimage back = readpng(dir.file("s-4.png"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.index, pic.pixels);

    // A folder that cannot be written: an error naming the file, nothing left.
    EXPECT_THROW(savenumbered(pic, dir.path + "/missing", "s"), surfrender::error);
    try {
        savenumbered(pic, dir.path + "/missing", "s");
    } catch (const surfrender::error &e) {
        EXPECT_NE(std::string(e.what()).find("missing/s-1.png"), std::string::npos) << e.what();
    }
    EXPECT_EQ(entries(dir.path),
              (std::vector<std::string>{"s-1.png", "s-2.png", "s-3.png", "s-4.png", "s-5.png"}));
}

TEST(viewer, savedpictureiswhattheprintedcommanddraws)
{
    viewerrun r;
    scriptwindow w;
    // Keys in one burst, 's' among them: the view at 's' is saved, the
    // keys after it still count.
    for (windowevent e : {keyevent(0, coderight), keyevent(0, coderight), keyevent(0, codeup),
                          keyevent('+'), keyevent(']'), dragevent(3, -5), keyevent('s'),
                          keyevent(0, codeleft), keyevent('h')})
        w.then(e);
    w.then(keyevent('s'), [](const scriptwindow &x) { return x.pictures.size() >= 3; });
    w.then(keyevent('q'), [](const scriptwindow &x) { return x.pictures.size() >= 4; });
    ASSERT_EQ(r.run(w), 0);
    EXPECT_EQ(viewerrun::text(r.err), "");
    std::istringstream lines(viewerrun::text(r.out));
    std::vector<surfrender::scene> saved;
    surfrender::scene expected = r.start.scene;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        std::string file = line.substr(0, line.find(':'));
        EXPECT_EQ(line.substr(file.size()),
                  ": surfrender scenes/tubedome.toml --azimuth=" + argument(line, "azimuth") +
                      " --elevation=" + argument(line, "elevation") + " --scale=" +
                      argument(line, "scale") + " --grid=" + argument(line, "grid") + " -o " +
                      file);
        surfrender::scene s = r.start.scene;
        s.view.azimuth = std::strtod(argument(line, "azimuth").c_str(), nullptr);
        s.view.elevation = std::strtod(argument(line, "elevation").c_str(), nullptr);
        s.view.scale = std::strtod(argument(line, "scale").c_str(), nullptr);
        int nu = std::atoi(argument(line, "grid").c_str());
        for (surfrender::surface &f : s.surfaces)
            f.nu = f.nv = nu;
        pngimage png = readpng(r.here.file(file));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.index, rendered(s, r).pixels);
        saved.push_back(s);
    }
    ASSERT_EQ(saved.size(), 2u);
    // The first: the view at the first 's'; the second: one Left later, no help text.
    EXPECT_EQ(saved[0].view.azimuth, r.start.scene.view.azimuth + 0.125 + 3.0 / 256);
    EXPECT_EQ(saved[0].view.elevation, r.start.scene.view.elevation + 0.0625 + 5.0 / 256);
    EXPECT_EQ(saved[0].view.scale, 25);
    EXPECT_EQ(saved[0].surfaces[0].nu, 90);
    EXPECT_EQ(saved[1].view.azimuth, saved[0].view.azimuth - 0.0625);
    EXPECT_EQ(entries(r.here.path), (std::vector<std::string>{"tubedome-1.png", "tubedome-2.png"}));
    EXPECT_TRUE(entries(r.scratch.path).empty());
}

TEST(viewer, helpisdrawnoverthepictureuntilthenextkey)
{
    viewerrun r;
    scriptwindow w;
    w.then(keyevent('h'), [](const scriptwindow &x) { return x.pictures.size() >= 2; });
    w.then(keyevent('x'), [](const scriptwindow &x) { return x.pictures.size() >= 3; });
    w.then(keyevent('q'), [](const scriptwindow &x) { return x.pictures.size() >= 4; });
    ASSERT_EQ(r.run(w), 0);
    ASSERT_EQ(w.pictures.size(), 4u);
    surfrender::image plain = rendered(r.start.scene, r), help = plain;
    drawhelp(help);
    EXPECT_NE(help.pixels, plain.pixels);
    EXPECT_EQ(w.pictures[1].pixels, plain.pixels);
    EXPECT_EQ(w.pictures[2].pixels, help.pixels);
    EXPECT_EQ(w.pictures[3].pixels, plain.pixels);
    // The help's longest line fits the box and a 640 x 480 picture.
    for (const std::string &line : helplines())
        EXPECT_LE(line.size() * 8 + 20, 640u) << line;
}

TEST(viewer, akeyduringalongrendercancelsitforthenewestview)
{
    viewerrun r(1200);  // about three million patches: seconds to draw
    scriptwindow w;
    // Once the slow render shows its progress, turn and coarsen: the slow
    // one is cancelled, and the next picture is the newest view.
    auto slow = [](const scriptwindow &x) { return titled(x, "%"); };
    w.then(keyevent(0, codeleft), slow);
    for (int n = 0; n < 5; ++n)
        w.then(keyevent('['));
    w.then(keyevent('q'), [](const scriptwindow &x) { return x.pictures.size() >= 2; });
    ASSERT_EQ(r.run(w), 0);
    ASSERT_EQ(w.pictures.size(), 2u);  // the background, then the newest view only
    surfrender::scene newest = r.start.scene;
    newest.view.azimuth = newest.view.azimuth - 0.0625;
    for (surfrender::surface &f : newest.surfaces)
        f.nu = f.nv = 1200 / 32;
    EXPECT_EQ(w.pictures[1].pixels, rendered(newest, r).pixels);
    EXPECT_TRUE(entries(r.scratch.path).empty()) << "the cancelled render left its scratch file";
    EXPECT_EQ(viewerrun::text(r.err), "");
}

TEST(viewer, closingduringalongrendersavesnothingandleavesnothing)
{
    viewerrun r(2000);
    scriptwindow w;
    w.then(closeevent(), [](const scriptwindow &x) { return titled(x, "%"); });
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(r.run(w), 0);
    EXPECT_TRUE(w.closed);
    EXPECT_TRUE(entries(r.scratch.path).empty());
    EXPECT_TRUE(entries(r.here.path).empty());
    std::printf("closed %.1f ms after the loop started, the loop ended %.1f ms later\n",
                std::chrono::duration<double, std::milli>(w.closedat - before).count(),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                          w.closedat)
                    .count());
}

TEST(viewer, afloodofeventscostsonepictureperpass)
{
    viewerrun r;
    scriptwindow w;
    // A held key, a long drag, a spun wheel, help toggled: thousands of
    // events queued at once, then q.
    surfrender::scene expected = r.start.scene;
    for (int n = 0; n < 1000; ++n) {
        w.then(keyevent(0, n % 3 ? coderight : codeleft));
        w.then(dragevent(n % 2 ? 1 : -1, 0));
        w.then(wheelevent(n % 2 ? 1 : -1));
        w.then(keyevent('h'));
    }
    w.then(keyevent('x'));  // takes the help away
    // 1000 Rights and Lefts with two Rights in three; drags cancel out;
    // each wheel pair is 16 then 20 again.
    for (int n = 0; n < 1000; ++n) {
        expected.view.azimuth = expected.view.azimuth + (n % 3 ? 0.0625 : -0.0625);
        expected.view.azimuth = expected.view.azimuth + (n % 2 ? 1.0 : -1.0) / 256;
    }
    const surfrender::image last = rendered(expected, r);
    w.then(keyevent('q'), [&last](const scriptwindow &x) {
        return !x.pictures.empty() && x.pictures.back().pixels == last.pixels;
    });
    ASSERT_EQ(r.run(w), 0);
    EXPECT_LT(w.pictures.size(), 200u) << "a picture for each event";
    EXPECT_TRUE(entries(r.scratch.path).empty());
}

TEST(viewer, afailedrenderissaidonceandendsthesession)
{
    viewerrun r;
    r.start.options.scratchdir = r.scratch.file("missing");
    // No room for the records in memory: the render needs its scratch file.
    r.start.options.records = surfrender::keptrecords(0);
    scriptwindow w;
    EXPECT_EQ(r.run(w), 1);
    EXPECT_TRUE(w.closed);
    std::string err = viewerrun::text(r.err);
    EXPECT_EQ(err.rfind("surfrender: cannot create a scratch file in \"", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(viewer, asavethatfailssayswhyandthesessiongoeson)
{
    viewerrun r;
    scriptwindow w;
    w.then(keyevent('s'), [](const scriptwindow &x) { return x.pictures.size() >= 2; });
    w.then(keyevent(0, coderight));
    w.then(keyevent('q'), [](const scriptwindow &x) { return x.pictures.size() >= 3; });
    r.start.stem = "gone/tubedome";  // a folder that is not there, even for root
    EXPECT_EQ(r.run(w), 1);
    std::string err = viewerrun::text(r.err);
    EXPECT_NE(err.find("surfrender: cannot save the picture as \"gone/tubedome-1.png\": "),
              std::string::npos)
        << err;
    EXPECT_EQ(viewerrun::text(r.out), "");
    EXPECT_EQ(w.pictures.size(), 3u);
}

TEST(viewer, fitisfoundbytherenderthreadfortheviewatitskey)
{
    viewerrun r;
    scriptwindow w;
    // f, then a zoom and a turn before the fit can have come back.
    for (windowevent e : {keyevent('f'), keyevent('+'), keyevent(0, codeleft), keyevent('s')})
        w.then(e);
    w.then(keyevent('q'), [](const scriptwindow &x) {
        return x.titles.size() >= 2 && !titled(x, "fitting");
    });
    ASSERT_EQ(r.run(w), 0);
    std::string line = viewerrun::text(r.out);
    surfrender::scene atf = r.start.scene;
    double fitted = surfrender::fitscale(atf) * 1.25;
    EXPECT_EQ(std::strtod(argument(line, "scale").c_str(), nullptr), fitted) << line;
    EXPECT_EQ(std::strtod(argument(line, "azimuth").c_str(), nullptr),
              atf.view.azimuth - 0.0625)
        << line;
    EXPECT_NE(w.titles.back().find("scale " + std::to_string(int(fitted))), std::string::npos)
        << w.titles.back();
}

// Standard output that takes nothing (a full disk): the picture is saved,
// the line that names it is lost, and the session says so and ends with 1.
TEST(viewer, asavewhoselinecannotbeprintedsayswhy)
{
    viewerrun r;
    std::fclose(r.out);
    r.out = std::fopen("/dev/full", "w");
    ASSERT_NE(r.out, nullptr);
    scriptwindow w;
    w.then(keyevent('s'), [](const scriptwindow &x) { return x.pictures.size() >= 2; });
    w.then(keyevent('q'));
    EXPECT_EQ(r.run(w), 1);
    std::string err = viewerrun::text(r.err);
    EXPECT_EQ(err, "surfrender: saved tubedome-1.png, but its line could not be written to "
                   "standard output: No space left on device\n");
    EXPECT_EQ(entries(r.here.path), std::vector<std::string>{"tubedome-1.png"});
}

// Surfaces with grids of their own, doubled by ']': no command line gives
// each its grid, so the picture is saved with its name alone and a word on
// standard error, and the viewer still ends with 0.
TEST(viewer, savewithoutacommandstillendswell)
{
    viewerrun r(20);
    r.start.scene.surfaces[1].nu = 12;
    r.start.original = r.start.scene;
    scriptwindow w;
    w.then(keyevent(']'));
    w.then(keyevent('s'), [](const scriptwindow &x) { return x.pictures.size() >= 2; });
    const std::string saved = r.here.file("tubedome-1.png");
    w.then(keyevent('q'), [&saved](const scriptwindow &) { return fileexists(saved); });
    EXPECT_EQ(r.run(w), 0);
    EXPECT_EQ(viewerrun::text(r.out), "tubedome-1.png\n");
    EXPECT_EQ(viewerrun::text(r.err),
              "surfrender: saved tubedome-1.png; no command line gives each surface the grid it "
              "was drawn with, so none is printed\n");
    EXPECT_EQ(entries(r.here.path), std::vector<std::string>{"tubedome-1.png"});
    // The window's title ends by saying where the keys are told.
    ASSERT_FALSE(w.titles.empty());
    EXPECT_EQ(w.titles.back(), "tubedome.toml: painter, azimuth -0.5, elevation -0.4, scale 20, "
                               "grids 40 x 40, 24 x 40  (h: keys)");
}

// 't' makes a turntable GIF of the view on screen beside the scene file,
// its progress in a footer, the window answering meanwhile; the line it
// prints is the command that makes the same GIF.
TEST(viewer, turntablekeysavesagifofthisviewbesidethescene)
{
    viewerrun r(12);
    ASSERT_EQ(::mkdir(r.here.file("scenes").c_str(), 0777), 0);
    scriptwindow w;
    // The footer's grey line along the top of its bar.
    auto footed = [](const surfrender::image &p) {
        int y = p.height - 19;
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) != 7)
                return false;
        return true;
    };
    w.then(keyevent(0, coderight), [](const scriptwindow &x) { return x.pictures.size() >= 2; });
    w.then(keyevent('t'), [](const scriptwindow &x) { return x.pictures.size() >= 3; });
    w.then(keyevent('q'), [&](const scriptwindow &x) {
        bool seen = false;
        for (size_t k = 3; k < x.pictures.size(); ++k)
            seen = seen || footed(x.pictures[k]);
        return seen && !footed(x.pictures.back());
    });
    ASSERT_EQ(r.run(w), 0);
    EXPECT_EQ(viewerrun::text(r.err), "");
    const std::string file = "scenes/tubedome-turn-1.gif";
    std::string line = viewerrun::text(r.out);
    EXPECT_EQ(line, file + ": surfrender scenes/tubedome.toml --azimuth=" +
                        argument(line, "azimuth") + " --elevation=" + argument(line, "elevation") +
                        " --scale=" + argument(line, "scale") + " --grid=12,12 -o " + file +
                        " --frames 72 --turntable\n");
    gifmovie m = readgif(r.here.file(file));
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.frames.size(), 72u);
    surfrender::scene s = r.start.scene;
    s.view.azimuth += turnstep;
    for (int k : {0, 18}) {
        SCOPED_TRACE(k);
        surfrender::scene f = s;
        f.view.azimuth = s.view.azimuth + 2 * 3.141592653589793 * k / 72;
        EXPECT_EQ(m.frames[size_t(k)], rendered(f, r).pixels);
    }
    EXPECT_EQ(entries(r.here.file("scenes")), std::vector<std::string>{"tubedome-turn-1.gif"});
    EXPECT_TRUE(entries(r.scratch.path).empty());
}

// Quitting while a turntable is made stops it at once and leaves nothing of
// it; the session still ends well.
TEST(viewer, quitstopsaturntableandleavesnothing)
{
    viewerrun r(400);
    ASSERT_EQ(::mkdir(r.here.file("scenes").c_str(), 0777), 0);
    scriptwindow w;
    // How long the quit takes is weighed against how long the first view
    // took on the same machine at the same time, not against a fixed time:
    // a sanitizer build on a busy machine is many times slower throughout.
    // A turntable left running would draw its 72 frames, each as big as
    // that view, before the session could end.
    using clock = std::chrono::steady_clock;
    clock::time_point began, turned, quit;
    w.then(keyevent('t'), [&turned](const scriptwindow &x) {
        turned = clock::now();
        return x.pictures.size() >= 2;
    });
    w.then(keyevent('q'), [&quit](const scriptwindow &x) {
        quit = clock::now();
        return x.pictures.size() >= 3;
    });
    began = clock::now();
    ASSERT_EQ(r.run(w), 0);
    const auto ended = clock::now();
    std::printf("first view %.1f ms, ended %.1f ms after the quit\n",
                std::chrono::duration<double, std::milli>(turned - began).count(),
                std::chrono::duration<double, std::milli>(ended - quit).count());
    EXPECT_LT(ended - quit, 10 * (turned - began));
    EXPECT_EQ(viewerrun::text(r.err),
              "surfrender: the turntable scenes/tubedome-turn-1.gif was stopped unfinished by "
              "the quit\n");
    EXPECT_EQ(viewerrun::text(r.out), "");
    EXPECT_TRUE(entries(r.here.file("scenes")).empty());
    EXPECT_TRUE(entries(r.scratch.path).empty());
}

// A resize draws the picture at the window's size: the angles kept, a fixed
// scale kept, a fitted one (the start's or 'f''s, with the zooms since)
// found again; sizes past the scene's limits are held to them.
TEST(viewer, resizedrawsatthewindowssizeandrefitsafittedscale)
{
    surfrender::scene start = asscene(tubedome);
    struct resizecase {
        const char *name;
        bool startfitted;
        std::vector<windowkeypress> keys;  // before the resize
        int width, height;                 // asked
        int drawnw, drawnh;                // the picture's size then
        bool refits;
        std::vector<bool> zooms;  // applied to the new fit
    };
    const resizecase cases[] = {
        {"fixed scale", false, {}, 800, 600, 800, 600, false, {}},
        {"fixed scale, zoomed", false, {{'+', 0}}, 800, 600, 800, 600, false, {}},
        {"fitted at the start", true, {}, 300, 200, 300, 200, true, {}},
        {"fitted, zoomed since", true, {{'+', 0}, {'+', 0}, {'-', 0}}, 1000, 700, 1000, 700,
         true, {true, true, false}},
        {"fixed, then f, then zoomed", false, {{'f', 0}, {'-', 0}}, 700, 700, 700, 700, true,
         {false}},
        {"fitted, then r", true, {{'+', 0}, {'r', 0}}, 900, 500, 900, 500, true, {}},
        {"the same size", true, {}, 640, 480, 640, 480, false, {}},
        {"held to the limits", false, {}, 0, surfrender::maxsize + 5, 1, surfrender::maxsize,
         false, {}},
    };
    for (const resizecase &c : cases) {
        SCOPED_TRACE(c.name);
        viewstate st = startstate(start, false, c.startfitted);
        for (const windowkeypress &k : c.keys)
            applykey(st, start, k.ch, k.code);
        if (st.fitting)  // the fit of 'f' came back before the resize
            applyfit(st, st.fitid, 16);
        const uint64_t before = st.version, fitid = st.fitid;
        const double scale = st.scene.view.scale;
        applyresize(st, c.width, c.height);
        EXPECT_EQ(st.scene.view.width, c.drawnw);
        EXPECT_EQ(st.scene.view.height, c.drawnh);
        EXPECT_EQ(st.version > before, c.drawnw != 640 || c.drawnh != 480);
        EXPECT_EQ(st.scene.view.azimuth, start.view.azimuth);
        EXPECT_EQ(st.fitting, c.refits);
        if (c.refits) {
            EXPECT_GT(st.fitid, fitid);
            EXPECT_EQ(st.fitscene.view.width, c.drawnw);
            EXPECT_EQ(st.fitscene.view.height, c.drawnh);
            EXPECT_EQ(st.zooms, c.zooms);
            applyfit(st, st.fitid, 10);
            EXPECT_EQ(st.scene.view.scale, zoomed(10, c.zooms));
        } else {
            EXPECT_EQ(st.scene.view.scale, scale);
        }
    }

    // 'r' keeps the window's size; a fitted start is fitted again at it.
    viewstate st = startstate(start, false, true);
    applyresize(st, 500, 400);
    applyfit(st, st.fitid, 12);
    applykey(st, start, 0, coderight);
    applykey(st, start, 'r', 0);
    EXPECT_EQ(st.scene.view.azimuth, start.view.azimuth);
    EXPECT_EQ(st.scene.view.width, 500);
    EXPECT_EQ(st.scene.view.height, 400);
    EXPECT_TRUE(st.fitting);
    st = startstate(start);
    applyresize(st, 500, 400);
    applykey(st, start, '+', 0);
    applykey(st, start, 'r', 0);
    EXPECT_EQ(st.scene.view.scale, start.view.scale);
    EXPECT_EQ(st.scene.view.width, 500);
    EXPECT_FALSE(st.fitting);

    // The saved command names the size drawn in place of the one typed.
    surfrender::scene drawn = start;
    drawn.view.width = 500;
    drawn.view.height = 400;
    std::string c = drawcommand("s.toml", {"--size", "640x480", "--set", "r=5"}, drawn, start,
                                "s-1.png");
    EXPECT_EQ(c.find("640x480"), std::string::npos) << c;
    EXPECT_NE(c.find(" --set r=5 "), std::string::npos) << c;
    EXPECT_EQ(argument(c, "size"), "500x400") << c;
    c = drawcommand("s.toml", {"--size", "640x480"}, start, start, "s-1.png");
    EXPECT_NE(c.find(" --size 640x480 "), std::string::npos) << c;
}

windowevent resizeevent(int width, int height) { return {windowresized, {0, 0}, width, height}; }

// A storm of resizes is drawn once, at the last size, with the scale fitted
// to it; 's' saves that picture with a command that draws it byte for byte.
TEST(viewer, astormofresizesisdrawnonceatthelastsize)
{
    viewerrun r;
    r.start.scene.view.scale = surfrender::fitscale(r.start.scene);
    r.start.original = r.start.scene;
    r.start.fitscale = true;
    scriptwindow w;
    w.then(keyevent('+'), [](const scriptwindow &x) { return x.pictures.size() >= 2; });
    for (int n = 0; n < 300; ++n)
        w.then(resizeevent(640 + n * 7 % 600, 480 + n * 13 % 400));
    w.then(resizeevent(720, 400));
    w.then(keyevent('s'));
    auto sized = [](const scriptwindow &x) {
        return !x.pictures.empty() && x.pictures.back().width == 720;
    };
    w.then(keyevent('q'), sized);
    ASSERT_EQ(r.run(w), 0);
    EXPECT_EQ(viewerrun::text(r.err), "");
    // The background, the start, then the last size: no picture of the zoom
    // or of a size on the way (a render of one may have started, and given
    // way).
    ASSERT_EQ(w.pictures.size(), 3u);
    surfrender::scene last = r.start.scene;
    last.view.width = 720;
    last.view.height = 400;
    last.view.scale = surfrender::fitscale(last) * 1.25;
    EXPECT_EQ(w.pictures[2].pixels, rendered(last, r).pixels);
    std::string line = viewerrun::text(r.out);
    EXPECT_EQ(argument(line, "size"), "720x400") << line;
    EXPECT_EQ(std::strtod(argument(line, "scale").c_str(), nullptr), last.view.scale) << line;
    pngimage png = readpng(r.here.file("tubedome-1.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 720);
    EXPECT_EQ(png.index, w.pictures[2].pixels);
    EXPECT_TRUE(entries(r.scratch.path).empty());
}

// A resize during a long render gives it up for the new size.
TEST(viewer, aresizeduringalongrendersupersedesit)
{
    viewerrun r(1200);
    scriptwindow w;
    w.then(resizeevent(400, 300), [](const scriptwindow &x) { return titled(x, "%"); });
    w.then(keyevent('['));
    for (int n = 0; n < 4; ++n)
        w.then(keyevent('['));
    w.then(keyevent('q'), [](const scriptwindow &x) { return x.pictures.size() >= 2; });
    ASSERT_EQ(r.run(w), 0);
    ASSERT_EQ(w.pictures.size(), 2u);  // the background, then the newest view only
    surfrender::scene newest = r.start.scene;
    newest.view.width = 400;
    newest.view.height = 300;
    for (surfrender::surface &f : newest.surfaces)
        f.nu = f.nv = 1200 / 32;
    EXPECT_EQ(w.pictures[1].pixels, rendered(newest, r).pixels);
    EXPECT_TRUE(entries(r.scratch.path).empty());
    EXPECT_EQ(viewerrun::text(r.err), "");
}
