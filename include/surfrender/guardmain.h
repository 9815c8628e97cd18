// Every main's last line of defence: whatever a program's body throws ends
// as one line on standard error and status 1, never as an abort (and so
// does a runtime that cannot even throw for want of memory). The line
// is written without allocating, so that running out of memory (the most
// likely thing to escape) still gets its "out of memory". Objects on the
// way out are destroyed as the exception passes them, so a render's
// scratch file is gone by the time the line is written.
//
//   int main() { return guardmain("prog", [] { ...; return 0; }); }
#pragma once

#include <atomic>
#include <exception>
#include <new>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "removeonsignal.h"

namespace guarded {

inline void say(const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(2, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

inline void fail(const char *program, const char *why)
{
    say(program);
    say(": ");
    say(why && *why ? why : "an unexpected failure");
    say("\n");
}

// Memory held back for the way out. An exception object is allocated when
// it is thrown; if the C++ runtime's own emergency pool could not be set up
// (as when memory is short from the start), a failed allocation then has
// nothing to throw with and the program aborts. The first failure to
// allocate frees this reserve and tries again, so whatever is thrown after
// it has room, and its message can be written. Threads may run out at the
// same moment: the reserve is taken by exchange, so one of them frees it.
inline std::atomic<char *> &reserve()
{
    static std::atomic<char *> held{nullptr};
    return held;
}

inline const char *&name()
{
    static const char *program = "";
    return program;
}

inline std::atomic<bool> &shortofmemory()
{
    static std::atomic<bool> failed{false};
    return failed;
}

// Called by new when an allocation fails: the reserve goes and the
// allocation is tried again; without one, bad_alloc is thrown.
inline void outofmemory()
{
    shortofmemory() = true;
    if (char *held = reserve().exchange(nullptr)) {
        std::free(held);
        return;
    }
    throw std::bad_alloc();
}

// When even that cannot be thrown (no memory for the exception object and
// no emergency pool), the runtime ends the program through here: the line
// is still written and the files registered for removal still go.
[[noreturn]] inline void lastresort()
{
    fail(name(), shortofmemory() ? "out of memory" : "an unexpected failure");
    removeregistered();
    ::_exit(1);
}

}  // namespace guarded

template <class Body>
int guardmain(const char *program, Body &&body) noexcept
{
    guarded::name() = program;
    std::set_terminate(guarded::lastresort);
    std::set_new_handler(guarded::outofmemory);
    // By malloc: a new that cannot allocate throws, even the nothrow one
    // inside, and that is what may be impossible here.
    if (!guarded::reserve().load()) {
        char *fresh = static_cast<char *>(std::malloc(64 * 1024));
        char *none = nullptr;
        if (!guarded::reserve().compare_exchange_strong(none, fresh))
            std::free(fresh);
    }
    try {
        return body();
    } catch (const std::bad_alloc &) {
        guarded::fail(program, "out of memory");
    } catch (const std::exception &e) {
        guarded::fail(program, e.what());
    } catch (...) {
        guarded::fail(program, "an unexpected failure");
    }
    return 1;
}
