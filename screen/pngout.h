// Writing the screen as an indexed PNG with the 16-colour palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes width x height colour numbers (row by row, each 0..15) to path:
// encoded in memory, then delivered by the rules of deliver() (the picture
// replaced whole or not at all). false with why set to one line naming the
// path, the call that failed and its cause.
bool writepng(const std::string &path, const uint8_t *pixels, int width, int height,
              std::string &why);

// Runs body(0) to body(n - 1), side by side on as many threads as it can
// have (the rest one after another), and returns once every one has
// returned. The bodies throw nothing.
using sidebyside = std::function<void(int n, const std::function<void(int)> &body)>;

// Pictures of at least this many pixels are encoded in blocks of rows of
// about pngblockbytes each, deflated side by side (encodepngblocks); every
// smaller one as one stream, as it always was. The bound keeps every
// picture up to a 4K screen's (3840 x 2160, 8 Mi pixels) as it was, and
// takes the blocks where one stream's encoding passes some 40 ms.
constexpr size_t pngblockedpixels = size_t(4096) * 4096;
constexpr size_t pngblockbytes = size_t(256) << 10;

// The bytes writepng delivers, encoded in memory with zlib at memory level
// memlevel (1 to 9), or at 0 the level writepng picks for the picture's
// size; the tests hold the two to the same stream. A picture of
// pngblockedpixels or more is encoded by encodepngblocks with
// pngblockbytes, on up to threads threads by run (without run, on this
// one), whatever memlevel says. false, with why set, when libpng failed.
bool encodepng(const uint8_t *pixels, int width, int height, int memlevel,
               std::vector<unsigned char> &png, std::string &why, int threads = 1,
               const sidebyside &run = {});

// The picture's rows in blocks of about blockbytes bytes (whole rows, at
// least one), each packed and deflated on its own, on up to threads
// threads by run, laid end to end as one zlib stream, an IDAT chunk a
// block: the same bytes whatever the threads, the same pixels as the one
// stream, a file a little larger.
bool encodepngblocks(const uint8_t *pixels, int width, int height, size_t blockbytes,
                     int threads, const sidebyside &run, std::vector<unsigned char> &png,
                     std::string &why);

// The same for a full-colour picture: width x height pixels of channels
// bytes (3: red, green, blue; 4: and alpha) as an 8-bit RGB or RGBA PNG,
// in blocks (encodergbblocks) from pngblockedpixels on.
bool encodergbpng(const uint8_t *pixels, int width, int height, int channels,
                  std::vector<unsigned char> &png, std::string &why, int threads = 1,
                  const sidebyside &run = {});

// The same with the rows handed over one at a time, in order, as the
// encoder reaches them: row(y) gives row y once it is final (waiting for
// it, so that the encoding can go along with the drawing), or nullptr to
// stop there (false, why empty). Called on the encoding thread; it must not
// throw. A picture of pngblockedpixels or more is encoded in blocks
// (encodergbblocks) on up to threads threads by run, each block's thread
// asking for its rows in order: row is then called on those threads,
// each row once.
bool encodergbrows(const std::function<const uint8_t *(int y)> &row, int width, int height,
                   int channels, std::vector<unsigned char> &png, std::string &why,
                   int threads = 1, const sidebyside &run = {});

// The full-colour picture's rows, as row gives them (called on any of the
// threads, each row once; nullptr stops the encoding as above), in blocks
// as encodepngblocks makes them, each row Sub-filtered.
bool encodergbblocks(const std::function<const uint8_t *(int y)> &row, int width, int height,
                     int channels, size_t blockbytes, int threads, const sidebyside &run,
                     std::vector<unsigned char> &png, std::string &why);
