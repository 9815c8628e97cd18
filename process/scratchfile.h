// The scratch file's life: created exclusively, locked, registered for
// removal should a fatal signal end the process, removed on every way out.
//
// Two ways to make one:
//   - by name (the programs' "PONTOS.DAT" in the current folder): anything
//     already standing under the name is left exactly as it is and the
//     pass refuses, telling a file that a running render holds (it keeps a
//     lock on it for as long as it exists) from one that nobody holds;
//   - with a unique name in a folder ("surfrender-" and six letters or
//     digits), so that any number of runs can share the folder. The name
//     appears only once the file is locked, so a file of such a name that
//     nobody holds was left by a run that died without removing it
//     (SIGKILL, a power cut): removeleftovers finds those.
//
// A large file is striped over unnamed files beside it (scratchstripes,
// scratchspace.h), which need no removal: they vanish with the process.
//
// Signals: the file's name is registered with removeonsignal.h. Only a
// program that calls removeonfatalsignals() (both programs do, at the start
// of main) has its scratch file removed by SIGINT, SIGTERM, SIGHUP and
// SIGQUIT; the library installs no handler of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scratchspace.h"
#include "removeonsignal.h"

class scratchfile {
public:
    scratchfile() = default;
    ~scratchfile() { remove(); }
    scratchfile(const scratchfile &) = delete;
    scratchfile &operator=(const scratchfile &) = delete;

    // Creates path exclusively; false with error set to one line naming the
    // file and the cause (in use by a running render, left over, the folder
    // refuses).
    bool create(const std::string &path, std::string &error);
    // Creates a file of a unique name in folder dir.
    bool createin(const std::string &dir, std::string &error);

    // No file in any folder: the records are held in bytes in memory,
    // reached with no system call. For the fuzzing of everything but the
    // disk. Never fails.
    void createinmemory();

    const std::string &path() const { return name; }
    // Where the records are read and written: the file's own descriptor
    // (it stays the scratchfile's: do not close it), or the bytes in memory.
    scratchspace space()
    {
        return inmemory ? scratchspace(bytes) : stripes ? scratchspace(*stripes) : scratchspace(fd);
    }
    // How the next file made is striped: segments of segment bytes over
    // files files (1: one file, no stripes). The defaults unless told.
    void stripeby(off_t segment, int files)
    {
        stripesegment = segment;
        stripefiles = files;
    }
    // The unnamed files made besides the named one so far.
    int stripesmade() const { return stripes ? stripes->made() : 0; }
    // Deletes the file and lets go of it; nothing when none was made. false
    // with errno set when it could not be deleted.
    bool remove();

private:
    bool take(int newfd, const std::string &path);
    bool takelocked(int newfd, const std::string &path, std::string &error);
    std::string name;
    int fd = -1;  // holds the lock
    signalremoval onsignal;
    bool inmemory = false;
    std::vector<unsigned char> bytes;  // the records, when in memory
    std::unique_ptr<scratchstripes> stripes;  // the file's stripes, with fd the first
    off_t stripesegment = scratchstripes::defaultsegment;
    int stripefiles = scratchstripes::defaultfiles;
};

// The files of createin's names in folder dir that no running render holds
// (nor anyone: a lock is tried), owned by this user, removed: how many, and
// the bytes they held. A folder that cannot be read has none.
struct leftovers {
    int files = 0;
    long long bytes = 0;
};
leftovers removeleftovers(const std::string &dir);

