// What the tests that draw share: graphics mode with the picture going into a
// temporary folder, and small regions of the screen read back as strings, one
// hex digit per pixel's colour number and '.' for colour 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "screen.h"
#include "testutil.h"

struct rastertest : testing::Test {
    tempfolder dir;
    void SetUp() override
    {
        setenv("SURFRENDER_PNG", dir.file("raster.png").c_str(), 1);
        initgraph(nullptr, nullptr, "");
        ASSERT_EQ(graphresult(), grOk);
    }
    void TearDown() override { closegraph(); }

    // Rows y0 .. y0 + h - 1, columns x0 .. x0 + w - 1.
    static std::vector<std::string> region(int x0, int y0, int w, int h)
    {
        std::vector<std::string> rows;
        for (int y = y0; y < y0 + h; ++y) {
            std::string row;
            for (int x = x0; x < x0 + w; ++x) {
                int c = getpixel(x, y);
                row += c == 0 ? '.' : "0123456789abcdef"[c];
            }
            rows.push_back(row);
        }
        return rows;
    }

    // Pixels of the whole screen that are not colour 0.
    static int painted() { return screenwidth * screenheight - pixelsof(0); }

    // Non-zero digits of a region drawn as strings.
    static int painted(const std::vector<std::string> &rows)
    {
        int n = 0;
        for (const std::string &r : rows)
            for (char c : r)
                n += c != '.';
        return n;
    }
};
