// Delivering bytes onto a path safely: what stands there is replaced whole
// or not at all, whatever fails and whatever fatal signal comes (the
// temporary file is registered for removal on signals).
#pragma once

#include <cstddef>
#include <string>

// Writes size bytes to path, by what stands there:
//   - nothing, or a regular file: a fresh temporary file beside it, written,
//     flushed to disk and renamed onto path only once complete, so a failure
//     never leaves a partial file under either name; an existing file's
//     permission bits (and, where allowed, its owner) are kept;
//   - a symbolic link: the same, done on the file it leads to as the kernel
//     follows it (its own open of the link, with O_CREAT where it leads
//     nowhere, so the system's protection of links applies); the link stays;
//   - a FIFO, a character device, or the path "-" (standard output): written
//     straight to it;
//   - a directory, a block device or a socket: refused, nothing written.
// Returns true on success; on failure false, with why set to one line
// "cannot write <what> \"<path>\": ..." naming the call that failed and its
// cause (what: "picture", say).
bool deliver(const std::string &path, const unsigned char *data, size_t size,
             const std::string &what, std::string &why);
