// The on-disk quicksort of the patch file by depth. Every key is read from
// the file when it is compared and every move is an exchange of two records
// in the file: no records or keys are held in memory.
#include "surfrender.h"

int16_t sortpatchfile(std::FILE *stream, const char *name)
{
    int32_t n = patchcount(name);
    return sortpatches(stream, 0, n - 1);  // an empty file gives 0 to -1
}

int16_t sortpatches(std::FILE *stream, int32_t lo, int32_t hi)
{
    // The two parts of a partition are disjoint, so sorting them in either
    // order gives the same file. The smaller part is sorted by a recursive
    // call and the larger one by the next round of this loop: the depth of
    // recursion stays below log2 of the record count whatever the keys.
    for (;;) {
        // The sum in 64 bits cannot overflow; the quotient truncates toward
        // zero as in 32 bits (0 to -1 gives 0).
        int32_t m = int32_t((int64_t(lo) + hi) / 2);
        double pivot = patchkey(stream, m);
        // i may end at hi + 1 and j at lo - 1, so both are held in 64 bits;
        // for lo <= hi only numbers within lo to hi are ever passed on.
        int64_t i = lo, j = hi;
        do {
            // Strict comparisons: both scans stop at keys equal to the pivot,
            // so a run of equal keys splits near its middle. The bounds keep
            // the scans within lo to hi whatever the keys read.
            double k = patchkey(stream, int32_t(i));
            while (k < pivot && i < hi) {
                i = i + 1;
                k = patchkey(stream, int32_t(i));
            }
            k = patchkey(stream, int32_t(j));
            while (pivot < k && j > lo) {
                j = j - 1;
                k = patchkey(stream, int32_t(j));
            }
            if (i <= j) {
                // Also when i = j: the record is exchanged with itself.
                if (!swappatch(stream, int32_t(i), int32_t(j)))
                    return 0;  // the file cannot be reordered any further
                i = i + 1;
                j = j - 1;
            }
        } while (i <= j);

        bool lower = lo < j, upper = i < hi;
        if (lower && upper) {
            if (j - lo < hi - i) {
                if (!sortpatches(stream, lo, int32_t(j)))
                    return 0;
                lo = int32_t(i);
            } else {
                if (!sortpatches(stream, int32_t(i), hi))
                    return 0;
                hi = int32_t(j);
            }
        } else if (lower) {
            hi = int32_t(j);
        } else if (upper) {
            lo = int32_t(i);
        } else {
            return 1;
        }
    }
}
