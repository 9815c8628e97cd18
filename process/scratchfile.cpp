// Making, locking and removing the scratch file.
#include "scratchfile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"
#include "printable.h"

namespace {

std::string because(int err) { return std::string(": ") + std::strerror(err); }

// Whether a running render holds the regular file at path: 1 held, 0 not
// held, -1 cannot tell (errno says why). The file is opened for reading
// only, and only after lstat showed a regular file, so nothing of it
// changes, and a FIFO or a device is never opened.
int heldbyrender(const std::string &path, const struct stat &seen)
{
    int probe = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0)
        return -1;
    struct stat now;
    int held = -1;
    if (::fstat(probe, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino) {
        if (::flock(probe, LOCK_SH | LOCK_NB) == 0)
            held = 0;  // the lock goes with the close
        else if (errno == EWOULDBLOCK)
            held = 1;
    } else {
        errno = EAGAIN;  // replaced in between
    }
    int err = errno;
    ::close(probe);
    errno = err;
    return held;
}

// Why the name is taken, as one line.
std::string taken(const std::string &path)
{
    std::string head = "cannot make the scratch file \"" + printable(path) + "\": ";
    struct stat seen;
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return head + "something of that name already exists in " + folderof(path) +
               " and was left untouched (a folder, a link or a special file is never a "
               "render's; move it away or run in another folder)";
    int held = heldbyrender(path, seen);
    if (held == 1)
        return head + "it already exists and is in use by a running render (try again when "
                      "it ends, or run in another folder)";
    if (held == 0)
        return head + "a file of that name already exists in " + folderof(path) +
               " and no running render holds it: it is left over from an interrupted run, "
               "or someone else's; it is not ours to remove: delete it if you do not need it";
    return head + "a file of that name already exists in " + folderof(path) +
           " and was left untouched (whether a running render holds it cannot be told" +
           because(errno) + ")";
}

}  // namespace

bool scratchfile::take(int newfd, const std::string &path)
{
    name = path;
    fd = newfd;
    onsignal.arm(path);
    if (stripefiles > 1)
        stripes.reset(new scratchstripes(fd, folderpath(path), stripesegment, stripefiles));
    return true;
}

bool scratchfile::takelocked(int newfd, const std::string &path, std::string &error)
{
    take(newfd, path);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    int err = errno;
    remove();
    error = "cannot lock the scratch file \"" + printable(path) + "\"" + because(err);
    return false;
}

bool scratchfile::create(const std::string &path, std::string &error)
{
    remove();
    holdfatalsignals held;  // between the name appearing and its registration
    // Made without a name, locked, then linked under the name: a run that
    // finds the name taken never sees the file before its lock.
    int fresh = ::open(folderpath(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fresh >= 0) {
        std::string self = "/proc/self/fd/" + std::to_string(fresh);
        if (::flock(fresh, LOCK_EX | LOCK_NB) == 0 &&
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return take(fresh, path);
        int err = errno;
        ::close(fresh);
        if (err == EEXIST) {
            error = taken(path);
            return false;
        }
    }
    // No unnamed files here (or no /proc to link one from): created by name,
    // exclusively, and locked at once.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        int err = errno;
        error = err == EEXIST ? taken(path)
                              : "cannot create the scratch file \"" + printable(path) + "\" in " +
                                    folderof(path) + because(err);
        return false;
    }
    return takelocked(fd, path, error);
}

namespace {

const char uniqueprefix[] = "surfrender-";
constexpr size_t uniquechars = 6;  // after the prefix, as mkstemp makes them
const char namechars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Whether name is one that createin makes.
bool uniquename(const char *name)
{
    size_t prefix = sizeof uniqueprefix - 1;
    if (std::strncmp(name, uniqueprefix, prefix) != 0 ||
        std::strlen(name) != prefix + uniquechars)
        return false;
    for (size_t k = prefix; k < prefix + uniquechars; ++k)
        if (name[k] == 0 || !std::strchr(namechars, name[k]))
            return false;
    return true;
}

// A file made without a name in dir and locked, then linked under a unique
// name: the name never stands without its lock, so a run that finds it
// unlocked knows its owner is gone. -1 where the folder makes no unnamed
// files, or no name could be had.
int lockedunique(const std::string &dir, std::string &path)
{
    int fresh = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fresh < 0)
        return -1;
    std::string self = "/proc/self/fd/" + std::to_string(fresh);
    if (::flock(fresh, LOCK_EX | LOCK_NB) != 0) {
        ::close(fresh);
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[uniquechars];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            break;
        std::string name = dir + "/" + uniqueprefix;
        for (unsigned char r : random)
            name += namechars[r % (sizeof namechars - 1)];
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            path = name;
            return fresh;
        }
        if (errno != EEXIST)
            break;
    }
    ::close(fresh);
    return -1;
}

}  // namespace

bool scratchfile::createin(const std::string &dir, std::string &error)
{
    remove();
    holdfatalsignals held;
    std::string unique;
    int made = lockedunique(dir, unique);
    if (made >= 0)
        return take(made, unique);
    std::string pattern = dir + "/" + uniqueprefix + std::string(uniquechars, 'X');
    int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a scratch file in \"" + printable(dir) + "\"" + because(errno);
        return false;
    }
    return takelocked(fd, pattern, error);
}

void scratchfile::createinmemory()
{
    remove();
    name = "(in memory)";
    inmemory = true;
}

bool scratchfile::remove()
{
    if (inmemory) {  // nothing on disk
        inmemory = false;
        bytes.clear();
        return true;
    }
    if (fd < 0)
        return true;
    // Unlinked while still locked: nobody finds the name without its lock.
    bool ok = onsignal.removenow(name);
    int err = errno;
    stripes.reset();  // the unnamed files go with their descriptors
    ::close(fd);
    fd = -1;
    errno = err;
    return ok;
}

leftovers removeleftovers(const std::string &dir)
{
    leftovers gone;
    DIR *folder = ::opendir(dir.c_str());
    if (!folder)
        return gone;
    const uid_t me = ::geteuid();
    const time_t now = ::time(nullptr);
    while (struct dirent *entry = ::readdir(folder)) {
        if (!uniquename(entry->d_name))
            continue;
        std::string path = dir + "/" + entry->d_name;
        struct stat seen;
        if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != me)
            continue;
        // A file made by name (where the folder makes no unnamed ones) stands
        // empty and unlocked for a moment before its lock: a young empty one
        // may be a render starting.
        if (seen.st_size == 0 && now - seen.st_mtime < 60)
            continue;
        int probe =
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0)
            continue;
        struct stat held;
        // Removed while locked by us, and only if the name is still that file.
        if (::fstat(probe, &held) == 0 && held.st_dev == seen.st_dev &&
            held.st_ino == seen.st_ino && ::flock(probe, LOCK_EX | LOCK_NB) == 0) {
            struct stat again;
            if (::lstat(path.c_str(), &again) == 0 && again.st_dev == held.st_dev &&
                again.st_ino == held.st_ino && ::unlink(path.c_str()) == 0) {
                ++gone.files;
                gone.bytes += (long long)held.st_size;
            }
        }
        ::close(probe);
    }
    ::closedir(folder);
    return gone;
}
