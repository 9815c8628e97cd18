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

}  // namespace

delivery::~delivery()
{
    if (fd >= 0 && fd != 1)
        ::close(fd);
    if (!temp.empty())
        onsignal.removenow(temp);
    if (made)  // the empty file made where a link led to nothing
        ::unlink(target.c_str());
}

// Straight into a FIFO, a character device or standard output.
bool delivery::openstraight(std::string &why)
{
    fd = path == "-" ? 1 : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(why, what, path, "open", errno);
    return true;
}

// A temporary file of our own beside end, so the rename cannot cross file
// systems and nothing that stands there already is touched; renamed onto
// end by commit once written (and on disk, where it replaces a file). A
// signal on the way removes it.
// existing: what stands at end now (its permission bits and, as far as we
// may, its owner are kept), or null for a new file.
bool delivery::opentemporary(const std::string &end, const struct stat *existing,
                             std::string &why)
{
    target = end;
    std::string name = target + ".XXXXXX";
    {
        holdfatalsignals held;
        fd = ::mkostemp(&name[0], O_CLOEXEC);
        if (fd < 0)
            return failure(why, what, path, "cannot create a file beside it (mkstemp)", errno);
        temp = name;
        onsignal.arm(temp);
    }
    replacing = existing != nullptr;
    bool ok;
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
    return ok || failure(why, what, path, "fchmod", errno);
}

bool delivery::open(const std::string &where, const std::string &kind, std::string &why)
{
    path = where;
    what = kind;
    if (path == "-")
        return openstraight(why);
    if (path.empty())
        return failure(why, what, path, "open", ENOENT);
    // What stands at the path itself first: only a link needs the second
    // look at what it leads to.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failure(why, what, path, "stat", errno);
        return opentemporary(path, nullptr, why);  // nothing there
    }
    const bool link = S_ISLNK(st.st_mode);
    std::string end;
    if (link) {
        bool madehere = false;
        if (!linkend(path, end, st, madehere))
            return failure(why, what, path, "open", errno);
        if (madehere) {  // a link to nothing: a new file where it ends
            target = end;
            made = true;
            return opentemporary(end, nullptr, why);
        }
    }
    if (S_ISDIR(st.st_mode))
        return failure(why, what, path, "open", EISDIR);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return openstraight(why);
    if (!S_ISREG(st.st_mode)) {
        why = "cannot write " + what + " \"" + printable(path) + "\": it is " +
              (S_ISBLK(st.st_mode) ? "a block device" : "a socket") +
              ", which takes no " + what + " (a file, a FIFO or a character device does)";
        return false;
    }
    return opentemporary(link ? end : path, &st, why);
}

bool delivery::write(const unsigned char *data, size_t size, std::string &why)
{
    if (fd < 0)
        return failure(why, what, path, "write", EBADF);
    return writeall(fd, data, size) || failure(why, what, path, "write", errno);
}

bool delivery::commit(std::string &why)
{
    if (fd < 0)
        return failure(why, what, path, "close", EBADF);
    const char *call = "close";
    bool ok = true;
    // On disk before the rename where a file is replaced: without it, a
    // crash of the system soon after could leave the name on a file whose
    // bytes never reached the disk, and the earlier file gone. A new name
    // has nothing to lose: a crash costs at most the new picture, as for
    // any compiler's or image tool's output, and the wait for the disk (a
    // few milliseconds, far more on a busy disk) is most of a small
    // picture's writing. Either way no failure or signal leaves a partial
    // file under the name.
    if (!temp.empty() && replacing && !(ok = ::fsync(fd) == 0))
        call = "fsync";
    int err = errno;
    if (fd != 1 && ::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    fd = -1;
    if (ok && !temp.empty() && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        call = "rename";
        err = errno;
    }
    if (!ok)
        return failure(why, what, path, call, err);  // the destructor removes the temporary
    onsignal.release();  // the user's file now
    temp.clear();
    made = false;
    return true;
}

bool deliver(const std::string &path, const unsigned char *data, size_t size,
             const std::string &what, std::string &why)
{
    delivery d;
    return d.open(path, what, why) && d.write(data, size, why) && d.commit(why);
}

bool deliverstream(const std::string &path, const byteproducer &make, const std::string &what,
                   std::string &why)
{
    delivery d;  // an exception from the making leaves nothing behind as it goes
    if (!d.open(path, what, why))
        return false;
    std::string wrote;  // why a write failed, when one did
    const bytesink write = [&d, &wrote](const unsigned char *data, size_t size) {
        return d.write(data, size, wrote);
    };
    bool made = make(write, why);
    if (!wrote.empty()) {
        why = wrote;
        return false;
    }
    return made && d.commit(why);  // make gave up: why is what it said
}
