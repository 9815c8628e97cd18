// The names live in a fixed table of slots, each a flag and a path copied in
// beforehand, because a signal handler may neither allocate nor take a lock:
// all it does is read the flags, unlink the paths that are marked and raise
// the signal again.
#include "removeonsignal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

namespace {

enum slotstate : int { freeslot = 0, filling = 1, armed = 2 };

constexpr int slotcount = 64;  // files of one process that exist at one time

struct slotentry {
    std::atomic<int> state{freeslot};
    char path[PATH_MAX]{};
};
static_assert(std::atomic<int>::is_always_lock_free, "a handler may read the flags");

// Zeros from the start, set up by no code at the program's start: a
// constructor run then would touch a page of memory for every slot.
slotentry slots[slotcount];

const int fatalsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void removeandraise(int sig)
{
    int saved = errno;
    removeregistered();
    errno = saved;
    // The handler was reset to the default on entry (SA_RESETHAND) and the
    // signal is blocked while it runs: raised now, it ends the process as
    // soon as the handler returns, with the status it would have had.
    ::raise(sig);
}

}  // namespace

void removeregistered()
{
    for (slotentry &s : slots)
        if (s.state.load() == armed)
            ::unlink(s.path);
}

holdfatalsignals::holdfatalsignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : fatalsignals)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
}

holdfatalsignals::~holdfatalsignals()
{
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void removeonfatalsignals()
{
    for (int sig : fatalsignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = removeandraise;
        sigemptyset(&act.sa_mask);
        // The other fatal signals wait while one handler runs, so two
        // handlers never walk the table at once.
        for (int other : fatalsignals)
            sigaddset(&act.sa_mask, other);
        act.sa_flags = SA_RESETHAND;
        sigaction(sig, &act, nullptr);
    }
}

void signalremoval::arm(const std::string &path)
{
    release();
    std::string full = path;
    if (!path.empty() && path[0] != '/') {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here))
            full = std::string(here) + "/" + path;
    }
    if (full.empty() || full.size() >= PATH_MAX)
        return;
    for (int k = 0; k < slotcount; ++k) {
        int expected = freeslot;
        if (slots[k].state.compare_exchange_strong(expected, filling)) {
            std::memcpy(slots[k].path, full.c_str(), full.size() + 1);
            slots[k].state.store(armed);
            slot = k;
            return;
        }
    }
}

bool signalremoval::removenow(const std::string &path)
{
    holdfatalsignals held;
    bool ok = ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!ok)  // a file left standing makes every later run refuse: once more
        ok = ::unlink(path.c_str()) == 0 || errno == ENOENT;
    int err = errno;
    release();
    errno = err;
    return ok;
}

void signalremoval::release()
{
    if (slot < 0)
        return;
    slots[slot].state.store(freeslot);
    slot = -1;
}
