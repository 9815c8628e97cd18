// Renders with their records kept in memory (options::records, the
// viewer's) against renders through the scratch file: the same pictures
// and counts on 1 to 15 threads, whatever the store held before; and the
// sort on the keys alone against the quicksort of the records themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pipeline.h"
#include "scene.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

// Records whose depths are keys[i] and whose corner 0 says i.
std::vector<unsigned char> numbered(const std::vector<double> &keys)
{
    std::vector<unsigned char> bytes(keys.size() * patchsize);
    for (size_t i = 0; i < keys.size(); ++i) {
        patchrec r = {keys[i], {{int16_t(i), int16_t(i >> 16)}, {1, 2}, {3, 4}, {5, 6}}, 0.5, 1};
        encodepatch(r, bytes.data() + i * patchsize);
    }
    return bytes;
}

}  // namespace

// The permutation of the keys' sort is the one the records' quicksort makes,
// ties and NaNs included, on any number of threads and with parts small
// enough that most partitions are tasks of their own.
TEST(keptrecords, keysortmakesthesamepermutationastherecordsort)
{
    std::mt19937 random(7);
    struct keyset {
        const char *name;
        std::vector<double> keys;
    };
    std::vector<keyset> sets;
    auto add = [&](const char *name, size_t n, auto key) {
        keyset s{name, std::vector<double>(n)};
        for (size_t i = 0; i < n; ++i)
            s.keys[i] = key(i);
        sets.push_back(std::move(s));
    };
    std::uniform_real_distribution<double> any(-5, 5);
    std::uniform_int_distribution<int> few(0, 6);
    add("none", 0, [](size_t) { return 0.0; });
    add("one", 1, [](size_t) { return 1.0; });
    add("two, reversed", 2, [](size_t i) { return -double(i); });
    add("random", 50000, [&](size_t) { return any(random); });
    add("seven values", 50000, [&](size_t) { return double(few(random)); });
    add("all equal", 20000, [](size_t) { return 3.0; });
    add("ascending", 30000, [](size_t i) { return double(i); });
    add("descending", 30000, [](size_t i) { return -double(i); });
    // Ranges about the size where the partitions begin to look at whole
    // blocks of keys, and a few blocks more.
    for (size_t n : {255, 256, 257, 300, 383, 511, 1025})
        add("blocks", n, [&](size_t) { return double(few(random)); });
    add("some NaN", 20000,
        [&](size_t i) { return i % 97 == 0 ? std::nan("") : double(few(random)); });
    for (const keyset &s : sets) {
        SCOPED_TRACE(s.name);
        std::vector<unsigned char> records = numbered(s.keys);
        const int32_t n = int32_t(s.keys.size());
        sortpatchrecords(records.data(), n);
        for (int threads = 1; threads <= 15; ++threads) {
            for (int32_t least : {0, 256}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, least " << least);
                std::vector<double> keys = s.keys;
                std::vector<int32_t> order(keys.size());
                for (int32_t k = 0; k < n; ++k)
                    order[size_t(k)] = k;
                ASSERT_EQ(sortkeys(keys.data(), order.data(), n, threads, {}, least), sortdone);
                for (int32_t p = 0; p < n; ++p) {
                    patchrec r;
                    decodepatch(records.data() + size_t(p) * patchsize, r);
                    const int32_t was = int32_t(uint16_t(r.corner[0].x)) |
                                        int32_t(uint32_t(uint16_t(r.corner[0].y)) << 16);
                    ASSERT_EQ(order[size_t(p)], was) << "at " << p;
                    ASSERT_EQ(std::memcmp(&keys[size_t(p)], &r.depth, sizeof r.depth), 0);
                }
            }
        }
    }
}

// A sort told to stop stops, on one thread or many.
TEST(keptrecords, keysortcancels)
{
    std::vector<double> keys(200000);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = double((i * 7919) % 1000);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        std::vector<double> k = keys;
        std::vector<int32_t> order(k.size(), 0);
        int asked = 0;
        EXPECT_EQ(sortkeys(k.data(), order.data(), int32_t(k.size()), threads,
                           [&asked](double) { return ++asked < 2; }, 1000),
                  sortcancelled);
    }
}

// Every picture drawn with the records kept is the one drawn through the
// scratch file, with the same counts: scenes whose patches are painted in
// bands, and those painted on one thread (lit and valued sides, a few
// patches, a picture a few rows high), with segments among the patches,
// cut by a clip box, zoomed, in strips so high that their chunks are not
// sorted into bands; and those
// that do not keep their records (exact, full colour). One store serves
// them all in turn, a render of it cancelled now and then.
TEST(keptrecords, picturesarethoseofthescratchfile)
{
    tempfolder scratch;
    surfrender::scene flat = asscene(tubedome, 120);  // 28 800 patches
    surfrender::scene zoomed = flat;
    zoomed.view.scale = zoomed.view.scale * 12;
    // Strips many rows high: more bands than two a patch.
    surfrender::scene strips = flat;
    for (surfrender::surface &f : strips.surfaces) {
        f.nu = 800;
        f.nv = 6;
    }
    strips.view.scale = strips.view.scale * 1.5;
    surfrender::scene arrows = flat;
    arrows.axes.shown = true;
    arrows.axes.style = surfrender::axesstyle::arrows;
    surfrender::scene lit = flat;
    lit.surfaces[0].front.shade = surfrender::shading::light;
    lit.surfaces[1].back.shade = surfrender::shading::value;
    lit.surfaces[1].back.value = [](const surfrender::shadepoint &p) { return p.z + p.u; };
    surfrender::scene clipped = flat;
    clipped.clip.hi[2] = 6;
    surfrender::scene odd = flat;  // rows not a whole number of bands
    odd.view.width = 333;
    odd.view.height = 251;
    surfrender::scene low = flat;  // too few rows for bands
    low.view.height = 12;
    surfrender::scene small = asscene(tubedome);  // 4 050 patches
    // Drawn as ever, with the store lent all the same.
    surfrender::scene exact = flat;
    exact.hidden = surfrender::hiddenmode::exact;
    surfrender::scene full = small;
    full.colours = surfrender::colours::full;
    struct picture {
        const char *name;
        const surfrender::scene *scene;
        bool everythread;  // 1 to 15 threads, else 1, 3 and 15
    };
    const picture pictures[] = {
        {"flat", &flat, true},       {"zoomed", &zoomed, true},   {"strips", &strips, true},
        {"arrows", &arrows, false},  {"lit", &lit, false},        {"clipped", &clipped, false},
        {"odd size", &odd, false},   {"low", &low, false},        {"small", &small, false},
        {"exact", &exact, false},    {"full colour", &full, false},
    };
    surfrender::options o;
    o.scratchdir = scratch.path;
    surfrender::options keeping = o;
    keeping.records = surfrender::keptrecords(size_t(64) << 20);
    keeping.points = surfrender::keptpoints(size_t(64) << 20);
    int rendered = 0;
    for (const picture &p : pictures) {
        SCOPED_TRACE(p.name);
        surfrender::renderstats straight, kept;
        o.stats = &straight;
        const surfrender::image expected = surfrender::render(*p.scene, o);
        for (int threads = 1; threads <= 15; ++threads) {
            if (!p.everythread && threads != 1 && threads != 3 && threads != 15)
                continue;
            SCOPED_TRACE(testing::Message() << threads << " threads");
            keeping.threads = threads;
            if (++rendered % 5 == 0) {
                // Stopped in its sort (or, with none, its paint) or its
                // paint: the next is whole all the same.
                surfrender::options stopping = keeping;
                const surfrender::phase at =
                    rendered % 10 == 0 ? surfrender::phase::sort : surfrender::phase::paint;
                stopping.progress = [at](surfrender::phase ph, double) {
                    return int(ph) < int(at);
                };
                EXPECT_THROW(surfrender::render(*p.scene, stopping), surfrender::cancelled);
            }
            keeping.stats = &kept;
            const surfrender::image got = surfrender::render(*p.scene, keeping);
            ASSERT_EQ(got.pixels, expected.pixels);
            EXPECT_EQ(kept.patches, straight.patches);
            EXPECT_EQ(kept.inside, straight.inside);
            EXPECT_EQ(kept.specks, straight.specks);
        }
    }
    EXPECT_TRUE(entries(scratch.path).empty());
}

// The records kept need no scratch file; a store too small for a scene's
// patches leaves it to the scratch file, with the same picture.
TEST(keptrecords, astoretoosmallgoesthroughthescratchfile)
{
    tempfolder scratch;
    const surfrender::scene s = asscene(tubedome, 100);
    surfrender::options o;
    o.scratchdir = scratch.path;
    o.threads = 4;
    const surfrender::image expected = surfrender::render(s, o);
    surfrender::options nowhere = o;
    nowhere.scratchdir = scratch.file("missing");
    nowhere.records = surfrender::keptrecords(size_t(64) << 20);
    EXPECT_EQ(surfrender::render(s, nowhere).pixels, expected.pixels);
    nowhere.records = surfrender::keptrecords(15000 * passmemory::perpatch);
    EXPECT_THROW(surfrender::render(s, nowhere), surfrender::error) << "no scratch file used";
    o.records = nowhere.records;
    EXPECT_EQ(surfrender::render(s, o).pixels, expected.pixels);
    EXPECT_TRUE(entries(scratch.path).empty());
}
