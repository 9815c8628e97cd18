// The viewer's 't': a turntable GIF of one view, made on a thread of its
// own while the window goes on answering.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "surfrender/surfrender.hpp"

class turntablejob {
public:
    // Starts drawing the turntable of view (turntableframes frames from its
    // azimuth, at its scale) into path, a file of ours that stands empty
    // there: a WebP when its name ends in .webp, else a GIF; woken is called
    // from the job's thread as frames are done.
    turntablejob(const surfrender::scene &view, const std::string &path,
                 const surfrender::options &o, std::function<void()> woken);
    // Stops a turntable not yet done (it then leaves no file, path's empty
    // one included) and waits for the thread; finished() afterwards.
    void cancel();
    ~turntablejob() { cancel(); }
    turntablejob(const turntablejob &) = delete;
    turntablejob &operator=(const turntablejob &) = delete;

    const surfrender::scene &scene() const { return view; }
    const std::string &path() const { return where; }
    int framesdone() const { return done; }
    bool finished() const { return over; }
    // Once finished: empty when the GIF is whole at path, else why not.
    std::string error() const;
    bool cancelled() const { return stopped; }  // finished by cancel, unfinished

private:
    surfrender::scene view;
    std::string where;
    std::atomic<int> done{0};
    std::atomic<bool> over{false}, stop{false}, stopped{false};
    mutable std::mutex guard;
    std::string why;
    std::thread worker;
};
