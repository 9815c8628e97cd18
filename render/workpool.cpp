// The pool behind workgroup: threads that wait, each on its own condition,
// for a body to run, and go back to waiting when it returns. The pool grows
// to the most bodies ever run at once and its threads stay until the
// process ends, which takes them where they wait.
#include "workpool.h"

#include <memory>
#include <thread>
#include <vector>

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
