// Every main's last line of defence: whatever a program's body throws ends
// as one line on standard error and status 1, never as an abort. The line
// is written without allocating, so that running out of memory (the most
// likely thing to escape) still gets its "out of memory". Objects on the
// way out are destroyed as the exception passes them, so a render's
// scratch file is gone by the time the line is written.
//
//   int main() { return guardmain("prog", [] { ...; return 0; }); }
#pragma once

#include <exception>
#include <new>

#include <unistd.h>

#include <cstring>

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

}  // namespace guarded

template <class Body>
int guardmain(const char *program, Body &&body) noexcept
{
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
