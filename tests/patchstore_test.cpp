// The patch store: the record layout, access by record number, exchange,
// and the on-disk sort by depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "surfrender.h"
#include "testutil.h"

namespace {

// The worked example of the layout: asymmetric in every field, so a swapped
// field, byte or corner shows.
const patchrec example = {10000.25, {{10, 20}, {30, 20}, {30, 40}, {10, 40}}, -0.5, 2};
const unsigned char examplebytes[patchsize] = {
    0x00, 0x00, 0x00, 0x00, 0x20, 0x88, 0xc3, 0x40,  // depth
    0x0a, 0x00, 0x14, 0x00, 0x1e, 0x00, 0x14, 0x00,  // corners 0 and 1
    0x1e, 0x00, 0x28, 0x00, 0x0a, 0x00, 0x28, 0x00,  // corners 2 and 3
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0xbf,  // shade
    0x02, 0x00,                                      // surface
};

std::string bytesof(const patchrec &r)
{
    unsigned char b[patchsize];
    encodepatch(r, b);
    return std::string(reinterpret_cast<char *>(b), patchsize);
}

// A record that differs from its neighbours in every field.
patchrec numbered(int n, double depth)
{
    patchrec r;
    r.depth = depth;
    for (int k = 0; k < 4; ++k)
        r.corner[k] = {int16_t(n * 8 + 2 * k - 300), int16_t(-n * 8 - 2 * k - 1)};
    r.shade = n / 1000.0 - 0.5;
    r.surface = int16_t(n % 2 + 1);
    return r;
}

// A patch file in a folder of its own, open for update on f.
struct patchstore : testing::Test {
    tempfolder dir;
    inside here{dir.path};
    std::FILE *f = nullptr;

    void TearDown() override
    {
        if (f)
            std::fclose(f);
    }

    void create(const std::vector<double> &keys)
    {
        std::string data;
        for (size_t n = 0; n < keys.size(); ++n)
            data += bytesof(numbered(int(n), keys[n]));
        writefile(patchfilename, data);
        f = std::fopen(patchfilename, "r+b");
        ASSERT_NE(f, nullptr);
    }

    // What the file holds, as other readers see it.
    std::string contents()
    {
        std::fflush(f);
        return readfile(patchfilename);
    }

    std::vector<double> keys()
    {
        std::vector<double> k;
        for (int32_t i = 0; i < patchcount(patchfilename); ++i)
            k.push_back(patchkey(f, i));
        return k;
    }
};

// ---- layout and access ---------------------------------------------------

TEST(patchrec, layoutfieldbyfield)
{
    unsigned char b[patchsize];
    encodepatch(example, b);
    EXPECT_EQ(std::memcmp(b, examplebytes, patchsize), 0);
    patchrec back;
    decodepatch(examplebytes, back);
    EXPECT_EQ(bytesof(back), bytesof(example));
    EXPECT_EQ(back.corner[3].y, 40);

    // Negative 16-bit values and the extremes come back as they were.
    patchrec r = numbered(7, -0.0);
    r.corner[0] = {-32768, 32767};
    r.surface = -1;
    decodepatch(reinterpret_cast<const unsigned char *>(bytesof(r).data()), back);
    EXPECT_EQ(back.corner[0].x, -32768);
    EXPECT_EQ(back.corner[0].y, 32767);
    EXPECT_EQ(back.surface, -1);
    EXPECT_EQ(bytesof(back), bytesof(r));
}

TEST_F(patchstore, writepatchappendsthe34bytes)
{
    f = std::fopen(patchfilename, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(writepatch(f, example), 1);
    EXPECT_EQ(writepatch(f, numbered(1, 3)), 1);
    EXPECT_EQ(contents(), std::string(reinterpret_cast<const char *>(examplebytes), patchsize) +
                              bytesof(numbered(1, 3)));
}

TEST_F(patchstore, countfromthefilesize)
{
    struct {
        size_t bytes;
        int32_t records;
    } cases[] = {{0, 0}, {33, 0}, {34, 1}, {35, 1}, {67, 1}, {68, 2}, {61200, 1800}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        writefile("sized", std::string(c.bytes, 'x'));
        EXPECT_EQ(patchcount("sized"), c.records);
    }
    EXPECT_EQ(patchcount("missing"), 0);
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    EXPECT_EQ(patchcount("folder"), 0);  // not an ordinary file
    EXPECT_EQ(patchcount(nullptr), 0);
}

TEST_F(patchstore, readsonlywholerecords)
{
    create({7, 8, 9});
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    // A partial fourth record, longer than a key: its key is not read either.
    ASSERT_EQ(std::fwrite("a fourth in part.....", 20, 1, f), 1u);
    patchrec r;
    EXPECT_EQ(readpatch(f, 2, r), 1);
    EXPECT_EQ(bytesof(r), bytesof(numbered(2, 9)));
    EXPECT_EQ(patchkey(f, 1), 8);
    for (int32_t i : {-1, 3, 4, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(i);
        // Wherever the stream stood before, even at a whole record.
        ASSERT_EQ(readpatch(f, 0, r), 1);
        EXPECT_EQ(readpatch(f, i, r), 0);
        EXPECT_EQ(bytesof(r), bytesof(numbered(0, 7)));  // left as it was
        EXPECT_EQ(patchkey(f, i), 0.0);
    }
    EXPECT_EQ(readpatch(nullptr, 0, r), 0);
}

TEST_F(patchstore, swaplaws)
{
    create({1, 2, 3, 4, 5});
    const std::string before = contents();
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(swappatch(f, i, i), 1);
        EXPECT_EQ(contents(), before) << i;
    }

    EXPECT_EQ(swappatch(f, 1, 3), 1);
    std::string after = contents();
    for (int n = 0; n < 5; ++n) {
        int was = n == 1 ? 3 : n == 3 ? 1 : n;
        EXPECT_EQ(after.substr(n * patchsize, patchsize), bytesof(numbered(was, was + 1))) << n;
    }
    // The stream reads back what it has just written.
    EXPECT_EQ(patchkey(f, 1), 4);
    EXPECT_EQ(swappatch(f, 3, 1), 1);
    EXPECT_EQ(contents(), before);
}

TEST_F(patchstore, failedswapleavesthefileasitwas)
{
    create({1, 2, 3});
    const std::string before = contents();
    // A record that is not there is never written over the other one.
    for (int32_t j : {-1, 3, 10}) {
        EXPECT_EQ(swappatch(f, 1, j), 0) << j;
        EXPECT_EQ(swappatch(f, j, 1), 0) << j;
    }
    EXPECT_EQ(contents(), before);
    std::fclose(f);

    // Both reads succeed but the writes cannot be made.
    f = std::fopen(patchfilename, "rb");
    EXPECT_EQ(swappatch(f, 0, 2), 0);
    std::fclose(f);
    f = nullptr;
    EXPECT_EQ(readfile(patchfilename), before);
}

TEST(swappatch, reportsawritethatonlythebufferaccepted)
{
    // /dev/full reads as zeros and fails every write when it is flushed.
    std::FILE *full = std::fopen("/dev/full", "r+b");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(swappatch(full, 0, 1), 0);
    std::fclose(full);
}

// ---- sort ----------------------------------------------------------------

TEST_F(patchstore, sortexamples)
{
    struct {
        const char *what;
        std::vector<double> keys;
    } cases[] = {
        {"empty", {}},
        {"one", {5}},
        {"two, descending", {5, 3}},
        {"two, ascending", {3, 5}},
        {"four equal", {2, 2, 2, 2}},
        {"ascending", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"descending", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"organ pipe", {1, 3, 5, 7, 9, 8, 6, 4, 2}},
        {"zeros among depths", {10000.5, 0, 9999.75, 0, 10000.5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        create(c.keys);
        EXPECT_EQ(sortpatchfile(f, patchfilename), 1);
        std::vector<double> want = c.keys;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(keys(), want);
        std::fclose(f);
        f = nullptr;
    }
}

TEST_F(patchstore, sortedfileisapermutationinascendingorder)
{
    std::mt19937 random(12345);
    for (int n : {3, 17, 100, 1000}) {
        for (int spread : {3, 1000000}) {  // many equal keys, then few
            SCOPED_TRACE(testing::Message() << n << " records, keys below " << spread);
            std::vector<double> k(n);
            for (double &key : k)
                key = 9990 + int(random() % spread) * 0.25;
            create(k);
            std::string before = contents();
            std::vector<std::string> records;
            for (int i = 0; i < n; ++i)
                records.push_back(before.substr(i * patchsize, patchsize));

            EXPECT_EQ(sortpatchfile(f, patchfilename), 1);
            std::string after = contents();
            ASSERT_EQ(after.size(), size_t(n) * patchsize);
            std::vector<std::string> sorted;
            for (int i = 0; i < n; ++i)
                sorted.push_back(after.substr(i * patchsize, patchsize));
            std::vector<double> got = keys();
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
            std::sort(records.begin(), records.end());
            std::sort(sorted.begin(), sorted.end());
            EXPECT_TRUE(sorted == records) << "records lost or changed";
            std::fclose(f);
            f = nullptr;
        }
    }
}

TEST_F(patchstore, sortsonlythegivenrange)
{
    create({9, 8, 7, 6, 5, 4, 3});
    EXPECT_EQ(sortpatches(f, 4, 2), 1);  // hi < lo: nothing changes
    EXPECT_EQ(keys(), (std::vector<double>{9, 8, 7, 6, 5, 4, 3}));
    EXPECT_EQ(sortpatches(f, 2, 5), 1);
    EXPECT_EQ(keys(), (std::vector<double>{9, 8, 4, 5, 6, 7, 3}));
}

TEST_F(patchstore, sortreportsanexchangethatfails)
{
    create({3, 2, 1});
    std::fclose(f);
    f = std::fopen(patchfilename, "rb");  // reads succeed, writes cannot
    const std::string before = readfile(patchfilename);
    EXPECT_EQ(sortpatchfile(f, patchfilename), 0);
    EXPECT_EQ(readfile(patchfilename), before);
}

}  // namespace
