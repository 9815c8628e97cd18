// The Python binding, surfrender._core: a scene comes in as the text of a
// scene file (written by the Python package from its Scene and Surface
// values, or read from a file), so every setting and every check is the
// scene reader's own; surfaces given as Python callables or as arrays are
// then put in place of the reader's placeholders. Rendering runs with the
// GIL released: the walks never call into Python, since a callable's values
// are computed in one call per coordinate, on threads of their own, and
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

#include <sys/mman.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "datagrid.h"
#include "pointtable.h"
#include "printable.h"
#include "scenefile.h"
#include "scenetext.h"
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

using darray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// What a callable is called in, on whichever thread calls it: the caller's
// context (contextvars; a copy for each call, since two threads cannot be
// in one context at once) and numpy's error state, which numpy before 2.0
// keeps in each thread's own state rather than in the context. Made, used
// and let go with the GIL held.
struct callerstate {
    py::object context, seterr, seterrcall, err, errcall;
    callerstate()
    {
        context = py::module_::import("contextvars").attr("copy_context")();
        py::module_ numpy = py::module_::import("numpy");
        seterr = numpy.attr("seterr");
        seterrcall = numpy.attr("seterrcall");
        err = numpy.attr("geterr")();
        errcall = numpy.attr("geterrcall")();
    }
    // The caller's numpy error state on this thread, for the calls made on it.
    void onthisthread() const
    {
        seterr(**err);
        seterrcall(errcall);
    }
    py::object call(const py::object &f, const py::handle &u, const py::handle &v) const
    {
        return context.attr("copy")().attr("run")(f, u, v);
    }
};

// A surface's three Python callables, the state they are called in and the
// arrays of their values that the table reads, let go with the GIL held
// whichever thread drops the last reference.
struct pycalls {
    py::object f[3];
    py::object kept[3];
    std::shared_ptr<const callerstate> state;
    ~pycalls()
    {
        py::gil_scoped_acquire locked;
        for (py::object &o : f)
            o = py::object();
        for (py::object &o : kept)
            o = py::object();
        state.reset();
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

// Memory for the points of a table: its n values of u, then its n of v. A
// large table's is one mapping advised to take huge pages: at 4 KiB pages,
// the faults of first writing them cost more than the writing (about 3 us
// a page measured, 5 ms for a table of grid 300), and the first call waits
// for them.
class pointmemory {
  public:
    explicit pointmemory(size_t n)
    {
        const size_t bytes = 2 * std::max<size_t>(n, 1) * sizeof(double);
#ifdef MADV_HUGEPAGE
        constexpr size_t huge = size_t(2) << 20;
        if (bytes >= huge) {
            const size_t length = (bytes + huge - 1) / huge * huge + huge;
            void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
            if (p != MAP_FAILED) {
                base = p;
                mapped = length;
                const uintptr_t at = (reinterpret_cast<uintptr_t>(p) + huge - 1) / huge * huge;
                us = reinterpret_cast<double *>(at);
                madvise(us, length - (at - reinterpret_cast<uintptr_t>(p)), MADV_HUGEPAGE);
                return;
            }
        }
#endif
        us = new double[bytes / sizeof(double)];
        base = us;
    }
    ~pointmemory()
    {
        if (mapped)
            munmap(base, mapped);
        else
            delete[] us;
    }
    pointmemory(const pointmemory &) = delete;
    pointmemory &operator=(const pointmemory &) = delete;
    double *us = nullptr;

  private:
    void *base = nullptr;
    size_t mapped = 0;  // the mapping's length; 0: new[]'s
};

// The arrays u and v of the n points in memory, which nothing can write:
// the memory is held by a capsule, which gives no writable buffer, so numpy
// refuses to make them writeable again once read-only, as they are made.
void sealedarrays(std::unique_ptr<pointmemory> memory, size_t n, py::array &u, py::array &v)
{
    double *at = memory->us;
    py::capsule holder(memory.get(), [](void *p) { delete static_cast<pointmemory *>(p); });
    memory.release();
    const std::vector<py::ssize_t> shape = {py::ssize_t(n)}, step = {py::ssize_t(sizeof(double))};
    u = py::array_t<double>(shape, step, at, holder);
    v = py::array_t<double>(shape, step, at + n, holder);
    u.attr("flags").attr("writeable") = false;
    v.attr("flags").attr("writeable") = false;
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

// A callable surface's table (pointtable.h) with the callables that fill it.
struct pytable : pointtable {
    std::shared_ptr<pycalls> calls;
    std::string which;  // "surface K", for messages
    // What the table's points are found from, when its calls are made.
    surfrender::surface plain;  // the surface without its coordinate functions
    surfrender::colours colours = surfrender::colours::sixteen;
};

// The table of a surface's callables, its points and values still to come
// (callrun).
std::shared_ptr<pytable> newtable(const surfrender::surface &s, surfrender::colours colours,
                                  const py::object calls[3],
                                  const std::shared_ptr<const callerstate> &state,
                                  const std::string &which)
{
    auto t = std::make_shared<pytable>();
    t->which = which;
    t->plain = s;
    t->plain.x = t->plain.y = t->plain.z = nullptr;
    t->colours = colours;
    t->calls = std::make_shared<pycalls>();
    t->calls->state = state;
    for (int c = 0; c < 3; ++c)
        t->calls->f[c] = calls[c];
    // A pair outside the table, computed alone on the walk's thread.
    t->alone = [held = t->calls, which](int c, double pu, double pv) {
        py::gil_scoped_acquire locked;
        darray uarr = darray(py::ssize_t(1)), varr = darray(py::ssize_t(1));
        *uarr.mutable_data() = pu;
        *varr.mutable_data() = pv;
        held->state->onthisthread();
        py::object got = held->state->call(held->f[c], uarr, varr);
        darray a;
        if (!onenumber(got, 1, a)) {
            PyErr_Clear();
            throw surfrender::error(which + " " + "xyz"[c] +
                                    ": the callable must give one real number for each point");
        }
        return *a.data();
    };
    return t;
}

// What a render on another thread tells the calling thread: the progress
// it made, in order, and that it has ended. It never waits for an answer;
// told to stop, it stops at its next report. Its lock also guards callrun.
struct relay {
    std::mutex lock;
    std::condition_variable told;
    std::deque<std::pair<surfrender::phase, double>> reports;
    bool ended = false;
    std::atomic<bool> stop{false};
};

// The calls of a render's callables, made on threads of their own while the
// render runs: call i is coordinate i % 3 of table i / 3, the calls begun
// in that order, each on the first thread free. A surface's first call
// finds its points and makes the two arrays its three calls are given (the
// others wait for them); the last of the three to come back opens its
// table to the walk. A failed call (an exception, or values that are not
// one number a point) stops the calls not yet begun. Everything here is
// guarded by the relay's lock, but for what a thread does with the GIL
// held: the arrays, and who is in a call.
struct callrun {
    struct surfacecalls {
        bool making = false, made = false, ready = false;
        py::array u, v;  // its points, read-only for good
        int back = 0;    // its calls come back
    };
    relay &r;
    const std::vector<std::shared_ptr<pytable>> &tables;
    std::condition_variable arrays;  // some surface's arrays are made
    std::vector<surfacecalls> surfaces;
    const size_t count;
    size_t next = 0;
    size_t finished = 0;  // threads that have made their last call
    bool failed = false;
    // Read without the lock before a call too. Ctrl-C sets it with the GIL
    // held, as a call is begun: a call either sees it or is interrupted.
    std::atomic<bool> stopping{false};
    std::vector<std::exception_ptr> failures;  // of each call
    // Each thread's Python thread id while it is in a call, else 0: Ctrl-C
    // interrupts them. Read and written with the GIL held.
    std::vector<unsigned long> incall;

    callrun(relay &r, const std::vector<std::shared_ptr<pytable>> &tables, size_t threads)
        : r(r), tables(tables), surfaces(tables.size()), count(3 * tables.size()),
          failures(count), incall(threads, 0)
    {
    }
    // No call begins after this; tables not yet open never will be. The
    // relay's lock held.
    void stophere()
    {
        stopping = true;
        for (const auto &t : tables)
            t->settle(pointtable::failed);
    }
};

// The two arrays of the points of surface k's table, made by its first
// call (false: making them failed, which that call reports). With the GIL.
bool pointsof(callrun &run, size_t k)
{
    callrun::surfacecalls &s = run.surfaces[k];
    pytable &t = *run.tables[k];
    std::unique_ptr<pointmemory> memory;
    size_t n = 0;
    {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> held(run.r.lock);
        if (s.making) {
            run.arrays.wait(held, [&s] { return s.made; });
            return s.ready;
        }
        s.making = true;
        held.unlock();
        try {
            tablepoints(t.plain, t.colours, t);
            n = t.count();
            memory = std::make_unique<pointmemory>(n);
            t.points(memory->us, memory->us + n);
        } catch (...) {
            held.lock();
            s.made = true;
            held.unlock();
            run.arrays.notify_all();
            throw;
        }
    }
    std::exception_ptr failed;
    try {
        sealedarrays(std::move(memory), n, s.u, s.v);
    } catch (...) {
        failed = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> held(run.r.lock);
        s.made = true;
        s.ready = !failed;
    }
    run.arrays.notify_all();
    if (failed)
        std::rethrow_exception(failed);
    return true;
}

// Call i of run, on the thread numbered me, with the GIL. A callable's
// exception goes on as it is.
void makecall(callrun &run, size_t me, size_t i)
{
    const size_t k = i / 3;
    const int c = int(i % 3);
    pytable &t = *run.tables[k];
    callrun::surfacecalls &s = run.surfaces[k];
    if (!pointsof(run, k) || run.stopping)
        return;
    const size_t n = t.count();
    run.incall[me] = PyThread_get_thread_ident();
    py::object got = t.calls->state->call(t.calls->f[c], s.u, s.v);
    run.incall[me] = 0;
    darray a;
    if (!onenumber(got, n, a)) {
        PyErr_Clear();
        throw surfrender::error(t.which + " " + "xyz"[c] +
                                ": the callable must give one real number for each of the " +
                                std::to_string(n) + " points it is given");
    }
    got = py::object();
    if ((t.values[c] = unshared(a, s.u, s.v))) {
        t.calls->kept[c] = std::move(a);
    } else {
        t.own[c].assign(a.data(), a.data() + n);
        t.values[c] = t.own[c].data();
    }
    bool last;
    {
        std::lock_guard<std::mutex> held(run.r.lock);
        last = ++s.back == 3;
    }
    if (last) {
        // Not under the lock: the walk's threads it wakes may take this
        // thread's processor for a while, and the render's reports need
        // the lock. A table that failed meanwhile stays failed.
        t.settle(pointtable::ready);
        s.u = s.v = py::array();
    }
}

// One of run's threads: the calls, one after another, as they come.
void callthread(callrun &run, size_t me)
{
    py::gil_scoped_acquire locked;
    for (;;) {
        size_t i;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> held(run.r.lock);
            if (run.stopping || run.next == run.count)
                break;
            i = run.next++;
        }
        try {
            // Before each call: what a call sets of numpy's error state
            // stays on its thread, and the next call there is another's.
            run.tables[i / 3]->calls->state->onthisthread();
            makecall(run, me, i);
        } catch (...) {
            run.incall[me] = 0;
            {
                std::lock_guard<std::mutex> held(run.r.lock);
                run.failures[i] = std::current_exception();
                run.failed = true;
                run.stophere();
            }
            run.r.told.notify_all();
        }
    }
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> held(run.r.lock);
        ++run.finished;
    }
    run.r.told.notify_all();
}

// ---- Surfaces from arrays --------------------------------------------------

// The points of arrays x, y and z of shape (nu + 1, nv + 1), axis 0 along u.
std::shared_ptr<const gridpoints> gridof(const py::object arrays[3], const std::string &which)
{
    const char *names[3] = {"x", "y", "z"};
    darray held[3];
    long shapes[3][2];
    doublearray given[3];
    for (int c = 0; c < 3; ++c) {
        held[c] = darray::ensure(arrays[c]);
        if (!held[c]) {
            PyErr_Clear();
            throw surfrender::error(which + " " + names[c] + ": not an array of real numbers");
        }
        const darray &a = held[c];
        given[c].ndim = int(a.ndim());
        for (int d = 0; d < 2 && d < given[c].ndim; ++d)
            shapes[c][d] = long(a.shape(d));
        given[c].shape = shapes[c];
        given[c].data = a.data();
        given[c].size = size_t(a.size());
    }
    return gridfromarrays(given, which);
}

// ---- Settings as scene text ----------------------------------------------

// A Python value as the scene value it writes: bool (numpy's too),
// integral and real numbers, str, dict (its None values left out), and
// list, tuple or anything with tolist (numpy arrays and scalars) as a list.
// A str's UTF-8 bytes; Python's UnicodeEncodeError for one that has none
// (a lone surrogate).
std::string utf8of(const py::handle &text)
{
    Py_ssize_t n = 0;
    const char *p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
    if (!p)
        throw py::error_already_set();
    return std::string(p, size_t(n));
}

scenevalue valueof(const py::handle &value, const std::string &what, int depth)
{
    // Held for the life of the process: a static object's destructor would
    // run after the interpreter is gone.
    static const py::handle integral = py::object(py::module_::import("numbers").attr("Integral")).release();
    static const py::handle real = py::object(py::module_::import("numbers").attr("Real")).release();
    scenevalue out;
    const std::string type = py::str(py::type::handle_of(value).attr("__name__"));
    if (py::isinstance<py::bool_>(value) || type == "bool_") {
        out.is = scenevalue::kind::boolean;
        const int truth = PyObject_IsTrue(value.ptr());
        if (truth < 0)
            throw py::error_already_set();
        out.truth = truth != 0;
        return out;
    }
    if (py::isinstance(value, integral)) {
        out.is = scenevalue::kind::integer;
        out.text = py::str(py::int_(py::reinterpret_borrow<py::object>(value)));
        return out;
    }
    if (py::isinstance(value, real)) {
        out.is = scenevalue::kind::real;
        out.number = py::float_(py::reinterpret_borrow<py::object>(value));
        return out;
    }
    if (py::isinstance<py::str>(value)) {
        out.is = scenevalue::kind::string;
        out.text = utf8of(value);
        return out;
    }
    if (py::isinstance<py::dict>(value)) {
        if (depth >= maxvaluedepth)
            throw surfrender::error(toodeep(what));
        out.is = scenevalue::kind::table;
        for (auto item : py::reinterpret_borrow<py::dict>(value)) {
            if (item.second.is_none())
                continue;
            std::string key = utf8of(py::str(item.first));
            scenevalue v = valueof(item.second, what + " " + key, depth + 1);
            out.entries.emplace_back(std::move(key), std::move(v));
        }
        return out;
    }
    py::object v = py::reinterpret_borrow<py::object>(value);
    if (py::hasattr(v, "tolist") && !py::isinstance<py::bytes>(v)) {
        v = v.attr("tolist")();
        if (!py::isinstance<py::list>(v))
            return valueof(v, what, depth);
    }
    if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
        if (depth >= maxvaluedepth)
            throw surfrender::error(toodeep(what));
        out.is = scenevalue::kind::list;
        for (auto item : v)
            out.items.push_back(valueof(item, what, depth + 1));
        return out;
    }
    throw py::type_error(printable(what) + ": " + type + " is not a number, a string or a list");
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
std::vector<std::shared_ptr<pytable>> putsurfaces(surfrender::scene &s, const py::list &given)
{
    std::vector<std::shared_ptr<pytable>> tables;
    std::shared_ptr<const callerstate> state;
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
            if (!state)
                state = std::make_shared<callerstate>();
            auto table = newtable(surf, s.colours, parts, state, which);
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

// The most threads the callables are called on at once: a surface's three
// and the next one's.
constexpr int mostcallthreads = 6;

// A scene with callables is drawn on another thread while threads of their
// own call them (callrun): the walk of a surface waits for its table alone,
// so the first surfaces are walked while the later ones' callables run.
// This thread relays: it calls the caller's progress callback with each
// report as the render made it, and checks for signals (Ctrl-C:
// KeyboardInterrupt, which interrupts the calls in progress too). Whatever
// stops the render (a callable's exception, the first in call order;
// KeyboardInterrupt; progress saying False or raising) reaches the caller
// once the render has ended and removed its scratch file, and every call
// has come back.
surfrender::image drawnbeside(loadedscene &f, surfrender::options o,
                              const std::vector<std::shared_ptr<pytable>> &tables,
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
        r.told.notify_all();
        return !r.stop.load();
    };
    const size_t callthreads =
        std::min<size_t>(3 * tables.size(), size_t(std::max(1, std::min(o.threads, mostcallthreads))));
    callrun run(r, tables, callthreads);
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
        r.told.notify_all();
    });
    auto stopwith = [&](std::exception_ptr why) {
        stoppedby = why;  // none: progress said stop
        r.stop = true;
        std::lock_guard<std::mutex> held(r.lock);
        run.stophere();
    };
    // On one thread, this one: a debugger's breakpoint and thread-local
    // state hold in the callables as in the caller, and Ctrl-C raises
    // KeyboardInterrupt in them by itself (a failed call, the first).
    std::vector<std::thread> callers;
    size_t started = 0;
    if (callthreads == 1) {
        started = 1;
        callthread(run, 0);
    } else {
        try {
            for (size_t k = 0; k < callthreads; ++k) {
                callers.emplace_back(callthread, std::ref(run), k);
                ++started;
            }
        } catch (...) {
            stopwith(std::current_exception());
        }
    }
    // Until the render has ended and every call has come back; Ctrl-C is
    // looked for throughout, since a call may not come back by itself.
    bool ended = false, called = run.finished == started, callfailed = false;
    while (!ended || !called) {
        std::deque<std::pair<surfrender::phase, double>> reports;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> held(r.lock);
            // On news, and now and then without, for Ctrl-C in a long phase.
            r.told.wait_for(held, std::chrono::milliseconds(50), [&] {
                return !r.reports.empty() || r.ended != ended || run.failed != callfailed ||
                       (run.finished == started) != called;
            });
            reports.swap(r.reports);
            ended = r.ended;
            called = run.finished == started;
            callfailed = run.failed;
            // The render may have ended on its own (a scratch file it could
            // not make) with calls still to begin.
            if (ended)
                run.stophere();
        }
        if (callfailed)
            r.stop = true;
        try {
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            if (!progress.is_none() && !r.stop)
                for (const auto &report : reports) {
                    py::object said = progress(phasename(report.first), report.second);
                    if (!said.is_none() && !bool(py::bool_(said))) {
                        saidstop = true;
                        stopwith(nullptr);
                        break;
                    }
                }
        } catch (py::error_already_set &e) {
            // Ctrl-C, whether found here or raised in progress (the signal
            // came while it ran): the calls under way are interrupted too.
            if (e.matches(PyExc_KeyboardInterrupt))
                for (unsigned long id : run.incall)
                    if (id)
                        PyThreadState_SetAsyncExc(id, PyExc_KeyboardInterrupt);
            if (!stoppedby)
                stopwith(std::current_exception());
        } catch (...) {
            if (!stoppedby)
                stopwith(std::current_exception());
        }
    }
    {
        py::gil_scoped_release unlocked;
        worker.join();
        for (std::thread &t : callers)
            t.join();
    }
    if (stoppedby)
        std::rethrow_exception(stoppedby);
    for (const std::exception_ptr &failure : run.failures)
        if (failure)
            std::rethrow_exception(failure);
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
    const std::vector<std::shared_ptr<pytable>> tables = putsurfaces(f.scene, surfaces);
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
    // The package's settings as scene text: a value (what names it in
    // messages) and a key.
    m.def(
        "value_text",
        [](const py::handle &value, const std::string &what) {
            return valuetext(valueof(value, what, 0), what);
        },
        "value"_a, "what"_a);
    m.def(
        "key_text",
        [](const py::handle &name) {
            const std::string key = utf8of(py::str(name));
            return keytext(key, key);
        },
        "name"_a);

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
