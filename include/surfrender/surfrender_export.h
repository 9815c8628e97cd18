// Which declarations the shared library lets other programs see. The library
// is built with every symbol hidden; SURFRENDER_API marks one declaration as
// part of the interface, and SURFRENDER_API_BEGIN ... SURFRENDER_API_END marks
// every declaration between them (the process-wide headers, whose calls are
// all interface). Standard headers are included before the block, so that
// only this library's own names are affected.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define SURFRENDER_API __attribute__((visibility("default")))
#define SURFRENDER_API_BEGIN _Pragma("GCC visibility push(default)")
#define SURFRENDER_API_END _Pragma("GCC visibility pop")
#else
#define SURFRENDER_API
#define SURFRENDER_API_BEGIN
#define SURFRENDER_API_END
#endif
