// The viewer's render thread: it draws the newest view asked for while the
// event loop goes on answering the window. A newer request cancels the
// render under way (through the render's progress callback, which also
// removes its scratch file); the loop takes finished pictures when woken.
//
// The event loop never calls the surfaces' coordinate functions: this
// thread does, and so do the render's own tessellation threads
// (options::threads; a compiled expression keeps an evaluation stack per
// thread), so fitting the scale runs here too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "surfrender/surfrender.hpp"

struct renderrequest {
    uint64_t version = 0;
    surfrender::scene scene;  // its scale is used unless fit is set
    // Fit first: the scale that fits fitscene, then zooms in order.
    bool fit = false;
    uint64_t fitid = 0;
    surfrender::scene fitscene;
    std::vector<bool> zooms;
};

struct renderresult {
    uint64_t version = 0;
    bool drawn = false;  // picture and scene hold a whole picture of version
    surfrender::image picture;
    surfrender::scene scene;  // as drawn: the scale resolved
    bool fitted = false;      // the fit of fitid came to fitscale
    uint64_t fitid = 0;
    double fitscale = 0;
    std::string error;  // a failed render: why, in one line
};

class renderworker {
public:
    // wake is called from the render thread whenever a result is ready.
    renderworker(surfrender::options options, std::function<void()> wake);
    ~renderworker();  // cancels what runs and waits for the thread
    renderworker(const renderworker &) = delete;
    renderworker &operator=(const renderworker &) = delete;

    // Replaces any request not yet started and cancels the one under way.
    void request(renderrequest r);
    // Results in the order they came; empty when there are none.
    std::vector<renderresult> take();
    // Whether a request is being worked on or waits, and how far the
    // render is: phase and the fraction of it done.
    bool busy() const { return busyflag.load(); }
    surfrender::phase phase() const { return surfrender::phase(phaseof.load()); }
    double done() const { return doneof.load(); }

private:
    void run();
    bool wanted(uint64_t version) const { return !stopping.load() && latest.load() == version; }

    surfrender::options options;
    std::function<void()> wake;
    std::mutex lock;
    std::condition_variable ready;
    bool pending = false;  // next holds a request not yet started
    renderrequest next;
    std::vector<renderresult> results;
    std::atomic<bool> stopping{false}, busyflag{false};
    std::atomic<uint64_t> latest{0};
    std::atomic<uint64_t> latestfit{0};  // the fit the newest request needs, or 0
    std::atomic<int> phaseof{0};
    std::atomic<double> doneof{0};
    std::thread thread;  // last: started once everything above exists
};
