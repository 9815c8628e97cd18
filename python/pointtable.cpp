/*
 * Works out which parameter pairs a render will ask for, lays them out as products of sorted u and
 * v lists, and copies array surfaces into a grid. tablepoints() replays the walk to collect the
 * lists, numbers the blocks one after another and indexes them with makeaxis(). points() then
 * gives the pairs in that same numbering, so values filled in its order are the ones at() reads
 * back. Arrays take a separate path through gridfromarrays(), which uses no table.
 */
#include "pointtable.h"

#include <utility>

#include "pipeline.h"

namespace {

std::atomic<uint64_t> nextid{1};

void sortunique(std::vector<double> &t)
{
    // Both steps tell -0 from +0, so a list holding -0, +0, +0 keeps one of each.
    std::sort(t.begin(), t.end(), pointtable::before);
    t.erase(std::unique(t.begin(), t.end(), pointtable::same), t.end());
}

// The axis over the blocks' sorted lists of one parameter.
void makeaxis(pointtable::axis &a, const std::vector<const std::vector<double> *> &lists)
{
    for (const auto *list : lists)
        a.values.insert(a.values.end(), list->begin(), list->end());
    sortunique(a.values);
    // Slots beyond the lists given stay -1. The lists may number at most most; tablepoints() makes
    // five at its fullest.
    std::array<int32_t, pointtable::most> none;
    none.fill(-1);
    a.in.assign(a.values.size(), none);
    for (size_t k = 0; k < lists.size(); ++k) {
        size_t at = 0;
        for (size_t n = 0; n < lists[k]->size(); ++n) {
            // Needs no bound: each list value is in a.values and both are sorted alike, so at only
            // moves forward. Lists {0, 1} and {0.5, 1} give values {0, 0.5, 1} with places {0,
            // -1}, {-1, 0}, {1, 1}.
            while (!pointtable::same(a.values[at], (*lists[k])[n]))
                ++at;
            a.in[at][k] = int32_t(n);
        }
    }
}

}  // namespace

// Ids start at 1, so a thread's zeroed lastpoints record matches no table.
pointtable::pointtable() : id(nextid++) {}

size_t pointtable::count() const
{
    size_t n = 0;
    for (const auto &b : blocks)
        n += b.us.size() * b.vs.size();
    return n;
}

// Both arrays need room for count() doubles.
void pointtable::points(double *up, double *vp) const
{
    for (const auto &b : blocks)
        for (double pu : b.us)
            for (double pv : b.vs) {
                *up++ = pu;
                *vp++ = pv;
            }
}

void tablepoints(const surfrender::surface &s, surfrender::colours colours, pointtable &t)
{
    const surfgrid g = {s.umin, s.umax, s.vmin, s.vmax, double(s.nu), double(s.nv)};
    // The table stays without blocks: count() is 0 and at() turns to alone for each pair.
    if (reversedgrid(g))
        return;
    const gridwalk w(g);
    const double h = diffstep;
    std::vector<double> corneru, cornerv, uside, vside, umid, vmid;
    w.rows([&](double u) {
        corneru.push_back(u);
        // Kept beside the next row's u, since rounding can make the two differ in the last bit;
        // equal ones merge in sortunique().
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
    // Copies, and before the moves below, which empty umid and vmid.
    if (valued && !full)
        products.emplace_back(umid, vmid);
    products.emplace_back(std::move(umid), std::move(vside));
    products.emplace_back(std::move(uside), std::move(vmid));
    products.emplace_back(std::move(corneru), std::move(cornerv));
    std::vector<const std::vector<double> *> us, vs;
    // Counts from 0, so t must arrive without blocks.
    size_t first = 0;
    // Backwards, so the corners become block 0, which at() tries first.
    for (auto k = products.rbegin(); k != products.rend(); ++k) {
        pointtable::block b;
        b.us = std::move(k->first);
        b.vs = std::move(k->second);
        sortunique(b.us);
        sortunique(b.vs);
        b.first = first;
        // A block of 4 us and 3 vs starting at 0 puts the next one's first at 12.
        first += b.us.size() * b.vs.size();
        t.blocks.push_back(std::move(b));
    }
    // Pointers are taken only once all blocks are in, as push_back may move them.
    for (const auto &b : t.blocks) {
        us.push_back(&b.us);
        vs.push_back(&b.vs);
    }
    makeaxis(t.u, us);
    makeaxis(t.v, vs);
}

std::shared_ptr<const gridpoints> gridfromarrays(const doublearray arrays[3],
                                                 const std::string &which)
{
    auto g = std::make_shared<gridpoints>();
    std::vector<double> *values[3] = {&g->x, &g->y, &g->z};
    const char *names[3] = {"x", "y", "z"};
    for (int c = 0; c < 3; ++c) {
        const doublearray &a = arrays[c];
        // ndim is tested first, so shape is read only when it has two entries.
        if (a.ndim != 2 || a.shape[0] < 2 || a.shape[1] < 2)
            throw surfrender::error(which + " " + names[c] +
                                    ": an array of shape (nu + 1, nv + 1), at least (2, 2), "
                                    "is wanted");
        // Clamped while still long: a huge extent becomes maxgrid + 1 and fails the check below
        // instead of wrapping in int.
        int nu = int(std::min<long>(a.shape[0] - 1, surfrender::maxgrid + 1));
        int nv = int(std::min<long>(a.shape[1] - 1, surfrender::maxgrid + 1));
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
        // Copied, so the grid does not depend on the caller's arrays afterwards.
        values[c]->assign(a.data, a.data + a.size);
    }
    return g;
}
