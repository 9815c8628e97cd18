// A failing disk for the programs, preloaded with LD_PRELOAD. It counts the
// file calls a program makes on files in one folder and makes the n-th of
// them fail, as a disk can:
//
//   FAULT_DIR    the folder: paths in it, and relative ones (the program
//                runs there), are watched, and so are descriptors and
//                streams opened on them
//   FAULT_AT     the number of the call to fail, from 1; 0 or unset: none
//   FAULT_KIND   eio or enospc: the call fails with that error; short: a
//                read or write moves half of what was asked (a short write
//                also reports ENOSPC through the stream calls, as stdio does);
//                sigint or sigterm: that signal arrives just before the call,
//                as from a user's Ctrl-C or kill at that moment
//   FAULT_COUNT  a file that receives, at exit, how many calls were counted
//
// Calls are taken at both levels: the descriptor calls (open, read, write,
// pread, pwrite, lseek, fsync, close, rename, unlink, ...) and the stream
// calls (fopen, fwrite, fread, fseek, fflush, fclose), since the C library's
// streams do their own input and output beneath the interposable names.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// The program's threads make file calls at once (tessellation's bands are
// written side by side, the scratch file's stripes opened as first
// written), so the count and the table of descriptors are atomic; the
// settings are read once, before main, and only read after.
constexpr int maxfd = 4096;
std::atomic<bool> watchedfd[maxfd];
std::atomic<long> counted{0};
long failat = 0;
int kind = 0;  // 0 error, 1 short, 2 a signal
int signo = 0;
int failerr = EIO;
const char *folder = nullptr;
size_t folderlen = 0;
bool ready = false;

void setup()
{
    if (ready)
        return;
    ready = true;
    folder = getenv("FAULT_DIR");
    folderlen = folder ? strlen(folder) : 0;
    const char *at = getenv("FAULT_AT");
    failat = at ? atol(at) : 0;
    const char *k = getenv("FAULT_KIND");
    if (k && strcmp(k, "enospc") == 0)
        failerr = ENOSPC;
    if (k && strcmp(k, "short") == 0) {
        kind = 1;
        failerr = ENOSPC;
    }
    if (k && (strcmp(k, "sigint") == 0 || strcmp(k, "sigterm") == 0)) {
        kind = 2;
        signo = strcmp(k, "sigint") == 0 ? SIGINT : SIGTERM;
    }
}

__attribute__((constructor)) void settings() { setup(); }

__attribute__((destructor)) void report()
{
    const char *out = getenv("FAULT_COUNT");
    if (!out)
        return;
    FILE *f = fopen(out, "w");
    if (f) {
        fprintf(f, "%ld\n", counted.load());
        fclose(f);
    }
}

bool watchedpath(const char *path)
{
    setup();
    if (!folder || !path)
        return false;
    if (path[0] != '/')
        return true;
    return strncmp(path, folder, folderlen) == 0 && (path[folderlen] == '/' || !path[folderlen]);
}

bool watched(int fd) { return fd >= 0 && fd < maxfd && watchedfd[fd]; }
void watch(int fd, bool on)
{
    if (fd >= 0 && fd < maxfd)
        watchedfd[fd] = on;
}
bool watched(FILE *f) { return f && watched(fileno(f)); }

// Counts one call; true when this is the one to fail as an error.
bool failnow(bool transfer)
{
    setup();
    if (++counted != failat)
        return false;
    if (kind == 2) {
        raise(signo);  // the program's handler runs here; the call goes on if it returns
        return false;
    }
    return kind == 0 || transfer;
}

#define REAL(name, type) \
    static auto real = reinterpret_cast<type>(dlsym(RTLD_NEXT, name))

int openwith(const char *name, const char *path, int flags, mode_t mode, int dirfd, bool at)
{
    using openfn = int (*)(const char *, int, ...);
    using openatfn = int (*)(int, const char *, int, ...);
    bool mine = watchedpath(path);
    if (mine && failnow(false)) {
        errno = failerr;
        return -1;
    }
    int fd = at ? reinterpret_cast<openatfn>(dlsym(RTLD_NEXT, name))(dirfd, path, flags, mode)
                : reinterpret_cast<openfn>(dlsym(RTLD_NEXT, name))(path, flags, mode);
    if (mine)
        watch(fd, true);
    return fd;
}

// A full disk fails writes; a read, a seek or an open fails as a read can.
int readerr() { return failerr == ENOSPC ? EIO : failerr; }

// A short transfer: the n-th one moves half.
size_t halved(size_t n) { return n / 2; }

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
    va_end(ap);
    return openwith("open", path, flags, mode, 0, false);
}
int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
    va_end(ap);
    return openwith("open64", path, flags, mode, 0, false);
}
int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
    va_end(ap);
    return openwith("openat", path, flags, mode, dirfd, true);
}

int mkostemp(char *templ, int flags)
{
    REAL("mkostemp", int (*)(char *, int));
    bool mine = watchedpath(templ);
    if (mine && failnow(false)) {
        errno = failerr;
        return -1;
    }
    int fd = real(templ, flags);
    if (mine)
        watch(fd, true);
    return fd;
}
int mkstemp(char *templ) { return mkostemp(templ, 0); }

int fcntl(int fd, int cmd, ...)
{
    REAL("fcntl", int (*)(int, int, ...));
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    int got = real(fd, cmd, arg);
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && watched(fd))
        watch(got, true);
    return got;
}
int dup(int fd)
{
    REAL("dup", int (*)(int));
    int got = real(fd);
    if (watched(fd))
        watch(got, true);
    return got;
}

ssize_t read(int fd, void *buf, size_t n)
{
    REAL("read", ssize_t (*)(int, void *, size_t));
    if (watched(fd) && failnow(true)) {
        if (kind == 1)
            return real(fd, buf, halved(n));
        errno = readerr();
        return -1;
    }
    return real(fd, buf, n);
}
ssize_t write(int fd, const void *buf, size_t n)
{
    REAL("write", ssize_t (*)(int, const void *, size_t));
    if (watched(fd) && failnow(true)) {
        if (kind == 1)
            return real(fd, buf, halved(n));
        errno = failerr;
        return -1;
    }
    return real(fd, buf, n);
}
ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
    REAL("pread", ssize_t (*)(int, void *, size_t, off_t));
    if (watched(fd) && failnow(true)) {
        if (kind == 1)
            return real(fd, buf, halved(n), at);
        errno = readerr();
        return -1;
    }
    return real(fd, buf, n, at);
}
ssize_t pread64(int fd, void *buf, size_t n, off_t at) { return pread(fd, buf, n, at); }
ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    REAL("pwrite", ssize_t (*)(int, const void *, size_t, off_t));
    if (watched(fd) && failnow(true)) {
        if (kind == 1)
            return real(fd, buf, halved(n), at);
        errno = failerr;
        return -1;
    }
    return real(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void *buf, size_t n, off_t at) { return pwrite(fd, buf, n, at); }
off_t lseek(int fd, off_t at, int whence)
{
    REAL("lseek", off_t (*)(int, off_t, int));
    if (watched(fd) && failnow(false)) {
        errno = readerr();
        return -1;
    }
    return real(fd, at, whence);
}
off_t lseek64(int fd, off_t at, int whence) { return lseek(fd, at, whence); }
int fsync(int fd)
{
    REAL("fsync", int (*)(int));
    if (watched(fd) && failnow(false)) {
        errno = failerr;
        return -1;
    }
    return real(fd);
}
int fdatasync(int fd) { return fsync(fd); }
int close(int fd)
{
    REAL("close", int (*)(int));
    bool fail = watched(fd) && failnow(false);
    watch(fd, false);
    int got = real(fd);  // a failed close still releases the descriptor
    if (fail) {
        errno = failerr;
        return -1;
    }
    return got;
}

int rename(const char *from, const char *to)
{
    REAL("rename", int (*)(const char *, const char *));
    if ((watchedpath(from) || watchedpath(to)) && failnow(false)) {
        errno = failerr;
        return -1;
    }
    return real(from, to);
}
int renameat(int fromdir, const char *from, int todir, const char *to)
{
    REAL("renameat", int (*)(int, const char *, int, const char *));
    if ((watchedpath(from) || watchedpath(to)) && failnow(false)) {
        errno = failerr;
        return -1;
    }
    return real(fromdir, from, todir, to);
}
int unlink(const char *path)
{
    REAL("unlink", int (*)(const char *));
    if (watchedpath(path) && failnow(false)) {
        errno = failerr;
        return -1;
    }
    return real(path);
}
int unlinkat(int dirfd, const char *path, int flags)
{
    REAL("unlinkat", int (*)(int, const char *, int));
    if (watchedpath(path) && failnow(false)) {
        errno = failerr;
        return -1;
    }
    return real(dirfd, path, flags);
}
int linkat(int fromdir, const char *from, int todir, const char *to, int flags)
{
    REAL("linkat", int (*)(int, const char *, int, const char *, int));
    if (watchedpath(to) && failnow(false)) {
        errno = failerr;
        return -1;
    }
    return real(fromdir, from, todir, to, flags);
}

FILE *fopen(const char *path, const char *mode)
{
    REAL("fopen", FILE *(*)(const char *, const char *));
    bool mine = watchedpath(path);
    if (mine && failnow(false)) {
        errno = failerr;
        return nullptr;
    }
    FILE *f = real(path, mode);
    if (mine && f)
        watch(fileno(f), true);
    return f;
}
FILE *fopen64(const char *path, const char *mode) { return fopen(path, mode); }

// A stream call that fails leaves the stream's error flag set, as a failed
// transfer underneath would.
void brokenstream(FILE *f) { f->_flags |= 0x20; }  // glibc's _IO_ERR_SEEN

size_t fwrite(const void *buf, size_t size, size_t n, FILE *f)
{
    REAL("fwrite", size_t (*)(const void *, size_t, size_t, FILE *));
    if (watched(f) && failnow(true)) {
        size_t done = 0;
        if (kind == 1 && size > 0)
            done = real(buf, 1, halved(size * n), f) / size;
        brokenstream(f);
        errno = failerr;
        return done;
    }
    return real(buf, size, n, f);
}
size_t fread(void *buf, size_t size, size_t n, FILE *f)
{
    REAL("fread", size_t (*)(void *, size_t, size_t, FILE *));
    if (watched(f) && failnow(true)) {
        size_t done = 0;
        if (kind == 1 && size > 0)
            done = real(buf, 1, halved(size * n), f) / size;
        brokenstream(f);
        errno = readerr();
        return done;
    }
    return real(buf, size, n, f);
}
int fseeko(FILE *f, off_t at, int whence)
{
    REAL("fseeko", int (*)(FILE *, off_t, int));
    if (watched(f) && failnow(false)) {
        brokenstream(f);
        errno = readerr();
        return -1;
    }
    return real(f, at, whence);
}
int fseeko64(FILE *f, off_t at, int whence) { return fseeko(f, at, whence); }
int fseek(FILE *f, long at, int whence) { return fseeko(f, at, whence); }
int fflush(FILE *f)
{
    REAL("fflush", int (*)(FILE *));
    if (watched(f) && failnow(false)) {
        brokenstream(f);
        errno = failerr;
        return EOF;
    }
    return real(f);
}
int fclose(FILE *f)
{
    REAL("fclose", int (*)(FILE *));
    bool mine = watched(f);
    bool fail = mine && failnow(false);
    if (mine)
        watch(fileno(f), false);
    int got = real(f);  // a failed close still releases the stream
    if (fail) {
        errno = failerr;
        return EOF;
    }
    return got;
}

}  // extern "C"
