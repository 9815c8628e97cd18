// The on-disk quicksort of the patch file by depth, on a standard stream:
// every key is read from the file when it is compared and every move is an
// exchange of two records in the file. The render pass sorts through a block
// cache instead (patchcache.cpp), with the same quicksort.
#include "recordsort.h"
#include "surfrender.h"

namespace {

// The records as the stream gives them, one seek and transfer each.
struct streamstore {
    std::FILE *stream;
    bool key(int32_t i, double &k)
    {
        k = patchkey(stream, i);  // 0.0 for a record that cannot be read
        return true;
    }
    bool exchange(int32_t i, int32_t j) { return swappatch(stream, i, j) == 1; }
    bool round(int64_t, int64_t) { return true; }
};

}  // namespace

int16_t sortpatchfile(std::FILE *stream, const char *name)
{
    int32_t n = patchcount(name);
    return sortpatches(stream, 0, n - 1);  // an empty file gives 0 to -1
}

int16_t sortpatches(std::FILE *stream, int32_t lo, int32_t hi)
{
    streamstore s{stream};
    return quicksortwith(s, lo, hi) ? 1 : 0;
}
