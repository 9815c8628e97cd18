// A turntable GIF on a thread of its own: the library's animation, its
// progress counted for the viewer's footer, stopped by the viewer's quit.
#include "turntable.h"

#include <memory>

#include <unistd.h>

#include "viewstate.h"

// Renders on a worker thread that owns copies of the scene, path, options and callback, and
// reports back through atomics and one mutex-guarded string. The progress callback carries the
// frame count out and the stop request in; any exception becomes the error text and removes the
// file.
turntablejob::turntablejob(const surfrender::scene &s, const std::string &path,
                           const surfrender::options &given, std::function<void()> woken)
    : view(s), where(path)
{
    worker = std::thread([this, given, woken] {
        std::string failed;
        try {
            surfrender::animation a;
            a.frames = turntableframes;
            a.fps = turntablefps;
            a.turntable = true;
            surfrender::options o = given;
            o.progress = [this, &woken](surfrender::phase, double share) {
                // Adding 0.5 rounds to the nearest frame: 6.9 gives 7, where the cast alone gives
                // 6.
                done = int(share * turntableframes + 0.5);
                woken();
                return !stop;
            };
            const bool webp = where.size() > 5 && where.compare(where.size() - 5, 5, ".webp") == 0;
            std::unique_ptr<surfrender::framesink> out =
                webp ? surfrender::webpwriter(where, a.fps) : surfrender::gifwriter(where, a.fps);
            surfrender::renderanimation(view, a, *out, o);
        } catch (const surfrender::cancelled &e) {
            failed = e.what();
            // Set only here, so a cancel that comes after the last progress call leaves a finished
            // file and cancelled() false.
            stopped = true;
        } catch (const std::exception &e) {
            failed = e.what();
        }
        if (!failed.empty())
            ::unlink(where.c_str());  // the empty file that held the name
        {
            std::lock_guard<std::mutex> hold(guard);
            why = failed;
        }
        // Set last, so whoever sees finished() finds the error and stopped settled.
        over = true;
        woken();
    });
}

void turntablejob::cancel()
{
    stop = true;
    // A second call, as from the destructor, finds nothing to join.
    if (worker.joinable())
        worker.join();
}

std::string turntablejob::error() const
{
    std::lock_guard<std::mutex> hold(guard);
    return why;
}
