// The render pass's fast paths against the straightforward ones, byte for
// byte: the sort through the block cache against the same quicksort on
// records in memory, with caches small enough that every eviction and
// write-back path runs; tessellation on several threads against the serial
// walk; and the cache's failures, which must fail the pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline.h"
#include "recordsort.h"
#include "scene.h"
#include "scratchfile.h"
#include "testutil.h"

namespace {

// n records whose depths are keys[i] and whose other fields say i, so that
// any difference in how ties were ordered shows in the bytes.
std::string recordsof(const std::vector<double> &keys)
{
    std::string bytes;
    for (size_t i = 0; i < keys.size(); ++i) {
        patchrec r = {keys[i],
                      {{int16_t(i), int16_t(i >> 16)}, {1, 2}, {3, 4}, {5, 6}},
                      double(i) / 7,
                      int16_t(1 + i % 2)};
        unsigned char b[patchsize];
        encodepatch(r, b);
        bytes.append(reinterpret_cast<char *>(b), patchsize);
    }
    return bytes;
}

// The records sorted in memory: the reference.
std::string sortedinmemory(std::string bytes)
{
    sortpatchrecords(reinterpret_cast<unsigned char *>(&bytes[0]),
                     int32_t(bytes.size() / patchsize));
    return bytes;
}

struct filesort {
    sortresult result;
    std::string bytes, doing;
    int err;
};

// The records written to a file, sorted there through a cache of the given
// shape on a descriptor opened with flags, and read back.
filesort sortedinfile(const tempfolder &dir, const std::string &bytes, cacheshape shape,
                      int flags = O_RDWR, int32_t n = -1, sorttasks tasks = {})
{
    std::string path = dir.file("records");
    writefile(path, bytes);
    int fd = ::open(path.c_str(), flags);
    filesort s;
    s.result = sortscratch(fd, n >= 0 ? n : int32_t(bytes.size() / patchsize), shape, {},
                           s.doing, s.err, tasks);
    ::close(fd);
    s.bytes = readfile(path);
    return s;
}

// The same sort through the same cache on records in memory, as the pass
// sorts them when it needs no file.
filesort sortedinspace(const std::string &bytes, cacheshape shape, int32_t n = -1,
                       sorttasks tasks = {})
{
    std::vector<unsigned char> space(bytes.begin(), bytes.end());
    filesort s;
    s.result = sortscratch(scratchspace(space), n >= 0 ? n : int32_t(bytes.size() / patchsize),
                           shape, {}, s.doing, s.err, tasks);
    s.bytes.assign(space.begin(), space.end());
    return s;
}

struct keytable {
    const char *what;
    std::vector<double> keys;
};

std::vector<keytable> keytables()
{
    std::mt19937 random(2718);
    std::vector<keytable> t = {
        {"one", {4}},
        {"two reversed", {5, 3}},
        {"all equal", std::vector<double>(101, 10000.5)},
    };
    std::vector<double> reversed, ascending, ties, organ, scattered, twovalues;
    for (int i = 0; i < 257; ++i) {
        reversed.push_back(1000 - i);
        ascending.push_back(i * 0.5);
        ties.push_back(9990 + int(random() % 4) * 0.25);  // many runs of equal keys
        organ.push_back(i < 128 ? i : 256 - i);
        scattered.push_back(std::uniform_real_distribution<double>(9000, 11000)(random));
        twovalues.push_back(i % 3 ? -0.0 : 0.0);  // equal as keys, different bytes
    }
    t.push_back({"reversed", reversed});
    t.push_back({"ascending", ascending});
    t.push_back({"many ties", ties});
    t.push_back({"organ pipe", organ});
    t.push_back({"random", scattered});
    t.push_back({"zero and minus zero", twovalues});
    return t;
}

// Tiny caches (one record a block; blocks that do not divide the file; the
// fewest blocks an exchange needs; more blocks than the file has, which
// the cache keeps to the file's) and the pass's own.
const cacheshape shapes[] = {{1, 2},  {3, 2},   {3, 3},  {5, 4},      {7, 3},
                             {64, 2}, {100, 30}, {80, 3}, cacheshape{}};

TEST(blocksort, samebytesasthesortinmemory)
{
    tempfolder dir;
    for (const keytable &t : keytables()) {
        SCOPED_TRACE(t.what);
        const std::string records = recordsof(t.keys);
        const std::string want = sortedinmemory(records);
        for (const cacheshape &shape : shapes) {
            SCOPED_TRACE(testing::Message() << shape.blockrecords << " records a block, "
                                            << shape.blocks << " blocks");
            filesort got = sortedinfile(dir, records, shape);
            ASSERT_EQ(got.result, sortdone) << got.doing;
            EXPECT_TRUE(got.bytes == want);
            got = sortedinspace(records, shape);
            ASSERT_EQ(got.result, sortdone) << got.doing;
            EXPECT_TRUE(got.bytes == want) << "in memory";
        }
    }
}

// The parts of large partitions sorted as tasks on several threads, each
// through a cache of its own over its own range: the same bytes as the
// serial sort, whatever the threads, the size from which a range is split
// and the caches (ranges whose blocks straddle another task's records).
TEST(blocksort, ontasksthesamebytesasthesortinmemory)
{
    tempfolder dir;
    const cacheshape few[] = {{1, 2}, {3, 2}, {5, 4}, {64, 2}, cacheshape{}};
    for (const keytable &t : keytables()) {
        const std::string records = recordsof(t.keys);
        const std::string want = sortedinmemory(records);
        for (const cacheshape &shape : few)
            for (int threads : {2, 3, 8, 15})
                for (int32_t least : {2, 7, 64}) {
                    SCOPED_TRACE(testing::Message()
                                 << t.what << ", " << shape.blockrecords << " x " << shape.blocks
                                 << ", " << threads << " threads, split from " << least);
                    filesort got = sortedinfile(dir, records, shape, O_RDWR, -1, {threads, least});
                    ASSERT_EQ(got.result, sortdone) << got.doing;
                    EXPECT_TRUE(got.bytes == want);
                    got = sortedinspace(records, shape, -1, {threads, least});
                    ASSERT_EQ(got.result, sortdone) << got.doing;
                    EXPECT_TRUE(got.bytes == want) << "in memory";
                }
    }
}

// Keys for the partitions on several threads: the cases where the scans
// meet in unusual places (ascending: no exchange before they meet; all
// equal and two or three keys: every record stops both scans; NaN keys
// and a NaN pivot stop both scans too).
std::vector<keytable> spreadtables(size_t n)
{
    std::mt19937 random(31415);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<keytable> t;
    std::vector<double> scattered, two, three, equal(n, 7.25), ascending, descending, nans,
        nanmiddle, organ;
    for (size_t i = 0; i < n; ++i) {
        scattered.push_back(std::uniform_real_distribution<double>(-50, 50)(random));
        two.push_back(random() % 2 ? 1.0 : 2.0);
        three.push_back(double(random() % 3));
        ascending.push_back(double(i));
        descending.push_back(double(n - i));
        nans.push_back(random() % 5 == 0 ? nan : double(random() % 100));
        nanmiddle.push_back(i % 3 == 0 ? nan : double(i % 17));
        organ.push_back(double(i < n / 2 ? i : n - i));
    }
    t.push_back({"random", scattered});
    t.push_back({"two keys", two});
    t.push_back({"three keys", three});
    t.push_back({"all equal", equal});
    t.push_back({"ascending", ascending});
    t.push_back({"descending", descending});
    t.push_back({"NaN keys", nans});
    t.push_back({"NaN keys, NaN pivots", nanmiddle});
    t.push_back({"organ pipe", organ});
    return t;
}

struct bytestore {
    unsigned char *records;
    bool key(int32_t i, double &k)
    {
        k = recordkey(records + size_t(i) * patchsize);
        return true;
    }
    bool exchange(int32_t i, int32_t j)
    {
        unsigned char t[patchsize];
        std::memcpy(t, records + size_t(i) * patchsize, patchsize);
        std::memcpy(records + size_t(i) * patchsize, records + size_t(j) * patchsize, patchsize);
        std::memcpy(records + size_t(j) * patchsize, t, patchsize);
        return true;
    }
    bool round(int64_t, int64_t) { return true; }
};

// One partition on several threads against the serial partition directly:
// the same records, i and j, over many ranges of every kind of keys, with
// caches of a record a block up to the pass's own, in memory and in a file.
TEST(blocksort, apartitiononthreadsisthesamepartition)
{
    tempfolder dir;
    std::mt19937 random(1618);
    const cacheshape few[] = {{1, 2}, {3, 2}, {5, 4}, {64, 2}, cacheshape{}};
    const int32_t n = 3000;
    for (const keytable &t : spreadtables(size_t(n))) {
        const std::string records = recordsof(t.keys);
        for (int round = 0; round < 24; ++round) {
            // The whole file, ranges about the size of the chunks the
            // stoppers are counted in, and ranges of any size.
            int32_t lo = 0, hi = n - 1;
            if (round > 0) {
                int32_t size = round < 8 ? 1 + round : 1 + int32_t(random() % n);
                lo = int32_t(random() % uint32_t(n - size + 1));
                hi = lo + size - 1;
            }
            std::string want = records;
            int64_t wi, wj;
            bytestore serial{reinterpret_cast<unsigned char *>(&want[0])};
            ASSERT_TRUE(partitionwith(serial, lo, hi, wi, wj));
            for (int threads : {1, 2, 3, 7, 15}) {
                const cacheshape &shape = few[size_t(random() % 5)];
                SCOPED_TRACE(testing::Message() << t.what << ", " << lo << " to " << hi << ", "
                                                << threads << " threads, " << shape.blockrecords
                                                << " x " << shape.blocks);
                std::vector<unsigned char> space(records.begin(), records.end());
                int64_t i = -5, j = -5;
                std::string doing;
                int err = 0;
                ASSERT_TRUE(partitionscratch(scratchspace(space), lo, hi, shape, threads, i, j,
                                             doing, err))
                    << doing;
                EXPECT_EQ(i, wi);
                EXPECT_EQ(j, wj);
                EXPECT_TRUE(std::string(space.begin(), space.end()) == want);
                if (round % 8 == 0) {
                    std::string path = dir.file("records");
                    writefile(path, records);
                    int fd = ::open(path.c_str(), O_RDWR);
                    ASSERT_TRUE(partitionscratch(fd, lo, hi, shape, threads, i, j, doing, err))
                        << doing;
                    ::close(fd);
                    EXPECT_EQ(i, wi);
                    EXPECT_EQ(j, wj);
                    EXPECT_TRUE(readfile(path) == want) << "in a file";
                }
            }
        }
    }
}

// The whole sort with its large partitions on several threads: the bytes
// of the serial sort, with 3 to 15 threads (none spread on 3), tiny caches, and the size from
// which a partition is spread about the file's and its parts' sizes.
TEST(blocksort, spreadpartitionsthesamebytesasthesortinmemory)
{
    tempfolder dir;
    const cacheshape few[] = {{3, 2}, {1, 2}, {16, 4}, cacheshape{}};
    for (const keytable &t : spreadtables(2500)) {
        const std::string records = recordsof(t.keys);
        const std::string want = sortedinmemory(records);
        for (int threads : {3, 4, 8, 15})
            for (int32_t spread : {1, 1249, 1250}) {
                const cacheshape &shape = few[size_t(threads + spread) % 4];
                SCOPED_TRACE(testing::Message() << t.what << ", " << threads
                                                << " threads, spread from " << spread << ", "
                                                << shape.blockrecords << " x " << shape.blocks);
                filesort got =
                    sortedinfile(dir, records, shape, O_RDWR, -1, {threads, 64, spread});
                ASSERT_EQ(got.result, sortdone) << got.doing;
                EXPECT_TRUE(got.bytes == want);
                got = sortedinspace(records, shape, -1, {threads, 64, spread});
                ASSERT_EQ(got.result, sortdone) << got.doing;
                EXPECT_TRUE(got.bytes == want) << "in memory";
            }
    }
}

// On tasks, the progress callback is called from the calling thread only,
// its fraction growing; a cancel stops every task.
TEST(blocksort, progressandcancelontasks)
{
    tempfolder dir;
    std::vector<double> keys(60000);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = double((i * 7919) % 60013);
    const std::string records = recordsof(keys);
    std::string path = dir.file("records");
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        writefile(path, records);
        int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::vector<double> seen;
        bool elsewhere = false;
        const std::thread::id caller = std::this_thread::get_id();
        std::string doing;
        int err;
        // Tiny blocks make the sort long enough to be asked about.
        sortresult r = sortscratch(
            fd, int32_t(keys.size()), {2, 4},
            [&](double f) {
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                seen.push_back(f);
                return !(cancel && seen.size() >= 2);
            },
            doing, err, {6, 500});
        ::close(fd);
        EXPECT_FALSE(elsewhere);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        std::string bytes = readfile(path);
        if (cancel) {
            EXPECT_EQ(r, sortcancelled);
            // As on one thread, what was in the caches is not written back:
            // a cancelled sort's file is for removing.
            EXPECT_EQ(bytes.size(), records.size());
        } else {
            EXPECT_EQ(r, sortdone) << doing;
            EXPECT_TRUE(bytes == sortedinmemory(records));
        }
    }
}

// On one thread, a file that fits the cache is sorted whole in memory and
// one that does not goes through the cache: both report a growing
// fraction, stop when told to, and otherwise give the sort in memory.
TEST(blocksort, progressandcancelwholeandthroughthecache)
{
    tempfolder dir;
    std::vector<double> keys(40000);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = double((i * 7919) % 40009);
    const std::string records = recordsof(keys), want = sortedinmemory(records);
    struct {
        const char *what;
        cacheshape shape;
    } cases[] = {{"whole", cacheshape{}}, {"through the cache", {64, 4}}};
    for (const auto &c : cases)
        for (bool cancel : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (cancel ? ", cancelled" : ""));
            std::string path = dir.file("records");
            writefile(path, records);
            int fd = ::open(path.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            std::vector<double> seen;
            std::string doing;
            int err;
            sortresult r = sortscratch(
                fd, int32_t(keys.size()), c.shape,
                [&](double f) {
                    seen.push_back(f);
                    return !(cancel && seen.size() >= 2);
                },
                doing, err);
            ::close(fd);
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
            if (cancel) {
                EXPECT_EQ(r, sortcancelled);
                EXPECT_EQ(seen.size(), 2u);
            } else {
                EXPECT_EQ(r, sortdone) << doing;
                EXPECT_GE(seen.size(), 3u);
                EXPECT_TRUE(readfile(path) == want);
            }
        }
}

// The stream calls of the legacy interface sort with the same quicksort,
// one seek and transfer per access.
TEST(blocksort, streamsortgivesthesamebytes)
{
    tempfolder dir;
    inside here(dir.path);
    for (const keytable &t : keytables()) {
        SCOPED_TRACE(t.what);
        const std::string records = recordsof(t.keys);
        writefile(patchfilename, records);
        std::FILE *f = std::fopen(patchfilename, "r+b");
        ASSERT_TRUE(f);
        EXPECT_EQ(sortpatchfile(f, patchfilename), 1);
        std::fclose(f);
        EXPECT_TRUE(readfile(patchfilename) == sortedinmemory(records));
    }
}

TEST(blocksort, anemptyfileisleftalone)
{
    tempfolder dir;
    filesort got = sortedinfile(dir, "", {3, 2});
    EXPECT_EQ(got.result, sortdone);
    EXPECT_EQ(got.bytes, "");
    // Bytes past the last whole record are no record and are not touched.
    std::string records = recordsof({3, 2, 1}) + "tail";
    got = sortedinfile(dir, records, {2, 2}, O_RDWR, 3);
    ASSERT_EQ(got.result, sortdone);
    EXPECT_EQ(got.bytes, sortedinmemory(recordsof({3, 2, 1})) + "tail");
}

// Both scenes' patch files, as the pass writes them; largest, when given,
// is the largest chunk handed over.
std::string scenerecords(const programscene &sc, double grid, int threads, size_t chunk = 256 * 1024,
                         size_t *largest = nullptr)
{
    usescene(sc);
    viewparams p = currentview();
    setdirection(p);
    std::string bytes;
    auto write = [&](const unsigned char *b, size_t n, double) {
        bytes.append(reinterpret_cast<const char *>(b), n);
        if (largest && n > *largest)
            *largest = n;
        return true;
    };
    int16_t id = 1;
    for (const scenesurface *s : {&sc.one, &sc.two})
        EXPECT_TRUE(tessellatebytes(p, s->x, s->y, s->z,
                                    {s->umin, s->umax, s->vmin, s->vmax, grid, grid}, id++,
                                    threads, chunk, write));
    return bytes;
}

TEST(blocksort, scenesatseveralgrids)
{
    tempfolder dir;
    struct {
        double grid;
        cacheshape shape;
    } cases[] = {{2, {1, 2}}, {3, {3, 2}}, {45, {3, 3}}, {45, {5, 4}}, {300, {16, 4}}};
    for (const programscene *sc : {&crosstubes, &tubedome}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << sc->name << " at grid " << c.grid << ", "
                                            << c.shape.blockrecords << " x " << c.shape.blocks);
            const std::string records = scenerecords(*sc, c.grid, 1);
            ASSERT_EQ(records.size(), size_t(2 * c.grid * c.grid) * patchsize);
            filesort got = sortedinfile(dir, records, c.shape);
            ASSERT_EQ(got.result, sortdone) << got.doing;
            EXPECT_TRUE(got.bytes == sortedinmemory(records));
        }
    }
}

// Both scenes' patch files sorted as the pass sorts them, on 1 to 15
// threads with the split chosen from the count, against the serial sort.
TEST(blocksort, scenesontasks)
{
    tempfolder dir;
    for (const programscene *sc : {&crosstubes, &tubedome}) {
        const std::string records = scenerecords(*sc, 100, 1);
        const std::string want = sortedinmemory(records);
        for (int threads = 1; threads <= 15; ++threads) {
            SCOPED_TRACE(testing::Message() << sc->name << ", " << threads << " threads");
            filesort got = sortedinfile(dir, records, cacheshape{}, O_RDWR, -1, {threads, 0});
            ASSERT_EQ(got.result, sortdone) << got.doing;
            EXPECT_TRUE(got.bytes == want);
        }
        for (int threads : {2, 15}) {
            SCOPED_TRACE(testing::Message() << sc->name << ", tiny caches, " << threads);
            filesort got = sortedinfile(dir, records, {16, 4}, O_RDWR, -1, {threads, 1000});
            ASSERT_EQ(got.result, sortdone) << got.doing;
            EXPECT_TRUE(got.bytes == want);
        }
        for (int threads : {2, 5, 15}) {
            SCOPED_TRACE(testing::Message() << sc->name << ", spread partitions, " << threads);
            filesort got = sortedinfile(dir, records, {16, 4}, O_RDWR, -1, {threads, 1000, 2000});
            ASSERT_EQ(got.result, sortdone) << got.doing;
            EXPECT_TRUE(got.bytes == want);
        }
    }
}

// ---- the scratch file striped over several --------------------------------

// Reads and writes of a space striped over several files against the same
// calls on one file: the same outcomes (bytes, counts, errors) whatever the
// segments and files, with gaps never written, reads past the end and
// across it, negative offsets, and stripes that cannot be made (all kept in
// the first file then). The unnamed files never show in the folder.
TEST(scratchstripes, readsandwritesasonefile)
{
    tempfolder dir;
    const struct {
        const char *what;
        off_t segment;
        int files;
        bool makeable;
    } cases[] = {
        {"a byte a segment over 2 files", 1, 2, true},
        {"7 bytes over 3", 7, 3, true},
        {"a record over 5", 34, 5, true},
        {"100 bytes over 64", 100, 64, true},
        {"one file", 7, 1, true},
        {"stripes that cannot be made", 7, 3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
        int one = ::open(dir.file("one").c_str(), flags, 0600);
        int first = ::open(dir.file("first").c_str(), flags, 0600);
        ASSERT_GE(one, 0);
        ASSERT_GE(first, 0);
        {
            scratchstripes striped(first, c.makeable ? dir.path : dir.file("missing"), c.segment,
                                   c.files);
            scratchspace a(one), b(striped);
            std::mt19937 random(99);
            for (int step = 0; step < 600; ++step) {
                SCOPED_TRACE(step);
                off_t at = off_t(random() % 800) - (step % 97 == 0 ? 900 : 0);
                size_t size = random() % 130;
                std::string put(size, '\0'), ga(size, 'a'), gb(size, 'b');
                for (char &ch : put)
                    ch = char(random());
                int ea = -1, eb = -1;
                if (random() % 3 == 0) {
                    const unsigned char *p = reinterpret_cast<const unsigned char *>(put.data());
                    bool wa = writeat(a, p, size, at, ea), wb = writeat(b, p, size, at, eb);
                    ASSERT_EQ(wa, wb);
                    if (!wa) {
                        ASSERT_EQ(ea, eb);
                    }
                } else {
                    size_t ra = readat(a, reinterpret_cast<unsigned char *>(&ga[0]), size, at, ea);
                    size_t rb = readat(b, reinterpret_cast<unsigned char *>(&gb[0]), size, at, eb);
                    ASSERT_EQ(ra, rb);
                    ASSERT_EQ(ea, eb);
                    ASSERT_EQ(ga.substr(0, ra), gb.substr(0, rb));
                }
            }
            EXPECT_EQ(striped.made() > 0, c.makeable && c.files > 1);
        }
        EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"first", "one"}));
        ::close(one);
        ::close(first);
    }
}

// The sort on tasks through a striped file, blocks and ranges across the
// segments' edges: the bytes of the sort in memory.
TEST(scratchstripes, sortedonthreadsthesamebytes)
{
    tempfolder dir;
    std::vector<keytable> tables = spreadtables(2500);
    tables.push_back({"tubedome at grid 100", {}});
    const struct {
        off_t segment;
        int files;
    } stripes[] = {{103, 3}, {4096, 5}, {34 * 2048, 64}};
    for (const keytable &t : tables) {
        const std::string records =
            t.keys.empty() ? scenerecords(tubedome, 100, 1) : recordsof(t.keys);
        const std::string want = sortedinmemory(records);
        const int32_t n = int32_t(records.size() / patchsize);
        for (const auto &st : stripes)
            for (int threads : {1, 2, 8, 15}) {
                SCOPED_TRACE(testing::Message() << t.what << ", " << st.segment << " bytes over "
                                                << st.files << " files, " << threads
                                                << " threads");
                int fd = ::open(dir.file("first").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
                ASSERT_GE(fd, 0);
                scratchstripes striped(fd, dir.path, st.segment, st.files);
                scratchspace space(striped);
                int err = 0;
                ASSERT_TRUE(writeat(space, reinterpret_cast<const unsigned char *>(records.data()),
                                    records.size(), 0, err));
                std::string doing;
                const cacheshape shape = threads == 8 ? cacheshape{16, 4} : cacheshape{};
                ASSERT_EQ(sortscratch(space, n, shape, {}, doing, err, {threads, 64, 1000}),
                          sortdone)
                    << doing;
                std::string got(records.size(), '\0');
                EXPECT_EQ(readat(space, reinterpret_cast<unsigned char *>(&got[0]), got.size(), 0,
                                 err),
                          got.size());
                EXPECT_TRUE(got == want);
                ::close(fd);
            }
    }
}

// The scratch file's stripes: none for a file within one segment; made as
// the file grows past it, never seen in the folder, and gone with the file
// (their descriptors closed).
TEST(scratchstripes, unnamedbesidethescratchfileandgonewithit)
{
    tempfolder dir;
    auto descriptors = [] { return entries("/proc/self/fd").size(); };
    const size_t before = descriptors();
    std::string error;
    {
        scratchfile small;
        ASSERT_TRUE(small.createin(dir.path, error)) << error;
        scratchspace space = small.space();
        const std::string bytes(size_t(scratchstripes::defaultsegment), 'r');
        int err = 0;
        ASSERT_TRUE(writeat(space, reinterpret_cast<const unsigned char *>(bytes.data()),
                            bytes.size(), 0, err));
        EXPECT_EQ(small.stripesmade(), 0) << "within one segment";
        ASSERT_TRUE(writeat(space, reinterpret_cast<const unsigned char *>(bytes.data()), 1,
                            off_t(bytes.size()), err));
        EXPECT_EQ(small.stripesmade(), 1);
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
    scratchfile mine;
    mine.stripeby(64, 4);
    ASSERT_TRUE(mine.create(dir.file("PONTOS.DAT"), error)) << error;
    scratchspace space = mine.space();
    const std::string bytes(1000, 'q');
    int err = 0;
    ASSERT_TRUE(writeat(space, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                        0, err));
    EXPECT_EQ(mine.stripesmade(), 3);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"PONTOS.DAT"});
    std::string back(bytes.size(), '\0');
    EXPECT_EQ(readat(space, reinterpret_cast<unsigned char *>(&back[0]), back.size(), 0, err),
              back.size());
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(mine.remove());
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
    EXPECT_EQ(descriptors(), before);
}

// ---- tessellation on threads ------------------------------------------------

// The records one at a time from the serial walk, as the stream calls get
// them.
std::string serialrecords(const programscene &sc, double grid)
{
    usescene(sc);
    viewparams p = currentview();
    setdirection(p);
    std::string bytes;
    int16_t id = 1;
    for (const scenesurface *s : {&sc.one, &sc.two})
        tessellatewith(p, s->x, s->y, s->z, {s->umin, s->umax, s->vmin, s->vmax, grid, grid},
                       id++, [&bytes](const patchrec &r) {
                           unsigned char b[patchsize];
                           encodepatch(r, b);
                           bytes.append(reinterpret_cast<char *>(b), patchsize);
                           return true;
                       });
    return bytes;
}

TEST(threadedtessellation, samebytesastheserialwalk)
{
    struct {
        double grid;
        size_t chunk;  // a band of many rows, of one row, of several rows; a row
                       // wider than a chunk, which is walked on one thread
    } cases[] = {{45, 256 * 1024}, {300, 300 * 34}, {301, 34 * 1000}, {301, 256 * 1024},
                 {300, 1000}};
    for (const programscene *sc : {&crosstubes, &tubedome}) {
        for (const auto &c : cases) {
            const std::string want = serialrecords(*sc, c.grid);
            for (int threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << sc->name << " at grid " << c.grid << ", "
                                                << threads << " threads, chunks of "
                                                << c.chunk);
                size_t largest = 0;
                EXPECT_TRUE(scenerecords(*sc, c.grid, threads, c.chunk, &largest) == want);
                EXPECT_LT(largest, c.chunk + patchsize) << "memory bounded by the chunk";
            }
        }
    }
}

double throwsfar(double u, double v)
{
    if (u > 0.9)
        throw std::runtime_error("no such point");
    return u + v;
}
double plain(double u, double v) { return u - v; }

TEST(threadedtessellation, anexceptiononathreadispassedon)
{
    viewparams p;
    setdirection(p);
    auto write = [](const unsigned char *, size_t, double) { return true; };
    EXPECT_THROW(tessellatebytes(p, throwsfar, plain, plain, {0, 1, 0, 1, 400, 400}, 1, 4, 4096,
                                 write),
                 std::runtime_error);
}

// The bands put in place by the walk's threads themselves: the bytes of
// the serial walk in the same places, on 1 to 15 threads with bands of one
// row and of many; write told every band in order (no bytes, each size)
// with its share of the rows, which only grows.
TEST(threadedtessellation, bandsputbythethreadsgivethebytesoftheserialwalk)
{
    struct {
        double grid;
        size_t chunk;
    } cases[] = {{45, 256 * 1024}, {300, 300 * 34}, {301, 34 * 1000}, {300, 1000}};
    for (const programscene *sc : {&crosstubes, &tubedome}) {
        usescene(*sc);
        viewparams p = currentview();
        setdirection(p);
        for (const auto &c : cases) {
            const std::string want = serialrecords(*sc, c.grid);
            for (int threads = 1; threads <= 15; ++threads) {
                SCOPED_TRACE(testing::Message() << sc->name << " at grid " << c.grid << ", "
                                                << threads << " threads, chunks of " << c.chunk);
                std::string out;
                uint64_t base = 0, told = 0;
                size_t puts = 0;
                double last = 0;
                bool ordered = true;
                std::mutex putting;  // bands are put from several threads at once
                const chunkplacer place = [&](const unsigned char *b, size_t n, uint64_t at) {
                    std::lock_guard<std::mutex> hold(putting);
                    if (out.size() < base + at + n)
                        out.resize(size_t(base + at + n));
                    std::memcpy(&out[size_t(base + at)], b, n);
                    ++puts;
                    return true;
                };
                auto write = [&](const unsigned char *b, size_t n, double done) {
                    if (b) {  // handed on, not put: at the end of what is told
                        if (out.size() < told + n)
                            out.resize(size_t(told + n));
                        std::memcpy(&out[size_t(told)], b, n);
                    }
                    told += n;
                    ordered = ordered && done >= last && done <= 1;
                    last = done;
                    return true;
                };
                int16_t id = 1;
                for (const scenesurface *s : {&sc->one, &sc->two}) {
                    base = told;
                    last = 0;
                    EXPECT_TRUE(tessellatebytes(
                        p, s->x, s->y, s->z, {s->umin, s->umax, s->vmin, s->vmax, c.grid, c.grid},
                        id++, threads, c.chunk, write, nullptr, false, nullptr, nullptr, &place));
                }
                EXPECT_EQ(told, want.size());
                EXPECT_TRUE(out == want);
                EXPECT_TRUE(ordered);
                if (threads == 1) {
                    EXPECT_EQ(puts, 0u) << "one thread hands its bytes on";
                }
            }
        }
    }
}

// A put that fails ends the walk, which says so; an exception from a
// coordinate function on a thread still reaches the caller.
TEST(threadedtessellation, afailedputendsthewalk)
{
    viewparams p;
    setdirection(p);
    int puts = 0;
    const chunkplacer failing = [&](const unsigned char *, size_t, uint64_t) {
        return ++puts < 3;
    };
    auto write = [](const unsigned char *, size_t, double) { return true; };
    for (int threads : {2, 4, 15}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        puts = 0;
        // Bands of two rows: 200 of them.
        EXPECT_FALSE(tessellatebytes(p, plain, plain, plain, {0, 1, 0, 1, 400, 400}, 1, threads,
                                     2 * 400 * patchsize, write, nullptr, false, nullptr, nullptr,
                                     &failing));
        EXPECT_EQ(puts, 3) << "no band put after the failure";
        const chunkplacer fine = [](const unsigned char *, size_t, uint64_t) { return true; };
        EXPECT_THROW(tessellatebytes(p, throwsfar, plain, plain, {0, 1, 0, 1, 400, 400}, 1,
                                     threads, 2 * 400 * patchsize, write, nullptr, false, nullptr,
                                     nullptr, &fine),
                     std::runtime_error);
    }
}

// ---- the pass ----------------------------------------------------------------

// The scene's surfaces on a grid of grid x grid cells, painted in patterns
// of eight bits with no shorter period (every row's phase shows in its
// pixels) and in colours that differ by surface and side.
std::vector<passsurface> patternedsurfaces(const programscene &sc, double grid)
{
    std::vector<passsurface> surfaces;
    int16_t k = 0;
    for (const scenesurface *s : {&sc.one, &sc.two}) {
        surfaces.push_back({s->x, s->y, s->z, {s->umin, s->umax, s->vmin, s->vmax, grid, grid},
                            {{int16_t(1 + k), 12, 3, 0x4b}},
                            {{int16_t(4 + k), 5, 9, 0x1d}}});
        ++k;
    }
    return surfaces;
}

size_t painted(const std::vector<uint8_t> &pixels)
{
    return size_t(std::count_if(pixels.begin(), pixels.end(), [](uint8_t p) { return p != 0; }));
}

struct passfixture : testing::Test {
    tempfolder dir;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 480, 0);
    passjob job;

    void SetUp() override
    {
        usescene(tubedome);
        job.view = currentview();
        job.target = canvas{pixels.data(), 640, 480};
        job.scratchdir = dir.path;
        job.cache = {16, 4};
        for (const scenesurface *s : {&tubedome.one, &tubedome.two})
            job.surfaces.push_back({s->x, s->y, s->z,
                                    {s->umin, s->umax, s->vmin, s->vmax, 200, 200},
                                    paintstyle{}, paintstyle{}});
    }
};

// A file that is cut short while it is being sorted: the cache cannot read
// a block, and the pass fails with the file's name and removes it.
TEST_F(passfixture, ablockthatcannotbereadfailsthepass)
{
    bool cut = false;
    job.progress = [&](passphase phase, double done) {
        if (phase == phasesort && done > 0 && !cut) {
            struct stat st;
            cut = ::stat(job.scratch.c_str(), &st) == 0 &&
                  ::truncate(job.scratch.c_str(), st.st_size / 2) == 0;
        }
        return true;
    };
    std::string error;
    EXPECT_EQ(runpass(job, error), passfailed);
    EXPECT_TRUE(cut);
    EXPECT_NE(error.find(job.scratch), std::string::npos) << error;
    EXPECT_NE(error.find("sorting"), std::string::npos) << error;
    EXPECT_TRUE(entries(dir.path).empty());
}

TEST_F(passfixture, progressineveryphaseandcancelwhilesorting)
{
    std::vector<std::vector<double>> seen(3);
    job.progress = [&](passphase phase, double done) {
        seen[phase].push_back(done);
        return true;
    };
    job.threads = 4;
    std::string error;
    ASSERT_EQ(runpass(job, error), passdone) << error;
    for (int phase = 0; phase < 3; ++phase) {
        SCOPED_TRACE(phase);
        ASSERT_GE(seen[phase].size(), 3u) << "reported between blocks of work";
        EXPECT_TRUE(std::is_sorted(seen[phase].begin(), seen[phase].end()));
        EXPECT_GE(seen[phase].front(), 0);
        EXPECT_LE(seen[phase].back(), 1);
    }
    for (passphase phase : {phasetessellate, phasesort, phasepaint})
        EXPECT_EQ(seen[phase].back(), 1) << phase;

    job.progress = [](passphase phase, double done) { return !(phase == phasesort && done > 0); };
    EXPECT_EQ(runpass(job, error), passcancelled);
    EXPECT_TRUE(entries(dir.path).empty());
}

// Records in memory after passes that stopped with more records written
// than the next one writes (cancelled while sorting, or a surface that
// threw part way): nothing of them reaches a later pass, whose picture is
// the one the pass paints on disk.
TEST_F(passfixture, scratchinmemoryafterpassesthatstoppedpartway)
{
    std::string error;
    job.surfaces = patternedsurfaces(tubedome, 60);
    ASSERT_EQ(runpass(job, error), passdone) << error;
    const std::vector<uint8_t> ondisk = pixels;
    EXPECT_GT(painted(ondisk), 1000u);
    job.scratchinmemory = true;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        passjob larger = job;
        for (passsurface &s : larger.surfaces)
            s.grid.nu = s.grid.nv = 90;
        larger.progress = [](passphase phase, double) { return phase != phasesort; };
        EXPECT_EQ(runpass(larger, error), passcancelled);
        passjob throwing = larger;
        throwing.progress = nullptr;
        throwing.surfaces[1].y = [](double u, double) -> double {
            if (u > 0)
                throw std::runtime_error("no such point");
            return u;
        };
        EXPECT_THROW(runpass(throwing, error), std::runtime_error);
        std::fill(pixels.begin(), pixels.end(), 0);
        ASSERT_EQ(runpass(job, error), passdone) << error;
        EXPECT_TRUE(pixels == ondisk);
    }
    EXPECT_TRUE(entries(dir.path).empty());
}

// A raster state the caller keeps from pass to pass, as the fuzzing does:
// its tables outlive each picture and its rows above the canvas are never
// cleared between them, yet every picture is the one the pass paints with
// its own state. The views put parts of the scenes above the top, where
// those rows count, and far below it; lit sides keep a table of the rows
// above the top in the state (flat ones count them without one).
TEST_F(passfixture, arasterstatekeptfrompasstopasspaintsthesamepixels)
{
    struct {
        const programscene *sc;
        double centrey, scale;
        bool inmemory;
        bool lit = false;
    } cases[] = {{&tubedome, 240, 50, false},      {&crosstubes, 30, 160, true},
                 {&tubedome, -300, 400, true},     {&crosstubes, 900, 90, false},
                 {&crosstubes, 240, 50, true},     {&tubedome, 10, 250, false},
                 {&tubedome, -300, 400, true, true}, {&crosstubes, 30, 160, false, true}};
    rasterstate kept;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sc->name << " at centre y " << c.centrey
                                        << ", scale " << c.scale);
        usescene(*c.sc);
        job.view = currentview();
        job.view.centrey = c.centrey;
        job.view.scale = c.scale;
        job.scratchinmemory = c.inmemory;
        job.surfaces = patternedsurfaces(*c.sc, 40);
        for (passsurface &s : job.surfaces)
            if (c.lit)
                s.frontshade = {sidelight, {}, {1, 9, 11, 15}};
        std::string error;
        std::fill(pixels.begin(), pixels.end(), 0);
        job.raster = nullptr;
        ASSERT_EQ(runpass(job, error), passdone) << error;
        const std::vector<uint8_t> own = pixels;
        std::fill(pixels.begin(), pixels.end(), 0);
        job.raster = &kept;
        ASSERT_EQ(runpass(job, error), passdone) << error;
        EXPECT_GT(painted(own), 1000u);
        EXPECT_TRUE(pixels == own);
    }
    EXPECT_FALSE(kept.rows.seen.empty()) << "the rows above the top were counted";
}

// The sort asks whether to go on between block reads, not only between
// partitions: a cache of tiny blocks reads many within the first one.
TEST(blocksort, cancelledbetweenblockreads)
{
    tempfolder dir;
    std::vector<double> keys(3000);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = double((i * 7919) % 3001);
    std::string path = dir.file("records");
    writefile(path, recordsof(keys));
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int asked = 0;
    std::string doing;
    int err;
    EXPECT_EQ(sortscratch(fd, 3000, {3, 2}, [&asked](double) { return ++asked < 2; }, doing,
                          err),
              sortcancelled);
    EXPECT_EQ(asked, 2);
    ::close(fd);
}

// ---- the cache's own failures -----------------------------------------------

TEST(blocksort, failuresofthecache)
{
    tempfolder dir;
    const std::string records = recordsof(keytables()[3].keys);  // reversed, 257
    struct {
        const char *what;
        int flags;
        cacheshape shape;
        int32_t n;
        const char *doing;
        int err;
    } cases[] = {
        {"no block can be read", O_WRONLY, {3, 2}, 257, "read", EBADF},
        {"the file ends before its records", O_RDWR, {3, 2}, 300, "read", 0},
        {"a block cannot be written back on eviction", O_RDONLY, {3, 2}, 257, "write back",
         EBADF},
        {"a block cannot be written back at the end", O_RDONLY, cacheshape{}, 257,
         "write back", EBADF},
    };
    for (const auto &c : cases) {
        for (sorttasks tasks : {sorttasks{}, sorttasks{4, 8}, sorttasks{4, 8, 16}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << tasks.threads << " threads, "
                                            << (tasks.spread ? "spread" : "one a partition"));
            filesort got = sortedinfile(dir, records, c.shape, c.flags, c.n, tasks);
            EXPECT_EQ(got.result, sortfailed);
            EXPECT_EQ(got.doing, c.doing);
            EXPECT_EQ(got.err, c.err);
        }
    }
    // Records in memory fail as a short file does, and nothing is written
    // past their end.
    filesort got = sortedinspace(records, {3, 2}, 300);
    EXPECT_EQ(got.result, sortfailed);
    EXPECT_EQ(got.doing, "read");
    EXPECT_EQ(got.err, 0);
    EXPECT_EQ(got.bytes.size(), records.size());
}

}  // namespace
