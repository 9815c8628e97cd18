// Delivering bytes onto a path safely: the user's file is replaced whole or
// not at all, whatever fails or whatever signal comes.
#include "deliver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "printable.h"
#include "removeonsignal.h"

namespace {

// Where a picture goes, and what it takes to get it there, by what stands
// at the path: nothing or a regular file is replaced whole through a
// temporary file beside it and a rename; a symbolic link, followed by the
// kernel, has the file it leads to replaced so (the link stays); a FIFO, a character device or
// standard output ("-") takes the bytes as they come, with nothing to
// rename. Anything else is refused before a byte is written.

// "cannot write <what> "<path>": <call>: <cause>", the call that failed
// named as such.
bool failure(std::string &why, const std::string &what, const std::string &path,
             const char *call, int err)
{
    why = "cannot write " + what + " \"" + printable(path) + "\": " + call + ": " + std::strerror(err);
    return false;
}

// Writes all of data to fd; false with errno set on failure.
bool writeall(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The file a symbolic link leads to, found by the kernel's own walk of the
// link, so that the system's protection of links in shared folders (a
// link of another user's in a sticky folder is not followed) applies as it
// would to any program writing there: opened without writing (O_PATH) when
// it exists, created through the link when it does not. Its name, as the
// kernel knows it, in end; its state in st; made tells a file created here
// (empty, to be removed if the bytes cannot be put there). false with
// errno set.
bool linkend(const std::string &path, std::string &end, struct stat &st, bool &made)
{
    made = false;
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        made = fd >= 0;
    }
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &st) == 0;
    int err = errno;
    if (ok) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        std::vector<char> text(4096 + 1);
        ssize_t n = ::readlink(self.c_str(), text.data(), text.size() - 1);
        struct stat there;
        // The name must still be the file opened: not renamed or removed
        // meanwhile, and /proc there to ask.
        ok = n > 0 && size_t(n) < text.size() - 1;
        if (ok) {
            end.assign(text.data(), size_t(n));
            ok = ::lstat(end.c_str(), &there) == 0 && there.st_dev == st.st_dev &&
                 there.st_ino == st.st_ino;
        }
        err = ok ? 0 : ENOENT;
    }
    ::close(fd);  // a file made here with no name to remove it by stays, empty
    errno = err;
    return ok;
}

// Runs make with a writer onto fd. false when make gave up (why then set by
// it, writeerr 0) or a write failed (writeerr its errno).
bool produceinto(int fd, const byteproducer &make, int &writeerr, std::string &why)
{
    writeerr = 0;
    const bytesink write = [fd, &writeerr](const unsigned char *data, size_t size) {
        if (writeall(fd, data, size))
            return true;
        writeerr = errno;
        return false;
    };
    return make(write, why) && !writeerr;
}

// Straight into a FIFO, a character device or standard output.
bool writestraight(const std::string &path, const byteproducer &make, const std::string &what,
                   std::string &why)
{
    int fd = path == "-" ? 1 : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(why, what, path, "open", errno);
    const char *call = "write";
    int err = 0;
    bool ok;
    try {
        ok = produceinto(fd, make, err, why);
    } catch (...) {
        if (fd != 1)
            ::close(fd);
        throw;
    }
    bool given = !ok && !err;  // make gave up and said why
    if (fd != 1 && ::close(fd) != 0 && ok) {
        ok = false;
        call = "close";
        err = errno;
    }
    if (!ok && !given)
        failure(why, what, path, call, err);
    return ok;
}

// A temporary file of our own beside target, so the rename cannot cross
// file systems and nothing that stands there already is touched; renamed
// onto target once written and on disk. A signal on the way removes it.
// existing: what stands at target now (its permission bits and, as far as
// we may, its owner are kept), or null for a new file.
bool replacefile(const std::string &path, const std::string &target,
                 const struct stat *existing, const byteproducer &make, const std::string &what,
                 std::string &why)
{
    std::string temp = target + ".XXXXXX";
    int fd;
    signalremoval onsignal;
    {
        holdfatalsignals held;
        fd = ::mkostemp(&temp[0], O_CLOEXEC);
        if (fd < 0)
            return failure(why, what, path, "cannot create a file beside it (mkstemp)", errno);
        onsignal.arm(temp);
    }
    const char *call = "fchmod";
    bool ok = true, given = false;
    int err = 0;
    if (existing) {
        // Owner and group first: a change of owner clears the set-id bits.
        // Not ours to give away, it simply stays ours.
        if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
            int ignored = ::fchown(fd, existing->st_uid, existing->st_gid);
            (void)ignored;
        }
        ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    if (!ok)
        err = errno;
    try {
        if (ok && !(ok = produceinto(fd, make, err, why))) {
            call = "write";
            given = !err;  // make gave up and said why
        }
    } catch (...) {  // from the making (a surface function): nothing left behind
        ::close(fd);
        onsignal.removenow(temp);
        throw;
    }
    if (ok && !(ok = ::fsync(fd) == 0)) {
        call = "fsync";
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        call = "close";
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        call = "rename";
        err = errno;
    }
    if (!ok) {
        onsignal.removenow(temp);
        if (!given)
            failure(why, what, path, call, err);
        return false;
    }
    onsignal.release();  // the user's picture now
    return true;
}

}  // namespace

bool deliver(const std::string &path, const unsigned char *data, size_t size,
             const std::string &what, std::string &why)
{
    return deliverstream(
        path, [data, size](const bytesink &write, std::string &) { return write(data, size); },
        what, why);
}

bool deliverstream(const std::string &path, const byteproducer &data, const std::string &what,
                   std::string &why)
{
    if (path == "-")
        return writestraight(path, data, what, why);
    if (path.empty())
        return failure(why, what, path, "open", ENOENT);
    // What stands at the path itself first: only a link needs the second
    // look at what it leads to, and the links' walk to their end.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failure(why, what, path, "stat", errno);
        return replacefile(path, path, nullptr, data, what, why);  // nothing there
    }
    const bool link = S_ISLNK(st.st_mode);
    std::string end;
    bool made = false;
    if (link && !linkend(path, end, st, made))
        return failure(why, what, path, "open", errno);
    if (made) {  // a link to nothing: a new file where it ends
        bool ok;
        try {
            ok = replacefile(path, end, nullptr, data, what, why);
        } catch (...) {  // the making failed: the empty file made here goes too
            ::unlink(end.c_str());
            throw;
        }
        if (ok)
            return true;
        ::unlink(end.c_str());
        return false;
    }
    if (S_ISDIR(st.st_mode))
        return failure(why, what, path, "open", EISDIR);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return writestraight(path, data, what, why);
    if (!S_ISREG(st.st_mode)) {
        why = "cannot write " + what + " \"" + printable(path) + "\": it is " +
              (S_ISBLK(st.st_mode) ? "a block device" : "a socket") +
              ", which takes no " + what + " (a file, a FIFO or a character device does)";
        return false;
    }
    return replacefile(path, link ? end : path, &st, data, what, why);
}
