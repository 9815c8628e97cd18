// Delivering bytes onto a path safely: what stands there is replaced whole
// or not at all, whatever fails and whatever fatal signal comes (the
// temporary file is registered for removal on signals).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <sys/stat.h>

#include "removeonsignal.h"

// Writes size bytes to path, by what stands there:
//   - nothing, or a regular file: a fresh temporary file beside it, written
//     and renamed onto path only once complete, so a failure never leaves a
//     partial file under either name; where it replaces a file, flushed to
//     disk before the rename, so that not even a crash of the system loses
//     the earlier file; an existing file's permission bits (and, where
//     allowed, its owner) are kept;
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

// Bytes handed on as they are made; false when the target failed, after
// which no more should be handed on.
using bytesink = std::function<bool(const unsigned char *data, size_t size)>;

// Makes the bytes through write: false to give up, with why set (or after
// write said false, why then left to the delivery). An exception it throws
// leaves nothing behind and goes on to the caller.
using byteproducer = std::function<bool(const bytesink &write, std::string &why)>;

// deliver for bytes made while they are written, never all in memory: a
// picture of any size reaches its file the same way, and one whose making
// fails leaves nothing behind (why then what make said).
bool deliverstream(const std::string &path, const byteproducer &make, const std::string &what,
                   std::string &why);

// The same for bytes that come in pieces from a caller that cannot be a
// producer (the frames of an animation, as they are encoded): open, write
// as often as needed, commit; deliver and deliverstream are made of it.
// Until commit the target is untouched (a FIFO, a character device or
// standard output excepted, which take each piece as it comes); a delivery
// that goes away uncommitted, by a failure or an exception, removes its
// temporary file (and the empty file it made where a link led to nothing).
class delivery {
public:
    delivery() = default;
    ~delivery();
    delivery(const delivery &) = delete;
    delivery &operator=(const delivery &) = delete;
    // Each false with why set as deliver() sets it.
    bool open(const std::string &path, const std::string &what, std::string &why);
    bool write(const unsigned char *data, size_t size, std::string &why);
    bool commit(std::string &why);

private:
    bool openstraight(std::string &why);
    bool opentemporary(const std::string &end, const struct stat *existing, std::string &why);
    std::string path, what;
    std::string target, temp;  // the file renamed onto, and the temporary beside it
    int fd = -1;
    bool made = false;  // target made empty here, through a link to nothing
    bool replacing = false;  // a file stands at target: on disk before the rename
    signalremoval onsignal;
};
