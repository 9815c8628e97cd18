// Painting in horizontal bands against painting the whole canvas at once:
// the same pixels, the dither's phase included, for patches that start
// above a band (or above the canvas, or at the 16-bit limits), outlines
// that cross band edges, and whole passes on 1 to 15 threads.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "canvasrows.h"
#include "pipeline.h"
#include "scene.h"
#include "testutil.h"

namespace {

struct quadcase {
    int16_t x[4], y[4];
    paintstyle style;
};

// Quads of every size: small ones on the canvas, large ones across it,
// some reaching far above or below it, a few at the 16-bit limits; eight-bit
// patterns with no shorter period, so a wrong phase shows.
std::vector<quadcase> randomquads(int count, int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    auto within = [&](int lo, int hi) { return int16_t(lo + int(random() % unsigned(hi - lo + 1))); };
    std::vector<quadcase> quads;
    for (int q = 0; q < count; ++q) {
        quadcase c;
        int kind = q % 7;
        int16_t cx = within(-20, width + 20), cy = within(-40, height + 40);
        int reach = kind < 4 ? 12 : kind < 6 ? 300 : 0;
        for (int k = 0; k < 4; ++k) {
            if (reach) {
                c.x[k] = int16_t(cx + within(-reach, reach));
                c.y[k] = int16_t(cy + within(-reach, reach));
            } else {
                c.x[k] = within(-32768, 32767);
                c.y[k] = within(-32768, 32767);
            }
        }
        c.style.face = {int16_t(q % 16), int16_t((q * 7) % 16), int16_t((q * 5 + 3) % 16),
                        int16_t(q % 3 == 0 ? 0x4b : q % 3 == 1 ? 0x1d : 0xb2)};
        c.style.outlined = q % 5 != 0;
        quads.push_back(c);
    }
    return quads;
}

TEST(paintbands, quadsinbandsgivethepixelsofthewholecanvas)
{
    struct {
        int width, height;
        std::vector<int> cuts;  // band edges inside the canvas
    } cases[] = {
        {640, 480, {240}},
        {640, 480, {1, 2, 3, 100, 101, 479}},
        {640, 480, {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        {97, 53, {7, 13, 29, 52}},
    };
    for (const auto &c : cases) {
        const std::vector<quadcase> quads = randomquads(700, c.width, c.height, 31 + c.width);
        std::vector<uint8_t> whole(size_t(c.width * c.height), 0), banded = whole;
        const canvas wc{whole.data(), c.width, c.height}, bc{banded.data(), c.width, c.height};
        rasterstate one;
        for (const quadcase &q : quads)
            quadwith(one, wc, q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                     q.style);
        std::vector<int> edges = {0};
        edges.insert(edges.end(), c.cuts.begin(), c.cuts.end());
        edges.push_back(c.height);
        // Each band on its own state, all quads in order, as a band's thread
        // paints them.
        for (size_t b = 0; b + 1 < edges.size(); ++b) {
            rasterstate own;
            for (const quadcase &q : quads)
                quadrows(own, bc, q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3],
                         q.y[3], q.style, {edges[b], edges[b + 1]});
        }
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", "
                                        << edges.size() - 1 << " bands");
        EXPECT_TRUE(banded == whole);
    }
}

// A triangle filled straight from its sides against the same triangle
// traced into the edge buffer and filled from it: the same pixels and
// dither phase, in bands that start above, on and below the canvas, for
// triangles of every size (those the buffer refuses paint nothing either
// way), one raster state each for all calls, as a painter keeps it.
TEST(paintbands, trianglesfromtheirsidesasfromtheedgebuffer)
{
    struct {
        int width, height;
        rowband band;
    } cases[] = {
        {640, 480, {0, 480}},   {640, 480, {-50, 700}}, {640, 480, {100, 101}},
        {640, 480, {37, 229}},  {97, 53, {0, 53}},      {97, 53, {52, 53}},
        {97, 53, {60, 80}},     {300, 40, {-5, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", rows "
                                        << c.band.top << " to " << c.band.bottom);
        const std::vector<quadcase> quads = randomquads(1400, c.width, c.height, 5 + c.width);
        std::vector<uint8_t> traced(size_t(c.width * c.height), 0), direct = traced;
        const canvas tc{traced.data(), c.width, c.height}, dc{direct.data(), c.width, c.height};
        rasterstate buffered, straight;
        int painted = 0;
        for (const quadcase &q : quads) {
            const facestyle &f = q.style.face;
            for (int half = 0; half < 2; ++half) {
                const int a = half ? 2 : 1, b = half ? 3 : 2;
                triwith(buffered.edges, buffered.count, q.x[0], q.y[0], q.x[a], q.y[a], q.x[b],
                        q.y[b]);
                spansrows(buffered.edges, buffered.count, buffered.rows, tc, f.ink, f.paper,
                          f.pattern, c.band);
                trirows(straight.rows, dc, q.x[0], q.y[0], q.x[a], q.y[a], q.x[b], q.y[b],
                        f.ink, f.paper, f.pattern, c.band);
                painted += buffered.count > 0;
            }
            ASSERT_TRUE(direct == traced);
        }
        EXPECT_GT(painted, 1400);  // most are traced, a few refused
    }
}

// A line drawn in bands sets, band by band, what the whole line sets.
TEST(paintbands, linesinbands)
{
    std::mt19937 random(7);
    std::vector<uint8_t> whole(200 * 100, 0), banded = whole;
    const canvas wc{whole.data(), 200, 100}, bc{banded.data(), 200, 100};
    for (int n = 0; n < 400; ++n) {
        int16_t p[4];
        for (int16_t &v : p)
            v = int16_t(n % 4 == 0 ? int(random() % 65536) - 32768 : int(random() % 300) - 50);
        int16_t colour = int16_t(1 + n % 15);
        canvasline(wc, p[0], p[1], p[2], p[3], colour);
        for (int top : {0, 1, 33, 34, 99})
            canvaslinerows(bc, p[0], p[1], p[2], p[3], colour, top,
                           top == 0 ? 1 : top == 1 ? 33 : top == 33 ? 34 : top == 34 ? 99 : 100);
    }
    EXPECT_TRUE(banded == whole);
}

// Encoded records painted by the bands, each thread reading them back
// itself, against the same records painted one after the other from the
// last: quads and lines among them, blocks of records that end part way,
// pictures of a few rows (few bands, or one), a space shorter than the
// records asked for (the missing ones counted, never painted), and the
// tally of every record once.
TEST(paintbands, recordsreadbyeachbandgivethepixelsofonethread)
{
    struct sides : recordreader {
        std::vector<paintstyle> styles;
        std::vector<long long> tallied;
        void item(const unsigned char *record, paintitem &out) const override
        {
            patchrec rec;
            decodepatch(record, rec);
            if (rec.surface < 0)
                out.setline(rec, int16_t(-rec.surface % 16));
            else
                out.set(rec, styles[size_t(rec.surface)]);
        }
        void tally(const unsigned char *record, int w) override
        {
            patchrec rec;
            decodepatch(record, rec);
            tallied[size_t(w)] += 1 + (rec.surface < 0 ? 0 : rec.surface);
        }
    };
    struct {
        int width, height;
        int32_t records, held;  // records painted, and records the space holds
    } cases[] = {{640, 480, 9000, 9000},  {97, 53, 4097, 4097}, {300, 40, 5000, 5000},
                 {200, 15, 3000, 3000},   {640, 480, 1, 1},     {640, 480, 8300, 8200},
                 {640, 480, 4096, 4000}};
    for (const auto &c : cases) {
        const std::vector<quadcase> quads = randomquads(c.records, c.width, c.height, 7 + c.records);
        sides reader;
        std::vector<unsigned char> bytes(size_t(c.held) * patchsize);
        long long sum = 0;
        for (int32_t i = 0; i < c.records; ++i) {
            const quadcase &q = quads[size_t(i)];
            patchrec rec;
            for (int k = 0; k < 4; ++k)
                rec.corner[k] = {q.x[k], q.y[k]};
            rec.depth = i;
            rec.shade = 1;
            rec.surface = int16_t(i % 11 == 3 ? -(i % 16) - 1 : int(reader.styles.size()));
            if (rec.surface < 0) {  // a line's record repeats its ends
                rec.corner[2] = rec.corner[1];
                rec.corner[3] = rec.corner[0];
            } else {
                reader.styles.push_back(q.style);
            }
            if (i < c.held) {
                encodepatch(rec, bytes.data() + size_t(i) * patchsize);
                sum += 1 + (rec.surface < 0 ? 0 : rec.surface);
            }
        }
        // One after the other, the last first: what arrived only.
        std::vector<uint8_t> want(size_t(c.width * c.height), 0);
        const canvas wc{want.data(), c.width, c.height};
        rasterstate one;
        for (int32_t i = c.held - 1; i >= 0; --i) {
            paintitem p;
            reader.item(bytes.data() + size_t(i) * patchsize, p);
            if (!p.style)
                canvasline(wc, p.x[0], p.y[0], p.x[1], p.y[1], p.colour);
            else
                quadwith(one, wc, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.x[3], p.y[3],
                         *p.style);
        }
        for (int threads = 1; threads <= 15; ++threads) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.records
                                            << " records of which " << c.held << " held, "
                                            << threads << " threads");
            std::vector<uint8_t> pixels(size_t(c.width * c.height), 0);
            reader.tallied.assign(size_t(threads), 0);
            rasterstate own;
            std::vector<unsigned char> copy = bytes;
            int32_t unread = -1;
            int err = -1;
            ASSERT_TRUE(paintrecordsinbands({pixels.data(), c.width, c.height}, threads, own,
                                            reader, scratchspace(copy), c.records, nullptr,
                                            unread, err));
            EXPECT_EQ(unread, c.records - c.held);
            EXPECT_EQ(err, 0);
            EXPECT_TRUE(pixels == want);
            long long tallied = 0;
            for (long long t : reader.tallied)
                tallied += t;
            EXPECT_EQ(tallied, sum);
        }
    }
}

// Whole passes of both scenes, painted in bands and sorted on tasks with
// 1 to 15 threads, tiny caches, pictures of few rows and passes of one
// block of patches among them,
// against the pass on one thread; views that put part of a scene above the
// top, where the rows above count for the dither.
TEST(paintbands, passesonthreadsgivethepictureofonethread)
{
    tempfolder dir;
    struct {
        const programscene *sc;
        int width, height;
        double centrey, scale, grid;
        cacheshape cache;
        bool axes = false;  // lines in the depth order among the patches
    } cases[] = {{&tubedome, 640, 480, 240, 20, 100, cacheshape{}},
                 {&crosstubes, 640, 480, 30, 160, 100, {16, 4}},
                 {&tubedome, 640, 480, -300, 400, 40, {3, 2}},
                 {&crosstubes, 300, 40, 20, 30, 60, cacheshape{}},
                 {&tubedome, 1000, 700, 350, 35, 120, cacheshape{}},
                 {&tubedome, 640, 480, 240, 20, 100, cacheshape{}, true},
                 {&crosstubes, 640, 480, 240, 40, 100, cacheshape{}, true},
                 // Few enough patches for one block: one band a thread, the
                 // bands' edges set from the patches; lines among them.
                 {&tubedome, 640, 480, 240, 20, 45, cacheshape{}},
                 {&crosstubes, 640, 480, 240, 40, 30, cacheshape{}, true},
                 {&tubedome, 97, 53, 26, 4, 25, cacheshape{}}};
    for (const auto &c : cases) {
        usescene(*c.sc);
        passjob job;
        job.view = currentview();
        job.view.centrex = c.width / 2.0;
        job.view.centrey = c.centrey;
        job.view.scale = c.scale;
        job.scratchdir = dir.path;
        job.cache = c.cache;
        int16_t k = 0;
        for (const scenesurface *s : {&c.sc->one, &c.sc->two}) {
            job.surfaces.push_back({s->x, s->y, s->z,
                                    {s->umin, s->umax, s->vmin, s->vmax, c.grid, c.grid},
                                    {{int16_t(1 + k), 12, 3, 0x4b}},
                                    {{int16_t(4 + k), 5, 9, 0x1d}}});
            ++k;
        }
        // Axes through the surfaces in short pieces, each in its place in
        // the depth order, as a scene's arrows are drawn.
        for (int a = 0; c.axes && a < 3; ++a)
            for (int n = 0; n < 64; ++n) {
                double from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
                from[a] = -4 + 8.0 * n / 64;
                to[a] = -4 + 8.0 * (n + 1) / 64;
                job.segments.push_back(
                    {from[0], from[1], from[2], to[0], to[1], to[2], int16_t(13 + a)});
            }
        std::vector<uint8_t> want;
        passstats counted;  // one thread's: each band counts its share of the patches
        for (int threads = 1; threads <= 15; ++threads) {
            SCOPED_TRACE(testing::Message() << c.sc->name << " " << c.width << " x " << c.height
                                            << " at grid " << c.grid << ", " << threads
                                            << " threads" << (c.axes ? ", axes" : ""));
            std::vector<uint8_t> pixels(size_t(c.width * c.height), 0);
            job.target = canvas{pixels.data(), c.width, c.height};
            job.threads = threads;
            job.stats = {};
            std::string error;
            ASSERT_EQ(runpass(job, error), passdone) << error;
            if (threads == 1) {
                want = pixels;
                counted = job.stats;
            }
            EXPECT_TRUE(pixels == want);
            EXPECT_EQ(job.stats.patches, counted.patches);
            EXPECT_EQ(job.stats.inside, counted.inside);
            EXPECT_EQ(job.stats.specks, counted.specks);
        }
        EXPECT_GT(counted.inside, 0);
        EXPECT_GT(std::count_if(want.begin(), want.end(), [](uint8_t p) { return p != 0; }),
                  c.width * c.height / 20);
        EXPECT_TRUE(entries(dir.path).empty());
    }
}

// A pass cancelled while its bands paint stops, removes its file and can
// be run again to the same picture.
TEST(paintbands, cancelledwhilepaintinginbands)
{
    tempfolder dir;
    usescene(tubedome);
    passjob job;
    job.view = currentview();
    job.scratchdir = dir.path;
    for (const scenesurface *s : {&tubedome.one, &tubedome.two})
        job.surfaces.push_back({s->x, s->y, s->z, {s->umin, s->umax, s->vmin, s->vmax, 150, 150},
                                paintstyle{}, paintstyle{}});
    std::vector<uint8_t> pixels(640 * 480, 0);
    job.target = canvas{pixels.data(), 640, 480};
    job.threads = 8;
    std::string error;
    ASSERT_EQ(runpass(job, error), passdone) << error;
    const std::vector<uint8_t> want = pixels;
    job.progress = [](passphase phase, double done) { return !(phase == phasepaint && done > 0.3); };
    EXPECT_EQ(runpass(job, error), passcancelled);
    EXPECT_TRUE(entries(dir.path).empty());
    job.progress = nullptr;
    std::fill(pixels.begin(), pixels.end(), 0);
    ASSERT_EQ(runpass(job, error), passdone) << error;
    EXPECT_TRUE(pixels == want);
}

}  // namespace
