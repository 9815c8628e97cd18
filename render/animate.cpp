// Animations over the scene interface: the scene of each frame, frames drawn
// side by side and handed on in order, and the writers of frames.
#include "surfrender/surfrender.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "deliver.h"
#include "gifout.h"
#include "webpout.h"

namespace surfrender {

namespace {

constexpr double pi = 3.141592653589793;

bool viewvalue(const std::string &name)
{
    return name == "azimuth" || name == "elevation" || name == "scale";
}

int threadsof(const options &o) { return o.threads < 1 ? 1 : o.threads; }

// Runs body(k) for k from first to last - 1 on up to threads threads, each
// taking the next k; the first exception stops the others from taking more
// and goes on to the caller once all have stopped.
template <class body>
void eachframe(int first, int last, int threads, body &&run)
{
    std::atomic<int> next{first};
    std::atomic<bool> stop{false};
    std::exception_ptr thrown;
    std::mutex guard;
    auto work = [&] {
        for (int k; !stop && (k = next++) < last;) {
            try {
                run(k);
            } catch (...) {
                std::lock_guard<std::mutex> hold(guard);
                if (!thrown)
                    thrown = std::current_exception();
                stop = true;
            }
        }
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads && t < last - first; ++t)
        others.emplace_back(work);
    work();
    for (std::thread &t : others)
        t.join();
    if (thrown)
        std::rethrow_exception(thrown);
}

bool viewonly(const animation &a)
{
    for (const sweep &w : a.sweeps)
        if (!viewvalue(w.name))
            return false;
    return true;
}

// One call of a coordinate function and what it gave.
struct call {
    double u, v, value;
};
using calllog = std::vector<call>;

// The most calls kept of a scene (24 bytes each): about 40 000 cells.
constexpr size_t mostcalls = size_t(1) << 20;

// Frames that differ only in their view ask each surface's functions for the
// same values in the same order: a walk of the grid on one thread does not
// depend on the view. So the calls of one walk are kept, surface by surface
// and coordinate by coordinate, and each frame is given them back instead
// of evaluating the functions again.
std::vector<std::array<std::shared_ptr<const calllog>, 3>> recordcalls(const scene &s)
{
    scene rec = s;
    std::vector<std::array<std::shared_ptr<calllog>, 3>> logs(s.surfaces.size());
    auto kept = std::make_shared<size_t>(0);
    for (size_t k = 0; k < rec.surfaces.size(); ++k) {
        surface &f = rec.surfaces[k];
        coordfn *fn[3] = {&f.x, &f.y, &f.z};
        for (int c = 0; c < 3; ++c) {
            auto log = std::make_shared<calllog>();
            logs[k][size_t(c)] = log;
            coordfn given = *fn[c];
            *fn[c] = [given, log, kept](double u, double v) {
                double value = given(u, v);
                if (*kept < mostcalls) {  // past it, the frames evaluate for themselves
                    log->push_back({u, v, value});
                    ++*kept;
                }
                return value;
            };
        }
    }
    survey(rec);  // one walk of every grid, serial, as a frame's on one thread
    std::vector<std::array<std::shared_ptr<const calllog>, 3>> out(logs.size());
    for (size_t k = 0; k < logs.size(); ++k)
        for (size_t c = 0; c < 3; ++c)
            out[k][c] = logs[k][c];
    return out;
}

bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// given, answered from log while it is asked what log holds, in that order:
// a call with other parameters (or past the end) is evaluated, so the
// value is the function's whatever the order. Each frame needs its own.
coordfn replay(const coordfn &given, const std::shared_ptr<const calllog> &log)
{
    auto next = std::make_shared<size_t>(0);
    return [given, log, next](double u, double v) {
        size_t &k = *next;
        if (k < log->size()) {
            const call &c = (*log)[k];
            if (samebits(c.u, u) && samebits(c.v, v)) {
                ++k;
                return c.value;
            }
        }
        return given(u, v);
    };
}

}  // namespace

double sweepvalue(const sweep &w, int k, int frames)
{
    if (frames < 2)
        return w.from;
    return w.from + (w.to - w.from) * k / (frames - 1);
}

void validate(const animation &a)
{
    if (a.frames < 1 || a.frames > maxframes)
        throw error("an animation has 1 to " + std::to_string(maxframes) + " frames, not " +
                    std::to_string(a.frames));
    if (!(a.fps > 0 && a.fps <= 100))
        throw error("an animation's frames a second must be above 0 and at most 100");
    for (size_t k = 0; k < a.sweeps.size(); ++k) {
        const sweep &w = a.sweeps[k];
        if (w.name.empty())
            throw error("a sweep needs the name of what it sweeps");
        for (size_t j = 0; j < k; ++j)
            if (a.sweeps[j].name == w.name)
                throw error("\"" + w.name + "\" is swept twice");
        if (!std::isfinite(w.from) || !std::isfinite(w.to))
            throw error("the sweep of \"" + w.name + "\" must go between finite values");
        if (a.turntable && w.name == "azimuth")
            throw error("a turntable turns the azimuth itself: it cannot be swept as well");
        if (!viewvalue(w.name) && !a.parameters)
            throw error("\"" + w.name +
                        "\" is neither a view value (azimuth, elevation, scale) nor a "
                        "parameter of the scene");
    }
}

scene framescene(const scene &s, const animation &a, int k)
{
    validate(a);
    if (k < 0 || k >= a.frames)
        throw error("no frame " + std::to_string(k) + " in an animation of " +
                    std::to_string(a.frames) + " frames");
    std::vector<std::pair<std::string, double>> values;
    for (const sweep &w : a.sweeps)
        if (!viewvalue(w.name))
            values.emplace_back(w.name, sweepvalue(w, k, a.frames));
    scene f = values.empty() ? s : a.parameters(values);
    for (const sweep &w : a.sweeps) {
        double value = sweepvalue(w, k, a.frames);
        if (w.name == "azimuth")
            f.view.azimuth = value;
        else if (w.name == "elevation")
            f.view.elevation = value;
        else if (w.name == "scale")
            f.view.scale = value;
    }
    if (a.turntable)
        f.view.azimuth = f.view.azimuth + 2 * pi * k / a.frames;
    return f;
}

image renderframe(const scene &s, const animation &a, int k, const options &o)
{
    return render(framescene(s, a, k), o);
}

double fitscale(const scene &s, const animation &a, const options &o)
{
    return fitscale(s, a, o, 0);
}

double fitscale(const scene &s, const animation &a, const options &o, long long most)
{
    validate(a);
    std::vector<double> each(size_t(a.frames));
    eachframe(0, a.frames, threadsof(o),
              [&](int k) { each[size_t(k)] = fitscale(framescene(s, a, k), most); });
    double least = each[0];
    for (double one : each)
        least = one < least ? one : least;
    return least;
}

framesink::~framesink() = default;

void renderanimation(const scene &s, const animation &a, framesink &sink, const options &o,
                     int first, int last)
{
    validate(a);
    if (last < 0)
        last = a.frames;
    if (first < 0 || first >= last || last > a.frames)
        throw error("frames " + std::to_string(first) + " to " + std::to_string(last - 1) +
                    " are not among the " + std::to_string(a.frames) + " of the animation");
    const int count = last - first;
    const int threads = threadsof(o) < count ? threadsof(o) : count;
    // A frame drawn on one thread is fastest while there are frames enough
    // for every thread; the last few share theirs out.
    // A frame under way when the animation stops stops too.
    std::atomic<bool> halt{false};
    options each = o;
    each.progress = [&halt](phase, double) { return !halt; };
    each.threads = threadsof(o) / threads;
    // A store of points or records is for one render at a time: frames
    // drawn side by side go without.
    if (threads > 1) {
        each.points = nullptr;
        each.records = nullptr;
    }
    const int window = 2 * threads;  // frames drawn ahead of the one handed on next
    // A frame on one thread walks its grids serially, the walk the calls
    // were kept from.
    std::vector<std::array<std::shared_ptr<const calllog>, 3>> calls;
    if (viewonly(a) && each.threads == 1)
        calls = recordcalls(s);

    std::mutex guard;
    std::condition_variable changed;
    std::map<int, image> done;  // drawn, not yet handed on
    int handed = first;         // the next frame to hand on
    bool stopping = false;
    std::exception_ptr thrown;

    auto draw = [&](int k) {
        {
            std::unique_lock<std::mutex> hold(guard);
            changed.wait(hold, [&] { return stopping || k < handed + window; });
            if (stopping)
                return;
        }
        scene f = framescene(s, a, k);
        for (size_t n = 0; n < calls.size(); ++n) {
            f.surfaces[n].x = replay(f.surfaces[n].x, calls[n][0]);
            f.surfaces[n].y = replay(f.surfaces[n].y, calls[n][1]);
            f.surfaces[n].z = replay(f.surfaces[n].z, calls[n][2]);
        }
        image pic = render(f, each);
        std::lock_guard<std::mutex> hold(guard);
        done.emplace(k, std::move(pic));
        changed.notify_all();
    };
    // Called in a handler: the first exception is kept, and everything stops.
    auto stopwith = [&] {
        std::lock_guard<std::mutex> hold(guard);
        if (!thrown)
            thrown = std::current_exception();
        stopping = true;
        halt = true;
        changed.notify_all();
    };
    std::thread drawers([&] {
        try {
            eachframe(first, last, threads, draw);
        } catch (...) {
            stopwith();
        }
    });
    // Hand on in order here, on the caller's thread, as the frames come.
    try {
        while (handed < last) {
            image pic;
            {
                std::unique_lock<std::mutex> hold(guard);
                changed.wait(hold, [&] { return stopping || done.count(handed) != 0; });
                if (stopping)
                    break;
                auto at = done.find(handed);
                pic = std::move(at->second);
                done.erase(at);
            }
            sink.frame(handed, pic);
            std::lock_guard<std::mutex> hold(guard);
            ++handed;
            changed.notify_all();
            if (o.progress && !o.progress(phase::paint, double(handed - first) / count))
                throw cancelled();
        }
    } catch (...) {
        stopwith();
    }
    drawers.join();
    if (thrown)
        std::rethrow_exception(thrown);
    sink.finish();
}

namespace {

// Encodings of frames side by side, each on a thread of its own, their
// bytes taken in the order the frames came: at most most under way, so
// memory stays that of a few frames however many there are.
class inorder {
public:
    using bytes = std::vector<unsigned char>;
    using taker = std::function<void(const bytes &)>;
    inorder(size_t most, taker take) : most(most), take(std::move(take)) {}
    ~inorder()
    {
        for (std::future<bytes> &f : queue)
            f.wait();  // the jobs' pictures are theirs; only their bytes are dropped
    }
    void add(std::function<bytes()> job)
    {
        queue.push_back(std::async(std::launch::async, std::move(job)));
        while (!queue.empty() && (queue.size() > most ||
                                  queue.front().wait_for(std::chrono::seconds(0)) ==
                                      std::future_status::ready))
            next();
    }
    void drain()
    {
        while (!queue.empty())
            next();
    }

private:
    size_t most;
    taker take;
    std::deque<std::future<bytes>> queue;
    void next()
    {
        std::future<bytes> f = std::move(queue.front());
        queue.pop_front();
        take(f.get());  // an encoder's exception goes on from here
    }
};

constexpr size_t encodersatonce = 4;  // a frame encodes faster than it draws

void checkframe(const image &picture, const std::string &path)
{
    if (picture.width < 1 || picture.height < 1 ||
        (picture.channels != 1 && picture.channels != 3 && picture.channels != 4) ||
        picture.pixels.size() !=
            size_t(picture.width) * size_t(picture.height) * size_t(picture.channels))
        throw error("cannot write animation \"" + path + "\": a frame has no pixels");
}

class gifsink : public framesink {
public:
    gifsink(const std::string &path, double fps)
        : path(path), fps(fps), encoders(encodersatonce, [this](const inorder::bytes &b) {
              std::string why;
              if (!out.write(b.data(), b.size(), why))
                  throw error(why);
          })
    {
        if (!(fps > 0 && fps <= 100))
            throw error("cannot write animation \"" + path +
                        "\": frames a second must be above 0 and at most 100");
        std::string why;
        if (!out.open(path, "animation", why))
            throw error(why);
    }
    void frame(int k, const image &picture) override
    {
        checkframe(picture, path);
        if (picture.channels != 1)
            throw error("cannot write animation \"" + path +
                        "\": a GIF holds the 16 colours; a full-colour animation goes to a "
                        ".webp or to numbered PNG files");
        if (last && (picture.width != width || picture.height != height))
            throw error("cannot write animation \"" + path + "\": a frame of " +
                        std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                        " after frames of " + std::to_string(width) + " x " +
                        std::to_string(height));
        width = picture.width;
        height = picture.height;
        auto pixels = std::make_shared<const std::vector<uint8_t>>(picture.pixels);
        gifrect r = gifchanged(last ? last->data() : nullptr, pixels->data(), width, height);
        const bool first = !last;
        const int delay = gifdelay(k, fps), w = width, h = height;
        const std::string where = path;
        encoders.add([pixels, w, h, r, delay, first, where] {
            inorder::bytes b;
            std::string why;
            if (!gifframe(pixels->data(), w, h, r, delay, first, b, why))
                throw error("cannot write animation \"" + where + "\": " + why);
            return b;
        });
        last = pixels;
    }
    void finish() override
    {
        if (!last)
            throw error("cannot write animation \"" + path + "\": it has no frames");
        encoders.drain();
        std::string why;
        if (!out.write(&gifend, 1, why) || !out.commit(why))
            throw error(why);
    }

private:
    std::string path;
    double fps;
    delivery out;       // before the encoders: they write into it while they last
    inorder encoders;
    std::shared_ptr<const std::vector<uint8_t>> last;  // the frame before, for its differences
    int width = 0, height = 0;
};

// An animated WebP: libwebp's encoder holds what it has encoded (not the
// frames) until the end, when the whole file is delivered at once.
class webpsink : public framesink {
public:
    webpsink(const std::string &path, double fps) : path(path), fps(fps)
    {
        if (!(fps > 0 && fps <= 100))
            throw error("cannot write animation \"" + path +
                        "\": frames a second must be above 0 and at most 100");
    }
    void frame(int k, const image &picture) override
    {
        checkframe(picture, path);
        std::string why;
        if (!webp.frame(picture.pixels.data(), picture.width, picture.height, picture.channels,
                        webptime(k - (first < 0 ? (first = k) : first), fps), why))
            throw error("cannot write animation \"" + path + "\": " + why);
        last = k;
    }
    void finish() override
    {
        std::vector<unsigned char> bytes;
        std::string why;
        if (!webp.finish(webptime(last + 1 - first, fps), bytes, why))
            throw error("cannot write animation \"" + path + "\": " + why);
        if (!deliver(path, bytes.data(), bytes.size(), "animation", why))
            throw error(why);
    }

private:
    std::string path;
    double fps;
    webpencoder webp;
    int first = -1, last = -1;  // the frames given, for the times from the first
};

// Each frame a file of its own, encoded and written side by side.
class pngsink : public framesink {
public:
    explicit pngsink(const std::string &pattern)
        : pattern(pattern), writers(encodersatonce, [](const inorder::bytes &) {})
    {
        framename(pattern, 0);
    }
    void frame(int k, const image &picture) override
    {
        auto copy = std::make_shared<const image>(picture);
        const std::string name = framename(pattern, k);
        writers.add([copy, name] {
            writepng(*copy, name);
            return inorder::bytes();
        });
    }
    void finish() override { writers.drain(); }

private:
    std::string pattern;
    inorder writers;
};

}  // namespace

std::string framename(const std::string &pattern, int k)
{
    size_t at = pattern.find('%');
    auto refuse = [&]() {
        throw error("\"" + pattern + "\": a name of numbered frames has one number in it, %d "
                    "or %0Nd (N digits, 1 to 9), and no other %");
    };
    if (at == std::string::npos)
        refuse();
    size_t end = at + 1;
    int digits = 0;
    if (pattern[end] == '0' && end + 1 < pattern.size() && pattern[end + 1] >= '1' &&
        pattern[end + 1] <= '9') {
        digits = pattern[end + 1] - '0';
        end += 2;
    }
    if (end >= pattern.size() || pattern[end] != 'd' ||
        pattern.find('%', end) != std::string::npos)
        refuse();
    char number[16];
    std::snprintf(number, sizeof number, "%0*d", digits, k);
    return pattern.substr(0, at) + number + pattern.substr(end + 1);
}

std::unique_ptr<framesink> gifwriter(const std::string &path, double fps)
{
    return std::make_unique<gifsink>(path, fps);
}

std::unique_ptr<framesink> webpwriter(const std::string &path, double fps)
{
    return std::make_unique<webpsink>(path, fps);
}

std::unique_ptr<framesink> pngframes(const std::string &pattern)
{
    return std::make_unique<pngsink>(pattern);
}

}  // namespace surfrender
