// Reading a picture back from a PNG file as colour numbers: the frames that
// `surfrender join` puts together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The PNG at path as width x height colour numbers (row by row), each
// pixel's colour found in the 16 of the palette. false with why set (one
// line naming path) when it cannot be read, is not a PNG, or has a colour
// the palette does not hold.
bool readpalettepng(const std::string &path, std::vector<uint8_t> &pixels, int &width,
                    int &height, std::string &why);
