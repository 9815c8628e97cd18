// Files a process must not leave behind when a signal ends it: the render's
// scratch file, a picture's temporary file. A name is registered while the
// file exists; a handler installed by the program's main removes every
// registered name and then lets the signal end the process as it would have
// (the default action, so the status is the usual 128 + n).
//
// The library never installs a handler by itself: a process's signal
// dispositions belong to its main. Registering costs nothing when no handler
// is installed, and the names are removed on every ordinary way out anyway.
#pragma once

#include <string>

#include <signal.h>

#include "surfrender_export.h"

SURFRENDER_API_BEGIN

// Installs the removing handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT. A
// signal that was ignored when this is called (nohup's SIGHUP, a background
// job's SIGINT) stays ignored. Call it once, early in main.
void removeonfatalsignals();

// The fatal signals held off in the calling thread for the object's
// lifetime: a file is created and registered under one, so that no signal
// comes between the two.
class holdfatalsignals {
public:
    holdfatalsignals();
    ~holdfatalsignals();
    holdfatalsignals(const holdfatalsignals &) = delete;
    holdfatalsignals &operator=(const holdfatalsignals &) = delete;

private:
    sigset_t old;  // the thread's signal mask before
};

// Removes every registered file now, as the handler does; for a way out of
// the process that runs no destructors. Async-signal-safe.
void removeregistered();

// A registered name, unregistered when it goes away. The path is made
// absolute when registered, so a later change of folder does not move it.
// Registration can fail (the name is too long, or every slot is taken by
// other files of the process at once); the file is then simply not removed
// by a signal, which registered() tells.
class signalremoval {
public:
    signalremoval() = default;
    ~signalremoval() { release(); }
    // Registers path (a file that exists now and is ours), in place of
    // whatever was registered before.
    void arm(const std::string &path);
    signalremoval(const signalremoval &) = delete;
    signalremoval &operator=(const signalremoval &) = delete;
    bool registered() const { return slot >= 0; }
    // Removes the file at path (the name as the caller knows it) and
    // unregisters it, with the fatal signals held off in this thread in
    // between, so that a signal never finds the name unregistered while the
    // file still stands. A failed unlink is tried once more. false with
    // errno set when the file could not be removed (one already gone counts
    // as removed).
    bool removenow(const std::string &path);
    // Unregisters without removing: the file is the user's now (a picture
    // renamed onto its target).
    void release();

private:
    int slot = -1;
};

SURFRENDER_API_END
