// Helpers shared by the fuzz targets: a scratch folder for the process, a
// check that stops the run, and numbers drawn from the input with a bias
// toward the values that break code (the extremes, zero, the non-numbers).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The harness's own code where the sanitizers' checks and the fuzzer's
// counters find nothing and cost more than the code it checks: the
// rasteriser target's walks over every traced point and pixel, the memory
// stream beneath the patch store.
#define HARNESSLOOP __attribute__((no_sanitize("address", "undefined", "coverage")))

// A fresh folder under $TMPDIR (else /tmp), made at the first call and
// removed with everything in it when the process exits normally.
const std::string &scratchfolder();

// Prints what failed and aborts, which the fuzzer records as a finding.
[[noreturn]] void fuzzfail(const char *what, const char *file, int line);
#define FUZZCHECK(cond) ((cond) ? (void)0 : fuzzfail(#cond, __FILE__, __LINE__))

// A double: an ordinary one, one of the special values (zeros, infinities,
// NaNs, the largest, the smallest, values at the 16-bit screen limits), or
// any bit pattern.
double fuzzdouble(FuzzedDataProvider &in);

// The screen size of the targets that draw: small, so that a fill is cheap;
// what happens at its borders is the same at any size.
constexpr int fuzzscreenwidth = 80, fuzzscreenheight = 60;

// A 16-bit coordinate: any, one of the extremes, or on or near that screen.
int16_t fuzzcoord(FuzzedDataProvider &in);

// A hash of the whole input (FNV-1a), for the choices a target makes rarely
// because they cost much more than the rest: no mutation keeps it, so the
// fuzzer cannot crowd its corpus with the costly inputs however many
// features they show, and an input found makes the same choice when run
// again.
uint32_t inputhash(const uint8_t *data, size_t size);

// Same bits (a NaN equals the same NaN, 0.0 differs from -0.0).
bool samebits(double a, double b);

// Whole contents of a file; false if it cannot be read.
bool readall(const std::string &path, std::string &data);

// What is left to read on fd, up to its end; false on a read error.
bool readrest(int fd, std::string &data);

// A standard stream over bytes in memory, with no system call behind it:
// reads, writes (growing bytes), seeks. Closing it leaves bytes as they are.
std::FILE *memorystream(std::vector<unsigned char> &bytes, const char *mode);
