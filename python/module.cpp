// The Python binding, surfrender._core: a scene comes in as the text of a
// scene file (written by the Python package from its Scene and Surface
// values, or read from a file), so every setting and every check is the
// scene reader's own; surfaces given as Python callables or as arrays are
// then put in place of the reader's placeholders. Rendering runs with the
// GIL released: the walks never call into Python, since a callable's values
// are computed in one call per coordinate, on the calling thread, and
// looked up from a table (the render waiting for a table still to come).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "datagrid.h"
#include "pipeline.h"
#include "scenefile.h"
#include "surfrender/surfrender.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// The Python package writes scene texts under this name; their messages
// drop the name and the place, which point into a text nobody wrote.
const std::string generatedpath = "<scene>";

std::string withoutplace(const std::string &message, bool generated)
{
    if (!generated || message.compare(0, generatedpath.size() + 1, generatedpath + ":") != 0)
        return message;
    size_t at = generatedpath.size() + 1;
    // ":LINE:COL: " or ": "
    size_t digits = at;
    for (int field = 0; field < 2; ++field) {
        size_t from = digits;
        while (digits < message.size() && std::isdigit(static_cast<unsigned char>(message[digits])))
            ++digits;
        if (digits == from || digits >= message.size() || message[digits] != ':')
            break;
        ++digits;
        at = digits;
    }
    while (at < message.size() && message[at] == ' ')
        ++at;
    return message.substr(at);
}

// ---- Surfaces from callables ---------------------------------------------

std::atomic<uint64_t> nextid{1};

using darray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A surface's three Python callables and the arrays of their values that
// the table reads, let go with the GIL held whichever thread drops the last
// reference.
struct pycalls {
    py::object f[3];
    py::object kept[3];
    ~pycalls()
    {
        py::gil_scoped_acquire locked;
        for (py::object &o : f)
            o = py::object();
        for (py::object &o : kept)
            o = py::object();
    }
};

// The values of a, if nothing but a can ever change them: a and every
// array it is a view of held by one reference each (a by the caller, each
// base by its view), the last owning its memory; or one of the arrays
// given, made read-only for good. nullptr otherwise: the values are to be
// copied, since whoever holds them could write them while the render reads
// them without the GIL.
const double *unshared(const darray &a, const py::array &given0, const py::array &given1)
{
    py::array at = a;  // one more reference to a while it is looked at
    bool one = a.ref_count() == 2;
    for (;;) {
        if (at.is(given0) || at.is(given1))
            return a.data();
        py::object base = at.base();
        if (!py::isinstance<py::array>(base))
            break;
        one = one && base.ref_count() == 2;  // its view's, and base's own
        at = py::reinterpret_borrow<py::array>(base);
    }
    return one && at.owndata() ? a.data() : nullptr;
}

// An array of n doubles that nothing can write once made read-only: its
// memory is held by a capsule, which gives no writable buffer, so numpy
// refuses to make it writeable again.
py::array sealedarray(size_t n, double *&data)
{
    std::unique_ptr<double[]> memory(new double[n > 0 ? n : 1]);
    data = memory.get();
    py::capsule holder(memory.get(), [](void *p) { delete[] static_cast<double *>(p); });
    memory.release();
    return py::array_t<double>({py::ssize_t(n)}, {py::ssize_t(sizeof(double))}, data, holder);
}

// One real number from what a callable gave for each of n points, or false.
// An array of n values is taken as it is where it can be (a view of it
// would hide that nothing else holds it); anything else is broadcast.
bool onenumber(const py::object &got, size_t n, darray &a)
{
    try {
        py::module_ numpy = py::module_::import("numpy");
        py::array values = numpy.attr("asarray")(got, "dtype"_a = "float64");
        if (values.ndim() != 1 || size_t(values.shape(0)) != n)
            values = numpy.attr("broadcast_to")(values, py::make_tuple(n));
        a = darray::ensure(values);
        return bool(a);
    } catch (py::error_already_set &) {
        return false;
    }
}

// The values of a surface's coordinates at every parameter pair the render
// is known to ask for, as the walks make them (the same operations on the
// same doubles, so the same bits): the 16-colour walk's cell corners, the
// four points of the normal's central differences about each cell centre
// and, for values of the centre, the centres; the full-colour walk's grid
// points and their normals' differences. They lie on products of parameter
// values, blocks. A pair outside them (the full-colour walk looks beside a
// grid point whose normal has no length) is computed alone, with the GIL.
struct pointtable {
    static constexpr int most = 6;
    struct block {
        std::vector<double> us, vs;  // sorted
        size_t first = 0;            // where its values start in x, y and z
    };
    // One parameter's values over all blocks, sorted, each with its place
    // in each block's list (-1: not there): one search finds a value for
    // every block at once.
    struct axis {
        std::vector<double> values;
        std::vector<std::array<int32_t, most>> in;
        // The entry of t, or -1; looks at hint and a few entries on the side
        // t lies (the walk's next value is mostly at or beside its last),
        // then searches.
        long find(double t, size_t &hint) const
        {
            const size_t n = values.size();
            if (hint < n) {
                const double here = values[hint];
                if (here == t)
                    return long(hint);
                if (here < t) {
                    for (size_t k = hint + 1; k < n && k <= hint + 8; ++k)
                        if (values[k] >= t) {
                            if (values[k] != t)
                                return -1;
                            return long(hint = k);
                        }
                } else {
                    for (size_t k = hint; k-- > 0 && k + 8 >= hint;)
                        if (values[k] <= t) {
                            if (values[k] != t)
                                return -1;
                            return long(hint = k);
                        }
                }
            }
            auto at = std::lower_bound(values.begin(), values.end(), t);
            if (at == values.end() || *at != t)
                return -1;
            return long(hint = size_t(at - values.begin()));
        }
    };
    std::vector<block> blocks;
    axis u, v;
    // Each coordinate's values, points block after block: the callable's
    // own array where nothing else can reach it (held in calls), else a
    // copy in own.
    const double *values[3] = {nullptr, nullptr, nullptr};
    std::vector<double> own[3];
    std::shared_ptr<pycalls> calls;
    std::string which;  // "surface K", for messages
    uint64_t id = nextid++;  // no two tables share it

    // The render may start before the callables have given the values: a
    // lookup waits until they have (ready), or stops the render when they
    // failed (the caller then raises what they raised).
    enum { pending, ready, failed };
    std::atomic<int> state{pending};
    mutable std::mutex gate;
    mutable std::condition_variable opened;
    void settle(int to)
    {
        {
            std::lock_guard<std::mutex> held(gate);
            state.store(to, std::memory_order_release);
        }
        opened.notify_all();
    }
    void waitready() const
    {
        std::unique_lock<std::mutex> held(gate);
        opened.wait(held, [this] { return state.load(std::memory_order_acquire) != pending; });
        if (state.load(std::memory_order_acquire) == failed)
            throw surfrender::cancelled();
    }

    // The walk's last two points on this thread, in one record so that a
    // lookup reaches thread-local memory once: the walk asks for x, y and z
    // at a corner in turn, and for a normal's differences it alternates
    // between the two points either side of the centre. Initial-exec: the
    // module's few bytes fit the space the loader keeps for modules opened
    // later, and the general model costs a call on every point.
    struct lastpoints {
        uint64_t id;
        double u[2], v[2];
        size_t index[2], uhint, vhint;
    };

    double at(int c, double pu, double pv) const
    {
        if (state.load(std::memory_order_acquire) != ready)
            waitready();
        static thread_local lastpoints last __attribute__((tls_model("initial-exec")));
        lastpoints &l = last;
        if (l.id == id) {
            if (l.u[0] == pu && l.v[0] == pv)
                return values[c][l.index[0]];
            if (l.u[1] == pu && l.v[1] == pv)
                return values[c][l.index[1]];
        } else {
            l.id = id;
            l.uhint = l.vhint = 0;
            l.u[0] = l.u[1] = std::nan("");  // equal to nothing
        }
        long i = u.find(pu, l.uhint), j = i < 0 ? -1 : v.find(pv, l.vhint);
        if (j >= 0)
            for (size_t k = 0; k < blocks.size(); ++k) {
                int32_t bi = u.in[size_t(i)][k], bj = v.in[size_t(j)][k];
                if (bi >= 0 && bj >= 0) {
                    l.u[1] = l.u[0];
                    l.v[1] = l.v[0];
                    l.index[1] = l.index[0];
                    l.u[0] = pu;
                    l.v[0] = pv;
                    l.index[0] = blocks[k].first + size_t(bi) * blocks[k].vs.size() + size_t(bj);
                    return values[c][l.index[0]];
                }
            }
        return alone(c, pu, pv);
    }

    double alone(int c, double pu, double pv) const
    {
        py::gil_scoped_acquire locked;
        darray uarr = darray(py::ssize_t(1)), varr = darray(py::ssize_t(1));
        *uarr.mutable_data() = pu;
        *varr.mutable_data() = pv;
        py::object got = calls->f[c](uarr, varr);
        darray a;
        if (!onenumber(got, 1, a)) {
            PyErr_Clear();
            throw surfrender::error(which + " " + "xyz"[c] +
                                    ": the callable must give one real number for each point");
        }
        return *a.data();
    }
};

void sortunique(std::vector<double> &t)
{
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
}

// The axis over the blocks' sorted lists of one parameter.
void makeaxis(pointtable::axis &a, const std::vector<const std::vector<double> *> &lists)
{
    for (const auto *list : lists)
        a.values.insert(a.values.end(), list->begin(), list->end());
    sortunique(a.values);
    std::array<int32_t, pointtable::most> none;
    none.fill(-1);
    a.in.assign(a.values.size(), none);
    for (size_t k = 0; k < lists.size(); ++k) {
        size_t at = 0;
        for (size_t n = 0; n < lists[k]->size(); ++n) {
            while (a.values[at] != (*lists[k])[n])
                ++at;
            a.in[at][k] = int32_t(n);
        }
    }
}

// The table's parameter values for the grid of s in a picture of colours,
// with centres where a side is shaded by a value.
void tablepoints(const surfrender::surface &s, surfrender::colours colours, pointtable &t)
{
    const surfgrid g = {s.umin, s.umax, s.vmin, s.vmax, double(s.nu), double(s.nv)};
    if (reversedgrid(g))
        return;
    const gridwalk w(g);
    const double h = diffstep;
    std::vector<double> corneru, cornerv, uside, vside, umid, vmid;
    w.rows([&](double u) {
        corneru.push_back(u);
        corneru.push_back(u - w.du);
        double mid = u - w.uhalf;  // the centre normalwith differences about
        umid.push_back(mid);
        uside.push_back(mid + h);
        uside.push_back(mid - h);
        return true;
    });
    w.columns([&](double v) {
        cornerv.push_back(v);
        cornerv.push_back(v - w.dv);
        double mid = v - w.vhalf;
        vmid.push_back(mid);
        vside.push_back(mid + h);
        vside.push_back(mid - h);
        return true;
    });
    std::vector<std::pair<std::vector<double>, std::vector<double>>> products;
    const bool full = colours == surfrender::colours::full;
    if (full) {
        // The grid points among the corners, and the differences about them.
        std::vector<double> su = gridsteps(s.umin, s.umax, s.nu);
        std::vector<double> sv = gridsteps(s.vmin, s.vmax, s.nv);
        corneru.insert(corneru.end(), su.begin(), su.end());
        cornerv.insert(cornerv.end(), sv.begin(), sv.end());
        std::vector<double> suside, svside;
        for (double u : su) {
            suside.push_back(u + h);
            suside.push_back(u - h);
        }
        for (double v : sv) {
            svside.push_back(v + h);
            svside.push_back(v - h);
        }
        products.emplace_back(std::move(suside), sv);
        products.emplace_back(su, std::move(svside));
    }
    const bool valued = s.front.shade == surfrender::shading::value ||
                        s.back.shade == surfrender::shading::value;
    if (valued && !full)
        products.emplace_back(umid, vmid);
    products.emplace_back(std::move(umid), std::move(vside));
    products.emplace_back(std::move(uside), std::move(vmid));
    products.emplace_back(std::move(corneru), std::move(cornerv));
    std::vector<const std::vector<double> *> us, vs;
    size_t first = 0;
    for (auto k = products.rbegin(); k != products.rend(); ++k) {
        pointtable::block b;
        b.us = std::move(k->first);
        b.vs = std::move(k->second);
        sortunique(b.us);
        sortunique(b.vs);
        b.first = first;
        first += b.us.size() * b.vs.size();
        t.blocks.push_back(std::move(b));
    }
    for (const auto &b : t.blocks) {
        us.push_back(&b.us);
        vs.push_back(&b.vs);
    }
    makeaxis(t.u, us);
    makeaxis(t.v, vs);
}


// The table of a surface's callables, its values still to come (fill).
std::shared_ptr<pointtable> newtable(const surfrender::surface &s, surfrender::colours colours,
                                     const py::object calls[3], const std::string &which)
{
    auto t = std::make_shared<pointtable>();
    t->which = which;
    t->calls = std::make_shared<pycalls>();
    for (int c = 0; c < 3; ++c)
        t->calls->f[c] = calls[c];
    tablepoints(s, colours, *t);
    return t;
}

// Calls the three callables once each with the arrays of every point and
// keeps their values. A callable's exception goes to the caller as it is.
void fill(pointtable &t)
{
    const py::object *calls = t.calls->f;
    const std::string &which = t.which;
    size_t n = 0;
    for (const auto &b : t.blocks)
        n += b.us.size() * b.vs.size();
    double *up, *vp;
    py::array uarr = sealedarray(n, up), varr = sealedarray(n, vp);
    for (const auto &b : t.blocks)
        for (double u : b.us)
            for (double v : b.vs) {
                *up++ = u;
                *vp++ = v;
            }
    uarr.attr("flags").attr("writeable") = false;
    varr.attr("flags").attr("writeable") = false;
    for (int c = 0; c < 3; ++c) {
        py::object got = calls[c](uarr, varr);
        darray a;
        if (!onenumber(got, n, a)) {
            PyErr_Clear();
            throw surfrender::error(which + " " + "xyz"[c] +
                                    ": the callable must give one real number for each of the " +
                                    std::to_string(n) + " points it is given");
        }
        got = py::object();
        if ((t.values[c] = unshared(a, uarr, varr))) {
            t.calls->kept[c] = std::move(a);
        } else {
            t.own[c].assign(a.data(), a.data() + n);
            t.values[c] = t.own[c].data();
        }
    }
}

// ---- Surfaces from arrays --------------------------------------------------

// The points of arrays x, y and z of shape (nu + 1, nv + 1), axis 0 along u.
std::shared_ptr<const gridpoints> gridof(const py::object arrays[3], const std::string &which)
{
    auto g = std::make_shared<gridpoints>();
    std::vector<double> *values[3] = {&g->x, &g->y, &g->z};
    const char *names[3] = {"x", "y", "z"};
    for (int c = 0; c < 3; ++c) {
        darray a = darray::ensure(arrays[c]);
        if (!a) {
            PyErr_Clear();
            throw surfrender::error(which + " " + names[c] + ": not an array of real numbers");
        }
        if (a.ndim() != 2 || a.shape(0) < 2 || a.shape(1) < 2)
            throw surfrender::error(which + " " + names[c] +
                                    ": an array of shape (nu + 1, nv + 1), at least (2, 2), "
                                    "is wanted");
        int nu = int(std::min<py::ssize_t>(a.shape(0) - 1, surfrender::maxgrid + 1));
        int nv = int(std::min<py::ssize_t>(a.shape(1) - 1, surfrender::maxgrid + 1));
        if (nu > surfrender::maxgrid || nv > surfrender::maxgrid)
            throw surfrender::error(which + " " + names[c] + ": at most " +
                                    std::to_string(surfrender::maxgrid + 1) +
                                    " points along each axis");
        if (c == 0) {
            g->nu = nu;
            g->nv = nv;
        } else if (nu != g->nu || nv != g->nv) {
            throw surfrender::error(which + ": x, y and z must have the same shape");
        }
        values[c]->assign(a.data(), a.data() + a.size());
    }
    return g;
}

// ---- Rendering -----------------------------------------------------------

// A picture with the scene that made it, for the formats that are drawn
// from the scene's patches rather than from pixels (SVG, PDF).
struct pyimage {
    surfrender::image picture;
    std::shared_ptr<const surfrender::scene> scene;
    surfrender::options options;  // its threads and scratch folder
};

// The format save writes: format when given, else the one path's extension
// names (none: PNG), as the command's -o chooses.
std::string formatof(const std::string &path, const std::string &format)
{
    auto known = [](std::string name) {
        for (char &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return name == "png" || name == "svg" || name == "pdf" ? name : std::string();
    };
    if (!format.empty()) {
        std::string f = known(format);
        if (f.empty())
            throw surfrender::error("format \"" + format + "\": png, svg or pdf");
        return f;
    }
    size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return "png";
    std::string f = known(path.substr(dot + 1));
    if (f.empty())
        throw surfrender::error(path + ": no picture format has the extension \"" +
                                path.substr(dot) + "\" (.png, .svg or .pdf; or give format)");
    return f;
}

// What the package hands over for one surface: None for a surface of
// expressions (in the text), or (kind, x, y, z) with kind "call" or "data".
// The tables of the callables are returned to be filled.
std::vector<std::shared_ptr<pointtable>> putsurfaces(surfrender::scene &s, const py::list &given)
{
    std::vector<std::shared_ptr<pointtable>> tables;
    if (given.size() != s.surfaces.size())
        throw surfrender::error("the scene's surfaces do not match its text");
    for (size_t k = 0; k < given.size(); ++k) {
        py::object one = given[k];
        if (one.is_none())
            continue;
        py::tuple t = one.cast<py::tuple>();
        std::string kind = t[0].cast<std::string>();
        py::object parts[3] = {t[1], t[2], t[3]};
        const std::string which = "surface " + std::to_string(k + 1);
        surfrender::surface &surf = s.surfaces[k];
        if (kind == "call") {
            auto table = newtable(surf, s.colours, parts, which);
            tables.push_back(table);
            surf.x = [table](double u, double v) { return table->at(0, u, v); };
            surf.y = [table](double u, double v) { return table->at(1, u, v); };
            surf.z = [table](double u, double v) { return table->at(2, u, v); };
        } else {
            setgridpoints(surf, gridof(parts, which));
        }
    }
    return tables;
}

std::vector<std::pair<std::string, std::string>> setsof(const py::object &sets)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (!sets.is_none())
        for (auto item : sets.cast<py::list>()) {
            py::tuple t = item.cast<py::tuple>();
            out.emplace_back(t[0].cast<std::string>(), t[1].cast<std::string>());
        }
    return out;
}

// The scene from a text (path names it) or, text None, from the file at path.
loadedscene readwith(const py::object &text, const std::string &path, const py::object &sets)
{
    auto s = setsof(sets);
    if (text.is_none()) {
        py::gil_scoped_release unlocked;
        return readscene(path, s);
    }
    std::string t = text.cast<std::string>();
    py::gil_scoped_release unlocked;
    return parsescene(t, path, s);
}

const char *phasename(surfrender::phase p)
{
    switch (p) {
    case surfrender::phase::tessellate:
        return "tessellate";
    case surfrender::phase::sort:
        return "sort";
    case surfrender::phase::paint:
        break;
    }
    return "paint";
}

// The picture of a scene whose surfaces are all in place, fitted as the
// command fits it; what the fit warns of goes to warnings. Without the GIL.
surfrender::image drawn(loadedscene &f, const surfrender::options &o,
                        std::vector<std::string> &warnings)
{
    // The middle and the scale that fit, as the command finds them.
    if (f.fitcentre || f.fitscale) {
        const surfrender::framing box = surfrender::frame(f.scene);
        if (f.fitcentre)
            for (int a = 0; a < 3; ++a)
                f.scene.view.middle[a] = box.middle[a];
        if (f.fitscale)
            f.scene.view.scale = surfrender::fitscale(f.scene);
        for (size_t k = 0; k < box.faroutside.size(); ++k)
            if (box.faroutside[k])
                warnings.push_back(
                    "surface " + std::to_string(k + 1) + ": " +
                    std::to_string(box.faroutside[k]) +
                    (box.faroutside[k] == 1 ? " grid point lies" : " grid points lie") +
                    " far outside the rest, left out of the fit; a clip box (x, y, z = "
                    "[min, max]) cuts the surface to what it shows");
    }
    return surfrender::render(f.scene, o);
}

// What a render on another thread tells the calling thread: the progress
// it made, in order, and that it has ended. It never waits for an answer
// (the calling thread may be in a callable); told to stop, it stops at its
// next report.
struct relay {
    std::mutex lock;
    std::condition_variable told;
    std::deque<std::pair<surfrender::phase, double>> reports;
    bool ended = false;
    std::atomic<bool> stop{false};
};

// A scene with callables is drawn on another thread while this one calls
// them, surface after surface: the walk of a surface waits for its table
// alone, so the first surfaces are walked while the later ones' callables
// run. Everything Python sees stays on this thread, in the order it had:
// the callables, the caller's progress callback (given each report as the
// render made it) and the signal check that turns Ctrl-C into
// KeyboardInterrupt. Whatever stops the render (a callable's exception,
// KeyboardInterrupt, progress saying False or raising) reaches the caller
// once the render has ended and removed its scratch file.
surfrender::image drawnbeside(loadedscene &f, surfrender::options o,
                              const std::vector<std::shared_ptr<pointtable>> &tables,
                              const py::object &progress, std::vector<std::string> &warnings)
{
    relay r;
    o.progress = [&r](surfrender::phase p, double done) {
        if (r.stop.load())
            return false;
        {
            std::lock_guard<std::mutex> held(r.lock);
            r.reports.emplace_back(p, done);
        }
        r.told.notify_one();
        return !r.stop.load();
    };
    surfrender::image picture;
    std::exception_ptr renderfailed, stoppedby;
    bool saidstop = false;
    std::thread worker([&] {
        try {
            picture = drawn(f, o, warnings);
        } catch (...) {
            renderfailed = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> held(r.lock);
            r.ended = true;
        }
        r.told.notify_one();
    });
    auto stopwith = [&](std::exception_ptr why) {
        stoppedby = why;
        r.stop = true;
        for (const auto &t : tables)
            if (t->state.load() == pointtable::pending)
                t->settle(pointtable::failed);
    };
    try {
        for (const auto &t : tables) {
            fill(*t);
            t->settle(pointtable::ready);
        }
    } catch (...) {
        stopwith(std::current_exception());
    }
    for (bool ended = false; !ended && !r.stop;) {
        std::deque<std::pair<surfrender::phase, double>> reports;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> held(r.lock);
            // Now and then without a report, for Ctrl-C in a long phase.
            r.told.wait_for(held, std::chrono::milliseconds(100),
                            [&r] { return !r.reports.empty() || r.ended; });
            reports.swap(r.reports);
            ended = r.ended;
        }
        try {
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            if (!progress.is_none())
                for (const auto &report : reports) {
                    py::object said = progress(phasename(report.first), report.second);
                    if (!said.is_none() && !bool(py::bool_(said))) {
                        saidstop = r.stop = true;
                        break;
                    }
                }
        } catch (...) {
            stopwith(std::current_exception());
        }
    }
    {
        py::gil_scoped_release unlocked;
        worker.join();
    }
    if (stoppedby)
        std::rethrow_exception(stoppedby);
    if (saidstop)
        throw surfrender::cancelled();
    if (renderfailed)
        std::rethrow_exception(renderfailed);
    return picture;
}

pyimage render(const py::object &text, const std::string &path, const py::object &sets,
               const py::list &surfaces, int threads, const py::object &progress,
               const std::string &scratchdir)
{
    loadedscene f = readwith(text, path, sets);
    // A scene that cannot be drawn is refused before a callable is called
    // (the reader's placeholders stand in for them until then).
    surfrender::validate(f.scene);
    const std::vector<std::shared_ptr<pointtable>> tables = putsurfaces(f.scene, surfaces);
    surfrender::options o;
    o.threads = threads;
    o.scratchdir = scratchdir;
    pyimage out;
    std::vector<std::string> warnings;
    if (!tables.empty()) {
        out.picture = drawnbeside(f, o, tables, progress, warnings);
    } else {
        // Called with the GIL released, on this thread: takes it to let
        // Python run its signal handlers (Ctrl-C raises KeyboardInterrupt
        // here, which stops the render and reaches the caller) and the
        // caller's callback.
        o.progress = [&progress](surfrender::phase p, double done) {
            py::gil_scoped_acquire locked;
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            if (progress.is_none())
                return true;
            py::object said = progress(phasename(p), done);
            return said.is_none() || bool(py::bool_(said));
        };
        py::gil_scoped_release unlocked;
        out.picture = drawn(f, o, warnings);
    }
    for (const std::string &w : warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) != 0)
            throw py::error_already_set();
    out.scene = std::make_shared<const surfrender::scene>(std::move(f.scene));
    out.options.threads = o.threads;
    out.options.scratchdir = o.scratchdir;
    return out;
}

// A summary of the scene as read, for checking a text without drawing it.
py::dict check(const py::object &text, const std::string &path, const py::object &sets,
               const py::object &surfaces)
{
    loadedscene f = readwith(text, path, sets);
    if (!surfaces.is_none() && py::len(surfaces) != f.scene.surfaces.size())
        throw surfrender::error("the scene's surfaces do not match its text");
    py::dict d;
    d["surfaces"] = f.scene.surfaces.size();
    d["width"] = f.scene.view.width;
    d["height"] = f.scene.view.height;
    py::list params;
    for (const auto &p : f.params)
        params.append(py::make_tuple(p.first, p.second));
    d["params"] = params;
    return d;
}

py::array palettearray()
{
    py::array_t<uint8_t> a({16, 3});
    std::memcpy(a.mutable_data(), surfrender::palette, 16 * 3);
    a.attr("flags").attr("writeable") = false;
    return a;
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled part of surfrender; use the surfrender package.";

    static py::exception<surfrender::error> error(m, "Error", PyExc_ValueError);
    static py::exception<surfrender::cancelled> cancelled(m, "Cancelled", error.ptr());
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const surfrender::cancelled &e) {
            cancelled(e.what());
        } catch (const surfrender::error &e) {
            error(withoutplace(e.what(), true).c_str());
        } catch (const sceneerror &e) {
            error(withoutplace(e.what(), true).c_str());
        }
    });

    m.attr("generated_path") = generatedpath;
    m.def("palette", &palettearray);
    m.attr("maxgrid") = surfrender::maxgrid;
    m.attr("maxsize") = surfrender::maxsize;
    m.def("processors", &surfrender::processors);
    m.def("render", &render, "text"_a, "path"_a, "sets"_a, "surfaces"_a, "threads"_a,
          "progress"_a, "scratchdir"_a);
    m.def("check", &check, "text"_a, "path"_a, "sets"_a, "surfaces"_a);

    py::class_<pyimage>(m, "Image", R"(A picture: colour numbers of the palette, or RGB in full colour.

Attributes
----------
pixels : numpy.ndarray
    uint8 array, a view of the picture's own memory (no copy), row 0 the top:
    colour numbers 0 to 15 of shape (height, width) in 16 colours; in full
    colour (``colours="full"``) RGB of shape (height, width, 3), or RGBA
    (height, width, 4) with ``background="none"``.
channels : int
    1, 3 or 4: the last axis of ``pixels`` in full colour.
palette : numpy.ndarray
    uint8 array of shape (16, 3): the RGB colour of each colour number.
width, height : int
    The picture's size in pixels.

Notes
-----
A notebook shows an Image inline through ``_repr_png_``.
)")
        .def_property_readonly("width", [](const pyimage &i) { return i.picture.width; })
        .def_property_readonly("height", [](const pyimage &i) { return i.picture.height; })
        .def_property_readonly("shape",
                               [](const pyimage &i) {
                                   return py::make_tuple(i.picture.height, i.picture.width);
                               })
        .def_property_readonly(
            "pixels",
            [](py::object self) {
                pyimage &i = self.cast<pyimage &>();
                const surfrender::image &p = i.picture;
                const py::ssize_t w = p.width, h = p.height, n = p.channels;
                if (n == 1)
                    return py::array_t<uint8_t>({h, w}, {w, py::ssize_t(1)},
                                                i.picture.pixels.data(), self);
                return py::array_t<uint8_t>({h, w, n}, {w * n, n, py::ssize_t(1)},
                                            i.picture.pixels.data(), self);
            },
            "uint8 array sharing the picture's memory: colour numbers of shape (height, width)\n"
            "in 16 colours, RGB (height, width, 3) or RGBA (height, width, 4) in full colour.")
        .def_property_readonly(
            "channels", [](const pyimage &i) { return i.picture.channels; },
            "1: colour numbers of the palette; 3: RGB; 4: RGBA (full colour, no background).")
        .def_property_readonly(
            "palette", [](const pyimage &) { return palettearray(); },
            "uint8 RGB triples of shape (16, 3), colour number n at row n.")
        .def(
            "to_png",
            [](const pyimage &i) {
                std::vector<uint8_t> bytes;
                {
                    py::gil_scoped_release unlocked;
                    bytes = surfrender::encodepng(i.picture);
                }
                return py::bytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
            },
            R"(The picture as the bytes of an indexed PNG file, as ``save`` writes it.)")
        .def(
            "_repr_png_",
            [](const pyimage &i) {
                std::vector<uint8_t> bytes = surfrender::encodepng(i.picture);
                return py::bytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
            })
        .def(
            "save",
            [](const pyimage &i, const py::object &path, const std::string &format) {
                std::string p = py::str(py::module_::import("os").attr("fspath")(path));
                std::string f = formatof(p, format);
                py::gil_scoped_release unlocked;
                if (f == "png" || !i.scene)
                    surfrender::writepng(i.picture, p);
                else if (f == "svg")
                    surfrender::writesvg(*i.scene, p, i.options);
                else
                    surfrender::writepdf(*i.scene, p, i.options);
            },
            "path"_a, "format"_a = "", R"(Writes the picture to path: PNG, SVG or PDF.

The file is written under a temporary name beside path and renamed onto it
once complete, so a failure leaves whatever stood at path as it was. PNG is
an indexed PNG of the pixels; SVG and PDF are drawn from the scene's
patches (the render's picture but for the anti-aliasing of edges), so the
Image keeps its scene for them.

Parameters
----------
path : str or os.PathLike
    Where the picture goes; its extension (.png, .svg, .pdf) says the
    format, PNG where it has none.
format : str, optional
    "png", "svg" or "pdf", whatever the extension.

Raises
------
surfrender.Error
    When the file cannot be written; the message names it and the cause.
)")
        .def("__repr__", [](const pyimage &i) {
            return "<surfrender.Image " + std::to_string(i.picture.width) + "x" +
                   std::to_string(i.picture.height) + ">";
        });
}
