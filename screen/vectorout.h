// Writing a picture as SVG or PDF from one drawing path: filled and stroked
// polygons, lines and text in picture units (one unit a pixel, y down, (0, 0)
// the top-left corner of pixel (0, 0), so the centre of pixel (x, y) is at
// x + 0.5, y + 0.5), streamed to the output as they come: the memory a
// picture takes does not grow with what is drawn.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "deliver.h"

enum class vectorkind { svg, pdf };

// A paint: solid colour n (0..15), or the two-colour dither in which pixel
// column x takes ink where bit (x & 7) of bits is set, else paper, on rows of
// even y; on odd rows the same with oddbits. With tall set, the dither is
// the 8 x 8 tile of rows instead: row y & 7 its bits, bits and oddbits
// unused (an ordered dither's tile, which no two rows describe).
struct vectorpaint {
    int ink = 0, paper = 0;
    uint8_t bits = 255, oddbits = 255;
    bool tall = false;
    uint8_t rows[8] = {};
    // With truecolour set, the solid colour rgb instead of a palette's.
    bool truecolour = false;
    uint8_t rgb[3] = {};
    // One colour only: ink for bits 255, paper for bits 0.
    bool solid() const
    {
        if (truecolour || (ink & 15) == (paper & 15))
            return true;
        if (tall)
            return allrows(255) || allrows(0);
        return bits == oddbits && (bits == 255 || bits == 0);
    }
    int colour() const { return (tall ? allrows(0) : bits == 0) ? paper : ink; }
    bool allrows(uint8_t b) const
    {
        for (uint8_t r : rows)
            if (r != b)
                return false;
        return true;
    }
    bool operator==(const vectorpaint &o) const;
    bool operator!=(const vectorpaint &o) const { return !(*this == o); }
};

class vectorwriter {
public:
    // Starts the picture of width x height units on out: the background a
    // full rectangle in colour background, or none when it is below 0.
    // With smooth set, a PDF takes shadedtriangle's meshes (its page then
    // has a content stream between each two of them).
    vectorwriter(vectorkind kind, const bytesink &out, int width, int height, int background,
                 bool smooth = false);
    ~vectorwriter();
    vectorwriter(const vectorwriter &) = delete;
    vectorwriter &operator=(const vectorwriter &) = delete;

    // The path being built: polygons, each closed.
    void moveto(double x, double y);
    void lineto(double x, double y);
    // Paints the path (fill when given, then the stroke when given) as one
    // element, and starts an empty one. Strokes are 0.8 units wide: a
    // rasterised line of one pixel weighs 1 along an axis and 0.71 along a
    // diagonal, and a stroke of 1 spills into the pixels beside the line.
    void paint(const vectorpaint *fill, const vectorpaint *stroke);

    // A line from centre to centre of two pixels, both ends covered.
    void line(double x0, double y0, double x1, double y1, int colour);
    // Text in the 8-unit cell whose top-left corner is (x, y).
    void text(double x, double y, const std::string &s, int colour);

    // A triangle of three corners (x, y pairs) shaded smoothly between the
    // colours at its corners (rgb, three bytes each): in a PDF made smooth,
    // a Gouraud-shaded triangle of a mesh; else (SVG has no such fill) one
    // filled path in the corners' mean colour.
    void shadedtriangle(const double xy[6], const uint8_t rgb[9]);

    // Ends the picture. false when out said false, now or before.
    bool finish();
    bool failed() const { return broken; }
    // Whether shadedtriangle shades smoothly.
    bool smooth() const { return smoothpdf; }

private:
    void put(const char *s);
    void put(const std::string &s) { put(s.c_str()); }
    void num(double v);
    // What fills or strokes with p, into to.
    void paintref(const vectorpaint &p, bool stroke, std::string &to);
    void flush(bool last);
    bool emit(const unsigned char *data, size_t size);
    bool emittext(const std::string &s)
    {
        return emit(reinterpret_cast<const unsigned char *>(s.data()), s.size());
    }
    void opencontent();
    void closecontent();
    void flushmesh();

    vectorkind kind;
    bytesink out;
    int height;  // the page's, for the patterns' matrix
    bool broken = false, finished = false;
    std::string buf;  // drawn but not yet handed on (content before deflating, for PDF)
    std::string fillset, strokeset;  // PDF: the paints the graphics state holds
    std::string fillref, strokeref;  // the paints of the path being painted, kept for their room
    std::string scratch;  // PDF: an object's text as it is made, kept for its room
    std::vector<double> path;  // x, y pairs; a NaN pair starts a polygon
    std::set<std::string> defined;  // patterns already defined, by name (a few a face style)
    std::vector<vectorpaint> patterns;  // PDF: the patterns used, in order of first use
    // PDF: bytes handed on so far, the offsets of the objects, the content's
    // deflate state and its length.
    uint64_t written = 0;
    std::vector<uint64_t> offsets;
    void *zstate = nullptr;
    uint64_t contentlength = 0;
    // PDF made smooth: the content streams so far (the page's array, object
    // 4), the next free object, the meshes drawn and the one being filled.
    bool smoothpdf = false;
    std::vector<size_t> contents;
    size_t nextobject = 8;
    std::vector<size_t> shadings;
    std::string mesh;
};
