// Threads kept from one render to the next: a pass hands its tessellation,
// sort and paint loops to threads that already exist instead of starting
// new ones for each phase of each picture (a few tens of microseconds
// each, which a small picture or a viewer's redraw would pay every time).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// body(0) to body(n - 1), each on a thread of the process's pool, started
// at once and run side by side; the group waits for them all when it ends.
// A pool thread that cannot be had (a process limit, too little address
// space for its stack) is done without: started() says how many run, and
// the caller does the rest of the work itself. An exception thrown by a
// body ends the program, as from any thread: bodies catch their own.
class workgroup {
public:
    workgroup(int n, std::function<void(int)> body);
    ~workgroup();
    workgroup(const workgroup &) = delete;
    workgroup &operator=(const workgroup &) = delete;
    int started() const { return count; }
    // Waits until every body has returned.
    void wait();

    // For the pool: body k run, then told done.
    void run(int k) { body(k); }
    void finished();

private:
    std::function<void(int)> body;
    int count = 0;
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
};

// body(0) to body(n - 1) on the pool's threads and the calling one, side
// by side (those no thread is had for, one after another on the caller),
// returning once every one has returned. The bodies catch their own.
void onpool(int n, const std::function<void(int)> &body);

// The memory at to at + size (a large picture's, not yet written) made
// ready before its first write: asked of the system in its large pages
// and those pages taken, the system clearing each, on up to threads
// threads side by side, so that the one thread that then fills it writes
// into memory that is there. Nothing changes but the time; below 8 MiB,
// or on a system without the calls, nothing is done.
void readypages(void *at, size_t size, int threads);
