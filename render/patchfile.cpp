// The patch file: 34-byte little-endian records without header, addressed
// by record number through one buffered standard stream. Nothing is cached:
// every access is one absolute seek and one transfer of one record. The
// render pass reads and writes whole blocks of records in its scratch space
// instead (process/scratchspace.h).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "patchcache.h"
#include "pipeline.h"
#include "surfrender.h"

const char patchfilename[] = "PONTOS.DAT";

static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "records hold IEEE doubles");

namespace {

void put16le(unsigned char *p, int16_t value)
{
    uint16_t bits = uint16_t(value);  // two's complement
    p[0] = uint8_t(bits & 0xff);
    p[1] = uint8_t(bits >> 8);
}

void put64le(unsigned char *p, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int k = 0; k < 8; ++k)
        p[k] = uint8_t(bits >> (8 * k));
}

int16_t get16le(const unsigned char *p)
{
    // Two's complement: the top bit counts -0x8000. Arithmetic, not a test
    // of the bit, so the fuzzer's comparison tracing has nothing to log here.
    int bits = p[0] | p[1] << 8;
    return int16_t(bits - ((bits & 0x8000) << 1));
}

// Seeks to record i from the start of the file. The offset is formed in the
// stream's own offset type: 34 * i overflows 32 bits from record 63 161 284 on.
bool seekrecord(std::FILE *stream, int32_t i)
{
    if (!stream || i < 0 || long(i) > LONG_MAX / patchsize)
        return false;
    return std::fseek(stream, long(i) * patchsize, SEEK_SET) == 0;
}

bool readarea(std::FILE *stream, int32_t i, unsigned char area[patchsize])
{
    return seekrecord(stream, i) && std::fread(area, patchsize, 1, stream) == 1;
}

bool writearea(std::FILE *stream, int32_t i, const unsigned char area[patchsize])
{
    return seekrecord(stream, i) && std::fwrite(area, patchsize, 1, stream) == 1;
}

}  // namespace

void encodepatch(const patchrec &rec, unsigned char bytes[patchsize])
{
    put64le(bytes + 0, rec.depth);  // depth key
    for (int k = 0; k < 4; ++k) {
        put16le(bytes + 8 + 4 * k, rec.corner[k].x);   // screen x of corner k
        put16le(bytes + 10 + 4 * k, rec.corner[k].y);  // screen y of corner k
    }
    put64le(bytes + 24, rec.shade);    // shading cosine
    put16le(bytes + 32, rec.surface);  // surface id
}

void decodepatch(const unsigned char bytes[patchsize], patchrec &rec)
{
    rec.depth = recordkey(bytes + 0);
    for (int k = 0; k < 4; ++k) {
        rec.corner[k].x = get16le(bytes + 8 + 4 * k);
        rec.corner[k].y = get16le(bytes + 10 + 4 * k);
    }
    rec.shade = recordkey(bytes + 24);
    rec.surface = get16le(bytes + 32);
}

void encodedepth(const depthrec &rec, unsigned char bytes[depthsize])
{
    for (int k = 0; k < 4; ++k) {
        put16le(bytes + 12 * k, rec.corner[k].x);     // screen x of corner k
        put16le(bytes + 12 * k + 2, rec.corner[k].y);  // screen y of corner k
        put64le(bytes + 12 * k + 4, rec.depth[k]);     // its depth
    }
    put16le(bytes + 48, rec.surface);       // surface id
    bytes[50] = rec.back ? 1 : 0;           // the side seen
}

void decodedepth(const unsigned char bytes[depthsize], depthrec &rec)
{
    for (int k = 0; k < 4; ++k) {
        rec.corner[k].x = get16le(bytes + 12 * k);
        rec.corner[k].y = get16le(bytes + 12 * k + 2);
        rec.depth[k] = recordkey(bytes + 12 * k + 4);
    }
    rec.surface = get16le(bytes + 48);
    rec.back = bytes[50] != 0;  // any byte but 0 is the back
}

int16_t writepatch(std::FILE *stream, const patchrec &rec)
{
    unsigned char bytes[patchsize];
    encodepatch(rec, bytes);
    return stream && std::fwrite(bytes, patchsize, 1, stream) == 1 ? 1 : 0;
}

int16_t readpatch(std::FILE *stream, int32_t i, patchrec &rec)
{
    // A failed read leaves rec as it was. A negative number fails before any
    // seek, so it never reads at whatever position the stream had.
    unsigned char bytes[patchsize];
    if (!readarea(stream, i, bytes))
        return 0;
    decodepatch(bytes, rec);
    return 1;
}

int32_t patchcount(const char *name)
{
    struct stat info;
    if (!name || ::stat(name, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return 0;
    // Record numbers are 32-bit: a larger file counts as INT32_MAX records,
    // all of which can be addressed, rather than as a wrapped-around number.
    long long records = static_cast<long long>(info.st_size) / patchsize;
    return records > INT32_MAX ? INT32_MAX : int32_t(records);
}

double patchkey(std::FILE *stream, int32_t i)
{
    // The whole record is read, so a record cut short at the end of the file
    // gives 0.0 as any other unreadable one; only its key is decoded.
    unsigned char bytes[patchsize];
    return readarea(stream, i, bytes) ? recordkey(bytes) : 0.0;
}

int16_t swappatch(std::FILE *stream, int32_t i, int32_t j)
{
    // Both records are read before anything is written, so an area that was
    // not filled from the file is never written. Every transfer has its own
    // seek: an update stream needs one between reading and writing.
    unsigned char a[patchsize], b[patchsize];
    if (!readarea(stream, i, a) || !readarea(stream, j, b))
        return 0;
    // The flush makes a write that the buffer only accepted count as done.
    if (writearea(stream, j, a) && writearea(stream, i, b) && std::fflush(stream) == 0)
        return 1;
    // A half-done exchange holds one record twice and has lost the other:
    // put both back as they were read, as far as the stream still allows.
    std::clearerr(stream);
    writearea(stream, i, a);
    writearea(stream, j, b);
    std::fflush(stream);
    return 0;
}
