// The patch store and the on-disk sort on arbitrary file contents.
//
// The input is the whole patch file, of any length: whole 34-byte records
// and perhaps a partial one after them. Record access is tried first at
// numbers on both sides of every bound (negative, the count, the 32-bit
// extremes) and at numbers taken from the input; then the file is sorted and
// read back.
//
// What the sort promises, and what is checked:
//   - always: the file keeps its size and its trailing partial bytes, its
//     whole records are a permutation of those it had, and the sort ends
//     (a hang is the fuzzer's timeout);
//   - no key is a NaN: the keys read back are ascending;
//   - NaN keys, but no NaN was ever a pivot: the other keys are ascending
//     among themselves, the NaNs standing wherever the exchanges left them;
//   - a NaN pivot: no order. Every comparison with a NaN is false, so both
//     scans stop at once and the range is merely reversed and cut in the
//     middle, with no order between its halves: keys 1, NaN, 2, 3 come out
//     as 2, 3, 1, NaN. The order is then the one the partition leaves, and
//     that is what is checked: an in-memory model of the same partition gives
//     the same file byte for byte, whatever the keys.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "patchcache.h"
#include "surfrender.h"

namespace {

typedef std::array<unsigned char, patchsize> record;

double keyof(const record &r) { return recordkey(r.data()); }

void exchange(record &a, record &b)
{
    record t = a;  // whole: std::swap would walk the 34 bytes one by one
    a = b;
    b = t;
}

// The partition of the on-disk sort on records in memory: middle pivot by
// value, strict comparisons, bounded scans, an exchange also when i = j.
// Notes whether a NaN ever served as the pivot.
void modelsort(std::vector<record> &r, int64_t lo, int64_t hi, bool &nanpivot)
{
    if (hi < lo)
        return;
    double pivot = keyof(r[size_t((lo + hi) / 2)]);
    if (std::isnan(pivot))
        nanpivot = true;
    int64_t i = lo, j = hi;
    do {
        while (keyof(r[size_t(i)]) < pivot && i < hi)
            ++i;
        while (pivot < keyof(r[size_t(j)]) && j > lo)
            --j;
        if (i <= j) {
            exchange(r[size_t(i)], r[size_t(j)]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (lo < j)
        modelsort(r, lo, j, nanpivot);
    if (i < hi)
        modelsort(r, i, hi, nanpivot);
}

void records(const std::string &bytes, std::vector<record> &r)
{
    r.resize(bytes.size() / patchsize);
    for (size_t k = 0; k < r.size(); ++k)
        std::memcpy(r[k].data(), bytes.data() + k * patchsize, patchsize);
}

// The permutation check sorts the records of both files and compares them.
// It sorts them as 64-bit words, in an order of their own: as records,
// every comparison would be a call of memcmp, which the sanitizers
// intercept and the fuzzer logs. The last word's two spare bytes are zero.
typedef std::array<uint64_t, (patchsize + 7) / 8> recordwords;

void sortedwords(const std::vector<record> &r, std::vector<recordwords> &w)
{
    w.assign(r.size(), recordwords{});
    for (size_t k = 0; k < r.size(); ++k)
        std::memcpy(w[k].data(), r[k].data(), patchsize);
    std::sort(w.begin(), w.end());
}

// What one input needs, kept from one input to the next: under the
// sanitizers an allocation costs more than reading a record.
struct buffers {
    std::string input, output;
    std::vector<unsigned char> memory;
    std::vector<record> before, after, model;
    std::vector<recordwords> wordsbefore, wordsafter;
    std::vector<double> keys;
    std::vector<int32_t> numbers;
};

bool samerecord(const patchrec &a, const patchrec &b)
{
    bool same = samebits(a.depth, b.depth) && samebits(a.shade, b.shade) &&
                a.surface == b.surface;
    for (int k = 0; k < 4; ++k)
        same = same && a.corner[k].x == b.corner[k].x && a.corner[k].y == b.corner[k].y;
    return same;
}

// readpatch, patchkey and swappatch at record numbers in and out of range;
// mirror follows every exchange that succeeds.
void access(std::FILE *stream, int32_t count, std::vector<record> &mirror,
            std::vector<int32_t> &numbers, FuzzedDataProvider &in)
{
    numbers = {-1, 0, 1, count - 1, count, count + 1, INT32_MIN, INT32_MIN + 1, INT32_MAX,
               INT32_MAX - 1, INT32_MAX / patchsize + 1};
    for (int k = 0; k < 4 && in.remaining_bytes() > 0; ++k)
        numbers.push_back(count > 0 && in.ConsumeBool()
                              ? in.ConsumeIntegralInRange<int32_t>(0, count - 1)
                              : in.ConsumeIntegral<int32_t>());
    auto valid = [count](int32_t i) { return i >= 0 && i < count; };

    for (int32_t i : numbers) {
        patchrec before;
        std::memset(&before, 0x5a, sizeof before);
        patchrec rec = before;
        int16_t got = readpatch(stream, i, rec);
        FUZZCHECK(got == (valid(i) ? 1 : 0));
        patchrec want = before;
        if (valid(i))
            decodepatch(mirror[size_t(i)].data(), want);
        FUZZCHECK(samerecord(rec, want));  // a failed read leaves rec as it was
        FUZZCHECK(samebits(patchkey(stream, i), valid(i) ? want.depth : 0.0));
    }
    for (int k = 0; k < 6 && in.remaining_bytes() > 0; ++k) {
        size_t last = numbers.size() - 1;
        int32_t i = numbers[in.ConsumeIntegralInRange<size_t>(0, last)];
        int32_t j = numbers[in.ConsumeIntegralInRange<size_t>(0, last)];
        int16_t got = swappatch(stream, i, j);
        FUZZCHECK(got == (valid(i) && valid(j) ? 1 : 0));
        if (got)
            exchange(mirror[size_t(i)], mirror[size_t(j)]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = scratchfolder() + "/" + patchfilename;
    static buffers b;
    std::string &input = b.input;
    input.assign(reinterpret_cast<const char *>(data), size);
    // Mostly in memory, behind the same standard streams: a system call per
    // key read would cost more than the sort. One input length in 64, up to
    // ten records long, goes through a real file, with its count from the
    // file system (patchcount); in memory the count is the size's.
    const bool ondisk = size % 64 == 5 && size <= 10 * patchsize;
    std::vector<unsigned char> &memory = b.memory;
    std::FILE *stream = nullptr;
    int32_t count = 0;
    if (ondisk) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        FUZZCHECK(f && std::fwrite(input.data(), 1, size, f) == size && std::fclose(f) == 0);
        count = patchcount(path.c_str());
        stream = std::fopen(path.c_str(), "r+b");
    } else {
        memory.assign(data, data + size);
        count = int32_t(size / patchsize);
        stream = memorystream(memory, "r+b");
    }
    FUZZCHECK(count == int32_t(size / patchsize));
    FUZZCHECK(stream);
    std::vector<record> &before = b.before;
    records(input, before);
    FuzzedDataProvider in(data, size);
    access(stream, count, before, b.numbers, in);

    FUZZCHECK((ondisk ? sortpatchfile(stream, path.c_str()) : sortpatches(stream, 0, count - 1)) == 1);

    // Keys as the store reads them back, before the stream is closed.
    std::vector<double> &keys = b.keys;
    keys.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        keys[size_t(i)] = patchkey(stream, i);
    FUZZCHECK(std::fclose(stream) == 0);

    std::string &output = b.output;
    if (ondisk) {
        FUZZCHECK(readall(path, output));
    } else {
        output.assign(reinterpret_cast<const char *>(memory.data()), memory.size());
    }
    FUZZCHECK(output.size() == size);
    size_t whole = size_t(count) * patchsize;
    FUZZCHECK(output.compare(whole, std::string::npos, input, whole, std::string::npos) == 0);

    std::vector<record> &after = b.after, &model = b.model;
    records(output, after);
    model = before;
    bool nanpivot = false;
    modelsort(model, 0, int64_t(count) - 1, nanpivot);
    FUZZCHECK(after == model);

    sortedwords(after, b.wordsafter);
    sortedwords(before, b.wordsbefore);
    FUZZCHECK(b.wordsafter == b.wordsbefore);  // a permutation: equal as multisets

    for (int32_t i = 0; i < count; ++i)
        FUZZCHECK(samebits(keys[size_t(i)], keyof(after[size_t(i)])));
    if (!nanpivot) {
        // Ascending among the keys that are numbers: no NaN key at all, or
        // none of them ever the pivot.
        double last = -INFINITY;
        for (double k : keys) {
            if (std::isnan(k))
                continue;
            FUZZCHECK(!(k < last));
            last = k;
        }
    }
    return 0;
}
