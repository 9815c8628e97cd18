// The viewer's render thread (see renderworker.h).
#include "renderworker.h"

#include <utility>

#include "viewstate.h"

namespace {

// Thrown out of a surface function to stop a fit nobody waits for any more.
struct fitstopped {};

}  // namespace

namespace {

// What the render thread keeps of the surfaces' points from one view to the
// next: a turn, a zoom or a resize then costs no call of the coordinate
// functions. About 120 bytes a grid cell: some half a million cells.
constexpr std::size_t keptbytes = std::size_t(64) << 20;
// And the patch records of a picture, in memory rather than in a scratch
// file, sorted and painted on every thread: 110 bytes a patch, some 610 000
// patches (two surfaces of a grid of 550). A larger scene goes through the
// scratch file as the command's renders do.
constexpr std::size_t recordbytes = std::size_t(64) << 20;

surfrender::options keeping(surfrender::options o)
{
    if (!o.points)
        o.points = surfrender::keptpoints(keptbytes);
    if (!o.records)
        o.records = surfrender::keptrecords(recordbytes);
    return o;
}

}  // namespace

renderworker::renderworker(surfrender::options o, std::function<void()> w)
    : options(keeping(std::move(o))), wake(std::move(w)), thread([this] { run(); })
{
}

renderworker::~renderworker()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    ready.notify_one();
    thread.join();
}

void renderworker::request(renderrequest r)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        latest = r.version;
        latestfit = r.fit ? r.fitid : 0;
        next = std::move(r);
        pending = true;
        busyflag = true;
    }
    ready.notify_one();
}

std::vector<renderresult> renderworker::take()
{
    std::lock_guard<std::mutex> hold(lock);
    return std::move(results);
}

void renderworker::run()
{
    uint64_t knownfit = 0;  // the last fit found, kept for the requests after it
    double knownscale = 0;
    for (;;) {
        renderrequest job;
        {
            std::unique_lock<std::mutex> hold(lock);
            busyflag = pending;
            ready.wait(hold, [this] { return pending || stopping; });
            if (stopping)
                return;
            job = std::move(next);
            next = {};
            pending = false;
        }
        phaseof = int(surfrender::phase::tessellate);
        doneof = 0;
        renderresult out;
        out.version = job.version;
        auto finish = [&] {
            {
                std::lock_guard<std::mutex> hold(lock);
                results.push_back(std::move(out));
            }
            wake();
        };
        try {
            if (job.fit && job.fitid != knownfit) {
                // The fit visits every grid point without a progress report:
                // its first coordinate function asks whether the newest
                // request still needs this fit.
                surfrender::scene s = job.fitscene;
                for (surfrender::surface &f : s.surfaces)
                    f.x = [this, x = f.x, id = job.fitid](double u, double v) {
                        if (stopping.load() || latestfit.load() != id)
                            throw fitstopped();
                        return x(u, v);
                    };
                knownscale = surfrender::fitscale(s);
                knownfit = job.fitid;
                out.fitted = true;
                out.fitid = knownfit;
                out.fitscale = knownscale;
            }
            if (job.fit)
                job.scene.view.scale = zoomed(knownscale, job.zooms);
            surfrender::options o = options;
            o.progress = [this, version = job.version](surfrender::phase p, double done) {
                phaseof = int(p);
                doneof = done;
                return wanted(version);
            };
            out.picture = surfrender::render(job.scene, o);
            out.scene = std::move(job.scene);
            out.drawn = true;
        } catch (const fitstopped &) {
        } catch (const surfrender::cancelled &) {
        } catch (const std::exception &e) {
            out.error = e.what();
        }
        if (out.drawn || out.fitted || !out.error.empty())
            finish();
    }
}
