// The pool behind workgroup: threads that wait, each on its own condition,
// for a body to run, and go back to waiting when it returns. The pool grows
// to the most bodies ever run at once and its threads stay until the
// process ends, which takes them where they wait.
#include "workpool.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

struct poolthread {
    std::condition_variable wake;
    workgroup *group = nullptr;  // the body to run, when set
    int index = 0;
    std::thread thread;
};

namespace {

struct pool {
    std::mutex lock;
    std::vector<std::unique_ptr<poolthread>> all;
    std::vector<poolthread *> idle;
    pid_t owner = ::getpid();

    void run(poolthread *t)
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            t->wake.wait(hold, [&] { return t->group != nullptr; });
            workgroup *g = t->group;
            int k = t->index;
            hold.unlock();
            g->run(k);
            hold.lock();
            t->group = nullptr;
            idle.push_back(t);
            // Told last: once finished, the group may be gone.
            g->finished();
        }
    }
};

// Never destroyed: at the process's end its threads wait on their
// conditions with nothing to run (every group waits for its bodies before
// it goes), and the end takes them as they are. Telling each to quit and
// joining it, each freeing its share of the allocator on the way out, was
// most of a small picture's exit.
pool &thepool()
{
    static pool *p = new pool;
    return *p;
}

}  // namespace

workgroup::workgroup(int n, std::function<void(int)> fn) : body(std::move(fn))
{
    pool &p = thepool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.owner != ::getpid()) {
        // A child of fork has none of its parent's threads: forget them
        // (their memory is left as it is) and start again.
        for (auto &t : p.all)
            t.release();
        p.all.clear();
        p.idle.clear();
        p.owner = ::getpid();
    }
    for (int k = 0; k < n; ++k) {
        poolthread *t;
        if (!p.idle.empty()) {
            t = p.idle.back();
            p.idle.pop_back();
        } else {
            // A thread that cannot be had (a process limit, too little
            // address space for its stack, no memory for its state) is done
            // without. The room to keep it is made before it starts.
            try {
                p.all.reserve(p.all.size() + 1);
                p.idle.reserve(p.all.size() + 1);  // a thread going idle never allocates
                std::unique_ptr<poolthread> fresh(new poolthread);
                fresh->thread = std::thread(&pool::run, &p, fresh.get());
                t = fresh.get();
                p.all.push_back(std::move(fresh));
            } catch (...) {
                break;
            }
        }
        {
            std::lock_guard<std::mutex> mine(lock);
            ++running;
        }
        t->group = this;
        t->index = k;
        ++count;
        t->wake.notify_one();
    }
}

void workgroup::finished()
{
    std::lock_guard<std::mutex> hold(lock);
    if (--running == 0)
        done.notify_all();
}

void workgroup::wait()
{
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return running == 0; });
}

workgroup::~workgroup() { wait(); }

void onpool(int n, const std::function<void(int)> &body)
{
    workgroup helpers(n - 1, [&body](int k) { body(k + 1); });
    for (int k = helpers.started() + 1; k < n; ++k)  // those no thread was had for
        body(k);
    body(0);
}

// A 64 MiB picture took 70 ms to fill on one thread, page by page; so
// made ready, about 14 ms (large pages alone, 10 to 95 ms: it is the
// system's clearing of the pages that takes the time, and the threads that
// share it).
void readypages(void *at, size_t size, int threads)
{
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    constexpr size_t large = size_t(2) << 20;
    if (size < 4 * large)
        return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(at) + large - 1) & ~uintptr_t(large - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(at) + size) & ~uintptr_t(large - 1);
    const size_t pages = (to - from) / large;
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    const int slices = int(std::min<size_t>(pages, size_t(std::max(1, threads))));
    onpool(slices, [from, pages, slices](int k) {
        const size_t first = pages * size_t(k) / size_t(slices);
        const size_t end = pages * size_t(k + 1) / size_t(slices);
        if (end > first)
            ::madvise(reinterpret_cast<void *>(from + first * large), (end - first) * large,
                      MADV_POPULATE_WRITE);
    });
#else
    (void)at;
    (void)size;
    (void)threads;
#endif
}
