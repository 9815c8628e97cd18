// Surfaces given by Python, in plain C++ (nothing here needs Python): the
// table of a callable surface's values at the parameter pairs the render
// asks for, and the grid of points of a surface given as arrays.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datagrid.h"
#include "surfrender/surfrender.hpp"

// The values of a surface's coordinates at every parameter pair the render
// is known to ask for, as the walks make them (the same operations on the
// same doubles, so the same bits): the 16-colour walk's cell corners, the
// four points of the normal's central differences about each cell centre
// and, for values of the centre, the centres; the full-colour walk's grid
// points and their normals' differences. They lie on products of parameter
// values, blocks. A pair outside them (the full-colour walk looks beside a
// grid point whose normal has no length) is computed alone.
struct pointtable {
    static constexpr int most = 6;
    // Parameter values in order with -0 before +0, which the walk may both
    // ask for and a callable may tell apart (atan2): the table holds each.
    // The values are finite.
    static bool before(double a, double b)
    {
        return a < b || (a == b && std::signbit(a) && !std::signbit(b));
    }
    static bool same(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }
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
                if (same(here, t))
                    return long(hint);
                if (before(here, t)) {
                    for (size_t k = hint + 1; k < n && k <= hint + 8; ++k)
                        if (!before(values[k], t)) {
                            if (!same(values[k], t))
                                return -1;
                            return long(hint = k);
                        }
                } else {
                    for (size_t k = hint; k-- > 0 && k + 8 >= hint;)
                        if (!before(t, values[k])) {
                            if (!same(values[k], t))
                                return -1;
                            return long(hint = k);
                        }
                }
            }
            auto at = std::lower_bound(values.begin(), values.end(), t, before);
            if (at == values.end() || !same(*at, t))
                return -1;
            return long(hint = size_t(at - values.begin()));
        }
    };
    std::vector<block> blocks;
    axis u, v;
    // Each coordinate's values, points block after block: the values as
    // their maker holds them (a Python callable's own array, where nothing
    // else can reach it), else a copy in own.
    const double *values[3] = {nullptr, nullptr, nullptr};
    std::vector<double> own[3];
    // Coordinate c (0, 1, 2: x, y, z) at a pair the table does not hold.
    std::function<double(int c, double u, double v)> alone;
    uint64_t id;  // no two tables share it

    pointtable();
    // How many points the blocks hold, and their pairs block after block,
    // u major within a block: the order of values.
    size_t count() const;
    void points(double *us, double *vs) const;

    // The render may start before the callables have given the values: a
    // lookup waits until they have (ready), or stops the render when they
    // failed (the caller then raises what they raised).
    enum { pending, ready, failed };
    std::atomic<int> state{pending};
    mutable std::mutex gate;
    mutable std::condition_variable opened;
    // Once: the first of ready and failed stays.
    void settle(int to)
    {
        {
            std::lock_guard<std::mutex> held(gate);
            if (state.load(std::memory_order_relaxed) != pending)
                return;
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
            if (same(l.u[0], pu) && same(l.v[0], pv))
                return values[c][l.index[0]];
            if (same(l.u[1], pu) && same(l.v[1], pv))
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
};

// The table's parameter values (its blocks and axes, not the values) for
// the grid of s in a picture of colours, with centres where a side is
// shaded by a value. s must be one the renderer accepts.
void tablepoints(const surfrender::surface &s, surfrender::colours colours, pointtable &t);

// One array of doubles, C order, as a caller holds it.
struct doublearray {
    int ndim = 0;
    const long *shape = nullptr;  // ndim entries
    const double *data = nullptr;
    size_t size = 0;              // the product of the shape
};

// The points of arrays x, y and z of shape (nu + 1, nv + 1), axis 0 along
// u; throws surfrender::error, which naming the surface, for any other
// shape, more points than a grid holds, or shapes that differ.
std::shared_ptr<const gridpoints> gridfromarrays(const doublearray arrays[3],
                                                 const std::string &which);
