// The quicksort of the patch records by depth, written once over a store of
// records, so that the stream interface, the block cache of the render pass
// and the in-memory reference make exactly the same decisions: the same
// pivot reads, the same scans, the same exchanges, hence the same
// permutation, ties included.
//
// A store gives
//   bool key(int32_t i, double &k)     depth of record i; false: stop, failed
//   bool exchange(int32_t i, int32_t j) false: stop, failed
//   bool round(int64_t scanned, int64_t placed)
//                                      after each partition of scanned
//                                      records, placed of which reached
//                                      their final place; false: stop
#pragma once

#include <cstdint>

// One partition of lo..hi (lo <= hi) about the key of its middle record:
// afterwards lo..j holds no key above the pivot, i..hi none below it, and
// j+1..i-1 (possibly empty) are in their final places. false: the store
// failed. A sort that hands the two parts to other threads makes the same
// decisions as one that recurses, so it gives the same permutation.
// The loop of partitionwith from a given i and j (its first round run
// whatever they are) about pivot: a partition done in part elsewhere ends
// here with the same decisions as the serial one.
template <class store>
bool partitionfrom(store &s, int32_t lo, int32_t hi, double pivot, int64_t &i, int64_t &j)
{
    double k;
    do {
        // Strict comparisons: both scans stop at keys equal to the pivot,
        // so a run of equal keys splits near its middle. The bounds keep
        // the scans within lo to hi whatever the keys read.
        if (!s.key(int32_t(i), k))
            return false;
        while (k < pivot && i < hi) {
            i = i + 1;
            if (!s.key(int32_t(i), k))
                return false;
        }
        if (!s.key(int32_t(j), k))
            return false;
        while (pivot < k && j > lo) {
            j = j - 1;
            if (!s.key(int32_t(j), k))
                return false;
        }
        if (i <= j) {
            // Also when i = j: the record is exchanged with itself.
            if (!s.exchange(int32_t(i), int32_t(j)))
                return false;  // the file cannot be reordered any further
            i = i + 1;
            j = j - 1;
        }
    } while (i <= j);
    return true;
}

// The middle record of lo..hi, whose key is the pivot. The sum in 64 bits
// cannot overflow; the quotient truncates toward zero as in 32 bits (0 to
// -1 gives 0).
inline int32_t middleof(int32_t lo, int32_t hi) { return int32_t((int64_t(lo) + hi) / 2); }

// One partition of lo..hi (lo <= hi) about the key of its middle record:
// afterwards lo..j holds no key above the pivot, i..hi none below it, and
// j+1..i-1 (possibly empty) are in their final places. false: the store
// failed. A sort that hands the two parts to other threads makes the same
// decisions as one that recurses, so it gives the same permutation.
template <class store>
bool partitionwith(store &s, int32_t lo, int32_t hi, int64_t &i, int64_t &j)
{
    double pivot;
    if (!s.key(middleof(lo, hi), pivot))
        return false;
    // i may end at hi + 1 and j at lo - 1, so both are held in 64 bits;
    // for lo <= hi only numbers within lo to hi are ever passed on.
    i = lo;
    j = hi;
    return partitionfrom(s, lo, hi, pivot, i, j);
}

// Records of lo..hi that a partition ending at i and j leaves in their final
// places: lo..j, j+1..i-1 and i..hi cover lo..hi, and a part of one record
// or none is not sorted further.
inline int64_t placedby(int32_t lo, int32_t hi, int64_t i, int64_t j)
{
    bool lower = lo < j, upper = i < hi;
    return int64_t(hi) - lo + 1 - (lower ? j - lo + 1 : 0) - (upper ? hi - i + 1 : 0);
}

// After a partition of lo..hi ending at i and j: the smaller of its two
// parts is sorted by sortpart(a, b) now, and lo..hi becomes the larger one
// for the caller's next round (depth of recursion below log2 of the count,
// whatever the keys). Either order of the disjoint parts gives the same file.
enum class narrowed { more, done, failed };
template <class sortpart>
narrowed narrowto(int32_t &lo, int32_t &hi, int64_t i, int64_t j, const sortpart &sort)
{
    bool lower = lo < j, upper = i < hi;
    if (lower && upper) {
        if (j - lo < hi - i) {
            if (!sort(lo, int32_t(j)))
                return narrowed::failed;
            lo = int32_t(i);
        } else {
            if (!sort(int32_t(i), hi))
                return narrowed::failed;
            hi = int32_t(j);
        }
        return narrowed::more;
    }
    if (lower)
        hi = int32_t(j);
    else if (upper)
        lo = int32_t(i);
    else
        return narrowed::done;
    return narrowed::more;
}

// The same sort, a range for which whole(lo, hi, ok) returns true being
// sorted by it instead (ok: it succeeded): a store that can sort a small
// range faster by the same quicksort elsewhere (in memory) makes the same
// decisions, so the file ends the same.
template <class store, class wholesort>
bool quicksortwith(store &s, int32_t lo, int32_t hi, const wholesort &whole)
{
    // The two parts of a partition are disjoint, so sorting them in either
    // order gives the same file. The smaller part is sorted by a recursive
    // call and the larger one by the next round of this loop: the depth of
    // recursion stays below log2 of the record count whatever the keys.
    for (;;) {
        bool ok = true;
        if (whole(lo, hi, ok))
            return ok;
        int64_t i, j;
        if (!partitionwith(s, lo, hi, i, j))
            return false;
        if (!s.round(int64_t(hi) - lo + 1, placedby(lo, hi, i, j)))
            return false;
        switch (narrowto(lo, hi, i, j,
                         [&](int32_t a, int32_t b) { return quicksortwith(s, a, b, whole); })) {
        case narrowed::failed: return false;
        case narrowed::done: return true;
        case narrowed::more: break;
        }
    }
}

template <class store>
bool quicksortwith(store &s, int32_t lo, int32_t hi)
{
    return quicksortwith(s, lo, hi, [](int32_t, int32_t, bool &) { return false; });
}
