// The viewer's event loop (see viewer.h).
//
// One pass of the loop: take the finished pictures, save what 's' asked
// for, show the newest whole picture (with the help over it when asked),
// ask the render thread for the newest view if it changed, set the title,
// then wait for events and apply every queued one before drawing again: a
// held key or a storm of events costs one render per pass, not one each.
#include "viewer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>

#include <signal.h>

#include "paths.h"
#include "renderworker.h"
#include "turntable.h"
#include "viewstate.h"

namespace {

using clock = std::chrono::steady_clock;

// Events applied before the loop looks at its pictures again.
constexpr int batch = 256;
// A render running this long shows its progress in the title.
constexpr auto slow = std::chrono::milliseconds(500);
// How often the title's progress moves while a render runs.
constexpr int tick = 100;

renderrequest requestof(const viewstate &st)
{
    renderrequest r;
    r.version = st.version;
    r.scene = st.scene;
    r.fit = st.fitting;
    r.fitid = st.fitid;
    if (st.fitting) {
        r.fitscene = st.fitscene;
        r.zooms = st.zooms;
    }
    return r;
}

std::string progresstext(const renderworker &w)
{
    static const char *const doing[] = {"cutting into patches", "sorting by depth", "painting"};
    return std::string(" - ") + doing[int(w.phase())] + " " + std::to_string(int(w.done() * 100)) +
           "%";
}

std::string filename(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct session {
    viewwindow &window;
    const viewerstart &start;
    std::FILE *out, *err;
    viewstate st;
    std::string name;
    surfrender::image shown;  // the newest whole picture
    surfrender::scene shownscene;
    uint64_t shownversion = 0;
    uint64_t asked = 0;  // the version last asked of the render thread
    clock::time_point askedat;
    std::deque<renderrequest> saves;  // views to save, oldest first
    std::string lasterror;
    bool failed = false, firstfailed = false;
    uint64_t failedversion = 0;  // the view whose render failed last
    bool redraw = true;  // the window's picture is not shown's (help on or off)
    bool helpshown = false;
    std::string titleshown;
    std::unique_ptr<turntablejob> turning;  // 't' under way
    std::string footershown;

    session(viewwindow &w, const viewerstart &s, std::FILE *o, std::FILE *e)
        : window(w), start(s), out(o), err(e), st(startstate(s.scene, s.degrees, s.fitscale)),
          name(filename(s.scenepath))
    {
        shown.width = s.scene.view.width;
        shown.height = s.scene.view.height;
        shown.pixels.assign(size_t(shown.width) * size_t(shown.height),
                            uint8_t(s.scene.background & 15));
    }

    void complain(const std::string &why)
    {
        failed = true;
        if (why == lasterror)
            return;  // a held key would repeat it for every view
        lasterror = why;
        std::fprintf(err, "surfrender: %s\n", why.c_str());
        std::fflush(err);
    }

    void apply(const windowevent &e)
    {
        switch (e.kind) {
        case windowkey: {
            bool saving = st.save;
            applykey(st, start.original, e.key.ch, e.key.code);
            if (st.save && !saving) {  // 's': this view, whatever comes next
                saves.push_back(requestof(st));
                st.save = false;
            }
            if (st.turntable) {
                st.turntable = false;
                turn();
            }
            break;
        }
        case windowdrag: applydrag(st, e.dx, e.dy); break;
        case windowwheel: applywheel(st, e.dy); break;
        // Drawn again at the window's size; a burst of them is applied
        // whole before the next render is asked for, so only the last
        // size is drawn.
        case windowresized: applyresize(st, e.dx, e.dy); break;
        case windowclosed: st.quit = true; break;
        default: break;
        }
    }

    // The line of a file saved: its name and the command that makes it
    // again, or its name alone (command empty) and why no command can.
    void announce(const std::string &file, const std::string &command)
    {
        if (command.empty()) {
            // Saved all the same; only its command cannot be written,
            // which is worth a word, not a failure.
            std::fprintf(out, "%s\n", file.c_str());
            std::fprintf(err,
                         "surfrender: saved %s; no command line gives each surface the "
                         "grid it was drawn with, so none is printed\n",
                         file.c_str());
            std::fflush(err);
        } else {
            std::fprintf(out, "%s: %s\n", file.c_str(), command.c_str());
        }
        if (std::fflush(out) != 0 || std::ferror(out)) {
            complain("saved " + file + ", but its line could not be written to standard "
                     "output: " + std::strerror(errno));
            std::clearerr(out);
        }
    }

    void save(const surfrender::image &picture, const surfrender::scene &drawn)
    {
        try {
            std::string file = savenumbered(picture, ".", start.stem);
            announce(file, drawcommand(start.scenepath, start.kept, drawn, start.scene, file,
                                       start.degrees, start.fitcentre));
        } catch (const std::exception &e) {
            complain(e.what());
        }
    }

    // 't': the turntable of this view beside the scene file, one at a time
    // (a 't' while one is made is let go: the footer says it is under way).
    void turn()
    {
        if (turning)
            return;
        try {
            // A GIF holds the 16 colours; a full-colour scene turns in a WebP.
            const bool full = st.scene.colours == surfrender::colours::full;
            std::string path = takenumbered(folderpath(start.scenepath), start.stem + "-turn",
                                            full ? ".webp" : ".gif", "the turntable");
            viewwindow *w = &window;
            turning = std::make_unique<turntablejob>(st.scene, path, start.options,
                                                     [w] { w->wake(); });
        } catch (const std::exception &e) {
            complain(e.what());
        }
    }

    // A turntable done: its line as a save's, the command with it.
    void turned()
    {
        if (!turning || !turning->finished())
            return;
        std::string why = turning->error();
        if (turning->cancelled()) {
            // Stopped by the quit: a whole turn can take long, and a quit is
            // meant at once. Nothing of it is left.
            std::fprintf(err, "surfrender: the turntable %s was stopped unfinished by the quit\n",
                         turning->path().c_str());
        } else if (!why.empty()) {
            complain(why);
        } else {
            const std::string &file = turning->path();
            std::string command =
                drawcommand(start.scenepath, start.kept, turning->scene(), start.scene, file,
                            start.degrees, start.fitcentre);
            if (!command.empty())
                command += " --frames " + std::to_string(turntableframes) + " --turntable";
            announce(file, command);
        }
        turning.reset();
    }

    void collect(renderworker &worker)
    {
        turned();
        for (renderresult &r : worker.take()) {
            if (r.fitted)
                applyfit(st, r.fitid, r.fitscale);
            if (!r.error.empty()) {
                complain(r.error);
                if (shownversion == 0)
                    firstfailed = true;
                failedversion = r.version;
                if (!saves.empty() && saves.front().version == r.version)
                    saves.pop_front();  // said why; this view cannot be had
            }
            if (!r.drawn)
                continue;
            while (!saves.empty() && saves.front().version == r.version) {
                save(r.picture, r.scene);
                saves.pop_front();
            }
            if (r.version == asked) {
                shown = std::move(r.picture);
                shownscene = std::move(r.scene);
                shownversion = r.version;
                redraw = true;
            }
        }
        // Saves of the view on screen need no render.
        while (!saves.empty() && saves.front().version == shownversion) {
            save(shown, shownscene);
            saves.pop_front();
        }
    }

    void ask(renderworker &worker)
    {
        // A view waiting to be saved is drawn first, uncancelled.
        const renderrequest *want = nullptr;
        renderrequest newest;
        if (!saves.empty()) {
            want = &saves.front();
        } else if (st.version != shownversion) {
            newest = requestof(st);
            want = &newest;
        }
        if (!want || want->version == asked)
            return;
        asked = want->version;
        askedat = clock::now();
        worker.request(*want);
    }

    void present(renderworker &worker)
    {
        if (st.help != helpshown)
            redraw = true;
        std::string footer;
        if (turning)
            footer = "turntable: frame " + std::to_string(turning->framesdone()) + " of " +
                     std::to_string(turntableframes) + " into " + turning->path();
        if (footer != footershown)
            redraw = true;
        if (redraw) {
            if (st.help || !footer.empty()) {
                surfrender::image over = shown;
                if (st.help)
                    drawhelp(over);
                if (!footer.empty())
                    drawfooter(over, footer);
                window.show(over);
            } else {
                window.show(shown);
            }
            helpshown = st.help;
            footershown = footer;
            redraw = false;
        }
        std::string t = titletext(name, st);
        if (worker.busy() && clock::now() - askedat >= slow)
            t += progresstext(worker);
        else if (failedversion == st.version)
            t += " - not drawn";
        t += keyshint;
        if (t != titleshown) {
            window.title(t);
            titleshown = t;
        }
    }
};

}  // namespace

int viewerloop(viewwindow &window, const viewerstart &start, std::FILE *out, std::FILE *err)
{
    session s(window, start, out, err);
    {
        renderworker worker(start.options, [&window] { window.wake(); });
        for (;;) {
            s.collect(worker);
            if (s.firstfailed) {
                window.close();
                return 1;
            }
            if (s.st.quit)
                break;
            s.ask(worker);
            s.present(worker);
            windowevent e = window.wait(worker.busy() || s.turning ? tick : -1);
            s.apply(e);
            for (int n = 1; n < batch && e.kind != windownone && !s.st.quit; ++n) {
                e = window.wait(0);
                s.apply(e);
            }
        }
        // Quit: the window goes at once; views 's' asked for are still
        // saved, then the render thread is stopped and joined.
        window.close();
        if (s.turning) {
            s.turning->cancel();
            s.turned();
        }
        while (!s.saves.empty()) {  // each ends drawn and saved, or failed and said why
            s.ask(worker);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            s.collect(worker);
        }
    }
    return s.failed ? 1 : 0;
}

namespace {

// Ctrl-C in the terminal, or the session ending: the signal's number. The
// viewer then ends as if its window were closed, so that the render under
// way is cancelled and its scratch file removed.
std::atomic<int> stopsignal{0};  // lock-free, so a signal handler may set it

void onsignal(int signo) { stopsignal = signo; }

// While the viewer runs, these signals stop it instead of killing it; one
// that was ignored when it started (nohup's SIGHUP) stays ignored.
struct stopsignals {
    static constexpr int which[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction before[3];
    bool taken[3] = {false, false, false};
    stopsignals()
    {
        stopsignal = 0;
        struct sigaction a = {};
        a.sa_handler = onsignal;
        sigemptyset(&a.sa_mask);
        for (int n = 0; n < 3; ++n)
            taken[n] = sigaction(which[n], nullptr, &before[n]) == 0 &&
                       before[n].sa_handler != SIG_IGN &&
                       sigaction(which[n], &a, nullptr) == 0;
    }
    ~stopsignals()
    {
        for (int n = 0; n < 3; ++n)
            if (taken[n])
                sigaction(which[n], &before[n], nullptr);
    }
};

// The screen layer's window. Only the loop's thread calls it: the render
// thread's wake only sets a flag, which the wait looks at between short
// slices while a render runs (a window system's wake-up sent from a second
// thread can reach the server after the window is gone, and the display
// library then ends the process).
class screenwindow : public viewwindow {
public:
    void show(const surfrender::image &p) override
    {
        if (open && p.channels == 1)
            windowshow(p.pixels.data(), p.width, p.height);
        else if (open)
            windowshowrgb(p.pixels.data(), p.width, p.height, p.channels);
    }
    void title(const std::string &t) override
    {
        if (open)
            windowsettitle(t.c_str());
    }
    windowevent wait(int timeoutms) override
    {
        // Waiting for a key: a quarter of a second at a time, for a signal
        // that lands on another thread. While a render runs: a few
        // milliseconds at a time, for its picture.
        const int slice = timeoutms < 0 ? 250 : 4;
        auto until = clock::now() + std::chrono::milliseconds(timeoutms);
        for (;;) {
            if (!open || stopsignal)
                return {windowclosed, {0, 0}, 0, 0};
            if (woken.exchange(false))
                return {windowwoken, {0, 0}, 0, 0};
            int left = timeoutms < 0 ? slice
                                     : int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               until - clock::now())
                                               .count());
            windowevent e = windowwait(left < 0 ? 0 : left < slice ? left : slice);
            if (e.kind != windownone || (timeoutms >= 0 && clock::now() >= until))
                return e;
        }
    }
    void wake() override { woken = true; }
    void close() override
    {
        if (open)
            windowclose();
        open = false;
    }
    bool open = false;

private:
    std::atomic<bool> woken{false};
};

}  // namespace

int runviewer(const viewerstart &start)
{
    screenwindow window;
    viewstate st = startstate(start.scene, start.degrees);
    std::string t = titletext(filename(start.scenepath), st);
    if (!windowopenviewer(t.c_str(), start.scene.view.width, start.scene.view.height))
        return -1;
    window.open = true;
    int status;
    {
        stopsignals catching;
        status = viewerloop(window, start, stdout, stderr);
    }
    window.close();
    // Stopped by a signal: the status a shell expects of one.
    return stopsignal ? 128 + stopsignal : status;
}
