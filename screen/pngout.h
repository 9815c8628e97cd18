// Writing the screen as an indexed PNG with the 16-colour palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height colour numbers (row by row, each 0..15) to path,
// by what stands there:
//   - nothing, or a regular file: a fresh temporary file beside it, written,
//     flushed to disk and renamed onto path only once complete, so a failure
//     never leaves a partial file under either name; an existing file's
//     permission bits (and, where allowed, its owner) are kept;
//   - a symbolic link: the same, done on the file it points to; the link stays;
//   - a FIFO, a character device, or the path "-" (standard output): written
//     straight to it;
//   - a directory, a block device or a socket: refused, nothing written.
// Returns true on success; on failure false, with why set to one line
// naming the path, the call that failed and its cause.
bool writepng(const std::string &path, const uint8_t *pixels, int width, int height,
              std::string &why);

// The bytes writepng delivers, encoded in memory with zlib at memory level
// memlevel (1 to 9), or at 0 the level writepng picks for the picture's
// size; the tests hold the two to the same stream. false, with why set,
// when libpng failed.
bool encodepng(const uint8_t *pixels, int width, int height, int memlevel,
               std::vector<unsigned char> &png, std::string &why);
