// Writing the screen as an indexed PNG with the 16-colour palette.
#pragma once

#include <cstdint>
#include <string>

// Writes width x height colour numbers (row by row, each 0..15) to path.
// The picture goes to a fresh temporary file beside path that is renamed
// onto path only once it is complete, so a failure never leaves a partial
// file under either name. The path "-" writes to standard output. Returns true on success; on failure false, with
// why set to a line naming the path and the reason.
bool writepng(const std::string &path, const uint8_t *pixels, int width, int height,
              std::string &why);
