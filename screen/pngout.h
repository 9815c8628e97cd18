// Writing the screen as an indexed PNG with the 16-colour palette.
#pragma once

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

// The bytes writepng delivers, encoded in memory with zlib at memory level
// memlevel (1 to 9), or at 0 the level writepng picks for the picture's
// size; the tests hold the two to the same stream. false, with why set,
// when libpng failed.
bool encodepng(const uint8_t *pixels, int width, int height, int memlevel,
               std::vector<unsigned char> &png, std::string &why);

// The same for a full-colour picture: width x height pixels of channels
// bytes (3: red, green, blue; 4: and alpha) as an 8-bit RGB or RGBA PNG.
bool encodergbpng(const uint8_t *pixels, int width, int height, int channels,
                  std::vector<unsigned char> &png, std::string &why);

// The same with the rows handed over one at a time, in order, as the
// encoder reaches them: row(y) gives row y once it is final (waiting for
// it, so that the encoding can go along with the drawing), or nullptr to
// stop there (false, why empty). Called on the encoding thread; it must not
// throw.
bool encodergbrows(const std::function<const uint8_t *(int y)> &row, int width, int height,
                   int channels, std::vector<unsigned char> &png, std::string &why);
