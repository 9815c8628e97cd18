// SVG and PDF pictures: valid by the formats' own checkers, and, rasterised
// at the picture's size by the usual tools, the PNG of the same scene but
// for the anti-aliasing of edges; the same bytes every time; every failure
// one line, with nothing left behind.
#include <gtest/gtest.h>

#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "surfrender/surfrender.hpp"
#include "testutil.h"
#include "vectorout.h"

namespace {

const std::string command = SURFRENDER_PATH;
const std::string scenes = SOURCE_DIR "/scenes/";

const char *const xmllint = "/usr/bin/xmllint";
const char *const qpdf = "/usr/bin/qpdf";
const char *const rsvg = "/usr/bin/rsvg-convert";
const char *const pdftoppm = "/usr/bin/pdftoppm";

bool have(const char *tool) { return ::access(tool, X_OK) == 0; }

// Decodes the PNG open on f into rgb as 8-bit RGB triples; false when it
// cannot. Nothing here changes after the setjmp but what libpng and the
// caller's objects hold.
bool decodergb(FILE *f, std::vector<uint8_t> &rgb, int &width, int &height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    width = int(png_get_image_width(png, info));
    height = int(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != size_t(width) * 3)
        png_error(png, "not RGB");
    rgb.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        png_read_row(png, rgb.data() + size_t(y) * size_t(width) * 3, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// A PNG of any colour type as 8-bit RGB triples; empty when unreadable.
std::vector<uint8_t> readrgb(const std::string &path, int &width, int &height)
{
    std::vector<uint8_t> rgb;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return rgb;
    if (!decodergb(f, rgb, width, height))
        rgb.clear();
    std::fclose(f);
    return rgb;
}

// The share of pixels of the raster that show the PNG's colour there: whose
// nearest among the colours the PNG uses is that pixel's. -1 when the sizes
// differ or a file is unreadable.
// A full-colour PNG (no palette): the share of pixels where no component
// of the raster is farther than 16 of 255 from the PNG's (what flat
// triangles, a rasteriser's own shading and its anti-aliasing leave).
double agreement(const std::string &pngpath, const std::string &rasterpath)
{
    pngimage ref = readpng(pngpath);
    int w = 0, h = 0;
    std::vector<uint8_t> got = readrgb(rasterpath, w, h);
    if (!ref.ok) {
        int rw = 0, rh = 0;
        std::vector<uint8_t> want = readrgb(pngpath, rw, rh);
        if (want.empty() || got.empty() || w != rw || h != rh)
            return -1;
        long same = 0;
        for (size_t i = 0; i < want.size(); i += 3) {
            bool near = true;
            for (size_t k = 0; k < 3; ++k)
                near = near && std::abs(int(want[i + k]) - int(got[i + k])) <= 16;
            same += near;
        }
        return double(same) / (double(w) * h);
    }
    if (got.empty() || w != ref.width || h != ref.height)
        return -1;
    bool used[16] = {};
    for (uint8_t n : ref.index)
        used[n & 15] = true;
    long same = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        int best = 0;
        long bestd = -1;
        for (int n = 0; n < 16; ++n) {
            if (!used[n])
                continue;
            long d = 0;
            for (int k = 0; k < 3; ++k) {
                long e = long(got[3 * i + size_t(k)]) - ref.palette[size_t(n) * 3 + size_t(k)];
                d += e * e;
            }
            if (bestd < 0 || d < bestd) {
                bestd = d;
                best = n;
            }
        }
        same += best == ref.index[i];
    }
    return double(same) / (double(w) * h);
}

// The picture at path (SVG or PDF) checked by its format's checker and
// rasterised at width x height into raster; "" or what went wrong.
std::string checkandrasterise(const std::string &path, bool svg, int width, int height,
                              const std::string &dir, const std::string &raster)
{
    if (svg) {
        runresult ok = runcommand(xmllint, {"--noout", path}, dir, {});
        if (ok.status != 0)
            return "xmllint: " + ok.err;
        runresult r = runcommand(rsvg, {"-w", std::to_string(width), "-h",
                                        std::to_string(height), "-o", raster, path},
                                 dir, {});
        return r.status == 0 ? "" : "rsvg-convert: " + r.err;
    }
    runresult ok = runcommand(qpdf, {"--check", path}, dir, {});
    if (ok.status != 0)
        return "qpdf --check: " + ok.out + ok.err;
    std::string stem = raster.substr(0, raster.size() - 4);  // pdftoppm adds ".png"
    runresult r = runcommand(pdftoppm, {"-r", "72", "-png", "-singlefile", path, stem}, dir, {});
    return r.status == 0 ? "" : "pdftoppm: " + r.err;
}

bool toolsthere() { return have(xmllint) && have(qpdf) && have(rsvg) && have(pdftoppm); }
const char *const missingtools =
    "xmllint, qpdf, rsvg-convert or pdftoppm missing (libxml2-utils, qpdf, librsvg2-bin, "
    "poppler-utils)";

// A shipped scene, drawn as its file says or with exact hidden surfaces.
struct shippedscene {
    const char *name;
    bool exact;
};
void PrintTo(const shippedscene &s, std::ostream *os)
{
    *os << s.name << (s.exact ? " exact" : "");
}
std::string nameof(const testing::TestParamInfo<shippedscene> &p)
{
    return std::string(p.param.name) + (p.param.exact ? "_exact" : "");
}

class vectorscene : public testing::TestWithParam<shippedscene> {};

}  // namespace

// Every shipped scene, both programs' included, in 16 colours and in full
// colour, and the scenes where surfaces cross drawn exact: the SVG and the
// PDF are valid and, rasterised, agree with the PNG on at least 97 % of
// pixels.
TEST_P(vectorscene, validandlikethepng)
{
    if (!toolsthere())
        GTEST_SKIP() << missingtools;
    const std::string scene = scenes + GetParam().name + ".toml";
    std::vector<std::string> hidden;
    if (GetParam().exact)
        hidden = {"--hidden", "exact"};
    auto with = [&hidden](std::vector<std::string> args) {
        args.insert(args.end(), hidden.begin(), hidden.end());
        return args;
    };
    tempfolder dir;
    runresult png = runcommand(command, with({scene, "-o", "out.png"}), dir.path, {});
    ASSERT_EQ(png.status, 0) << png.err;
    int width = 0, height = 0;
    ASSERT_FALSE(readrgb(dir.file("out.png"), width, height).empty());
    for (const char *format : {"svg", "pdf"}) {
        SCOPED_TRACE(format);
        const std::string out = dir.file(std::string("out.") + format);
        runresult r = runcommand(command, with({scene, "-o", out}), dir.path, {});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        const std::string raster = dir.file(std::string(format) + "-raster.png");
        std::string failed =
            checkandrasterise(out, format[0] == 's', width, height, dir.path, raster);
        ASSERT_EQ(failed, "");
        double share = agreement(dir.file("out.png"), raster);
        EXPECT_GE(share, 0.97) << nameof({GetParam(), 0}) << "." << format;
        RecordProperty(std::string("agreement_") + format, std::to_string(share));
    }
}

INSTANTIATE_TEST_SUITE_P(
    shipped, vectorscene,
    testing::Values(shippedscene{"crosstubes", false}, shippedscene{"tubedome", false},
                    shippedscene{"dini", false}, shippedscene{"enneper", false},
                    shippedscene{"helicoid", false}, shippedscene{"klein", false},
                    shippedscene{"moebius", false}, shippedscene{"saddle", false},
                    shippedscene{"seashell", false}, shippedscene{"sphere", false},
                    shippedscene{"spring", false}, shippedscene{"torus", false},
                    shippedscene{"litsphere", false}, shippedscene{"heightsaddle", false},
                    shippedscene{"litspherefull", false},
                    shippedscene{"heightsaddlefull", false}, shippedscene{"pole", false},
                    shippedscene{"saddlecut", false},
                    // Exact by its file; the others where their surfaces cross.
                    shippedscene{"rings", false}, shippedscene{"crosstubes", true},
                    shippedscene{"tubedome", true}, shippedscene{"torus", true},
                    shippedscene{"sphere", true}),
    nameof);

namespace {

// One large quad with a dither: its rows' phases follow the rasteriser's
// counter through each triangle, which a pattern anchored once to the page
// would give on about half the rows only.
surfrender::scene onequad(int pattern, bool outlined)
{
    surfrender::surface s;
    s.x = [](double u, double v) { return u * 3 + v * 0.7; };
    s.y = [](double, double) { return 0.0; };
    s.z = [](double u, double v) { return v * 2 + u * u * 0.3; };
    s.umin = -1;
    s.vmin = -1;
    s.nu = s.nv = 1;
    s.front = {1, 14, 4, pattern, outlined};
    s.back = s.front;
    surfrender::scene sc;
    sc.view.azimuth = 1.5707963267948966;  // looking along y, at the quad's face
    sc.view.elevation = 0;
    sc.view.scale = 40;
    sc.view.width = 320;
    sc.view.height = 240;
    sc.surfaces.push_back(s);
    return sc;
}

}  // namespace

TEST(vector, ditherkeepstherasterisersphaseineveryrow)
{
    if (!toolsthere())
        GTEST_SKIP() << missingtools;
    // A fine grid has many small patches whose halves each take one phase,
    // a different one: each half its own fill.
    struct dither {
        int pattern;
        bool outlined;
        int grid;
    } cases[] = {{85, false, 1},  {85, true, 1},  {219, false, 1}, {238, true, 1},
                 {1, false, 1},   {85, false, 24}, {219, false, 24}, {85, true, 24}};
    for (const dither &c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << (c.outlined ? " outlined" : "")
                                        << " grid " << c.grid);
        tempfolder dir;
        surfrender::scene sc = onequad(c.pattern, c.outlined);
        sc.surfaces[0].nu = sc.surfaces[0].nv = c.grid;
        surfrender::writepng(surfrender::render(sc), dir.file("quad.png"));
        for (bool svg : {true, false}) {
            SCOPED_TRACE(svg ? "svg" : "pdf");
            const std::string out = dir.file(svg ? "quad.svg" : "quad.pdf");
            (svg ? surfrender::writesvg : surfrender::writepdf)(sc, out, {});
            const std::string raster = dir.file("raster.png");
            ASSERT_EQ(checkandrasterise(out, svg, 320, 240, dir.path, raster), "");
            // Nearly all of the picture is the quad's inside: only the
            // edges may differ.
            double share = agreement(dir.file("quad.png"), raster);
            EXPECT_GE(share, c.grid == 1 ? 0.99 : 0.97);
            RecordProperty("agreement", std::to_string(share));
        }
    }
}

// A lit side: each patch in the tile of its level of the ordered dither,
// anchored to the page, so that neighbouring patches join as in the
// picture; each tile defined once however many patches take it.
TEST(vector, litsidesdithertheirlevelanchoredtothepage)
{
    if (!toolsthere())
        GTEST_SKIP() << missingtools;
    struct lit {
        bool outlined;
        int grid;
        std::vector<int> ramp;
    } cases[] = {{false, 1, {1, 9}}, {false, 12, {0, 1, 9, 11, 15}}, {true, 12, {4, 12, 14}},
                 {false, 40, {1, 9, 15}}};
    for (const lit &c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.grid << (c.outlined ? " outlined" : "")
                                        << " ramp of " << c.ramp.size());
        tempfolder dir;
        surfrender::scene sc = onequad(255, c.outlined);
        surfrender::surface &f = sc.surfaces[0];
        f.nu = f.nv = c.grid;
        f.front.shade = surfrender::shading::value;
        f.front.value = [](const surfrender::shadepoint &p) { return p.x + p.z; };
        f.front.ramp = c.ramp;
        f.back = f.front;
        surfrender::writepng(surfrender::render(sc), dir.file("quad.png"));
        for (bool svg : {true, false}) {
            SCOPED_TRACE(svg ? "svg" : "pdf");
            const std::string out = dir.file(svg ? "quad.svg" : "quad.pdf");
            (svg ? surfrender::writesvg : surfrender::writepdf)(sc, out, {});
            const std::string raster = dir.file("raster.png");
            ASSERT_EQ(checkandrasterise(out, svg, 320, 240, dir.path, raster), "");
            double share = agreement(dir.file("quad.png"), raster);
            EXPECT_GE(share, c.grid == 1 ? 0.99 : 0.97);
            RecordProperty("agreement", std::to_string(share));
            if (!svg)
                continue;
            const std::string text = readfile(out);
            std::set<std::string> ids;
            size_t defined = 0;
            for (size_t at = text.find("<pattern id=\""); at != std::string::npos;
                 at = text.find("<pattern id=\"", at + 1)) {
                ++defined;
                ids.insert(text.substr(at, text.find('"', at + 13) - at));
            }
            EXPECT_EQ(ids.size(), defined);
            if (c.grid > 1) {
                EXPECT_GT(defined, 3u);
            }
        }
    }
}

// Full colour: a PDF without outlines shades its patches in Gouraud
// meshes, several of them for many patches, each a shading between content
// streams, valid; an SVG (and a PDF with outlines) flat triangles. The same
// bytes at any thread count.
TEST(vector, fullcolourmeshesandflattriangles)
{
    if (!toolsthere())
        GTEST_SKIP() << missingtools;
    struct full {
        bool outlined;
        int grid;
        size_t meshes;  // in the PDF
    } cases[] = {{false, 4, 1}, {false, 100, 3}, {true, 6, 0}};
    for (const full &c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.grid << (c.outlined ? " outlined" : ""));
        tempfolder dir;
        surfrender::scene sc = onequad(255, c.outlined);
        sc.colours = surfrender::colours::full;
        surfrender::surface &f = sc.surfaces[0];
        f.nu = f.nv = c.grid;
        f.front.shade = surfrender::shading::value;
        f.front.value = [](const surfrender::shadepoint &p) { return p.x * p.z; };
        f.front.map = "viridis";
        f.back = f.front;
        surfrender::writepng(surfrender::render(sc), dir.file("quad.png"));
        for (bool svg : {true, false}) {
            SCOPED_TRACE(svg ? "svg" : "pdf");
            auto write = svg ? surfrender::writesvg : surfrender::writepdf;
            surfrender::options one, many;
            many.threads = 8;
            const std::string out = dir.file(svg ? "quad.svg" : "quad.pdf");
            write(sc, out, one);
            write(sc, dir.file("again"), many);
            const std::string text = readfile(out);
            EXPECT_EQ(text, readfile(dir.file("again")));
            const std::string raster = dir.file("raster.png");
            ASSERT_EQ(checkandrasterise(out, svg, 320, 240, dir.path, raster), "");
            double share = agreement(dir.file("quad.png"), raster);
            EXPECT_GE(share, 0.97);
            RecordProperty("agreement", std::to_string(share));
            size_t meshes = 0;
            for (size_t at = text.find("/ShadingType 4"); at != std::string::npos;
                 at = text.find("/ShadingType 4", at + 1))
                ++meshes;
            EXPECT_EQ(meshes, svg ? 0 : c.meshes);
        }
    }
}

TEST(vector, samebyteseverytimeandatanythreadcount)
{
    tempfolder dir;
    surfrender::scene sc = onequad(85, true);
    sc.surfaces[0].nu = sc.surfaces[0].nv = 40;
    sc.axes.shown = true;
    sc.axes.length = 2;
    for (int k = 0; k < 4; ++k) {
        const bool svg = k % 2 == 0;
        sc.hidden = k < 2 ? surfrender::hiddenmode::painter : surfrender::hiddenmode::exact;
        SCOPED_TRACE(std::string(svg ? "svg" : "pdf") + (k < 2 ? "" : " exact"));
        auto write = svg ? surfrender::writesvg : surfrender::writepdf;
        surfrender::options one, many;
        many.threads = 8;
        write(sc, dir.file("a"), one);
        write(sc, dir.file("b"), many);
        const std::string a = readfile(dir.file("a"));
        EXPECT_EQ(a, readfile(dir.file("b")));
        EXPECT_GT(a.size(), 1000u);
        // No date, no name of a machine or a program in the file.
        EXPECT_EQ(a.find("Date"), std::string::npos);
        EXPECT_EQ(a.find("Producer"), std::string::npos);
        // The size in points is the picture's in pixels; the labels are text.
        if (svg) {
            EXPECT_NE(a.find("width=\"320pt\" height=\"240pt\" viewBox=\"0 0 320 240\""),
                      std::string::npos);
            EXPECT_NE(a.find(">x</text>"), std::string::npos);
        } else {
            EXPECT_NE(a.find("/MediaBox [0 0 320 240]"), std::string::npos);
        }
    }
}

// The scene fails while the picture is being written (a coordinate function
// throws, the progress callback cancels), in painter's order and exact: the
// exception reaches the caller and nothing is left in the folder, an
// earlier picture kept as it was.
TEST(vector, afailedrenderleavesnothingbehind)
{
    tempfolder dir;
    const std::string target = dir.file("keep.svg");
    writefile(target, "earlier");
    surfrender::scene sc = onequad(85, true);
    sc.surfaces[0].nu = sc.surfaces[0].nv = 200;
    struct thrown {};
    int calls = 0;
    sc.surfaces[0].z = [&calls](double, double) {
        if (++calls > 20000)
            throw thrown{};
        return 1.0;
    };
    surfrender::options o;
    o.scratchdir = dir.path;
    for (int k = 0; k < 4; ++k) {
        const bool svg = k % 2 == 0;
        sc.hidden = k < 2 ? surfrender::hiddenmode::painter : surfrender::hiddenmode::exact;
        SCOPED_TRACE(std::string(svg ? "svg" : "pdf") + (k < 2 ? "" : " exact"));
        auto write = svg ? surfrender::writesvg : surfrender::writepdf;
        calls = 0;
        EXPECT_THROW(write(sc, target, o), thrown);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"keep.svg"});
        surfrender::options stop = o;
        stop.progress = [](surfrender::phase p, double) { return p != surfrender::phase::paint; };
        calls = -1000000000;
        EXPECT_THROW(write(sc, target, stop), surfrender::cancelled);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"keep.svg"});
        EXPECT_EQ(readfile(target), "earlier");
    }
}

// What the command says to a format it does not know, a folder that is not
// there, a scratch folder that is not there, a full disk.
TEST(vector, badinputisonelineandleavesnothing)
{
    struct bad {
        std::vector<std::string> args;
        int status;
        std::string first;  // the start of the first line
    } cases[] = {
        {{"--format", "jpg", "-o", "x.svg"}, 2,
         "surfrender: --format: \"jpg\": png, svg, pdf, gif or webp"},
        {{"--format", "svg"}, 2, "surfrender: --format svg: a format is for the file of -o"},
        {{"-o", "x.jpg"}, 2, "surfrender: -o \"x.jpg\": no picture format has the extension \".jpg\""},
        {{"-o", "x.SVG.bak"}, 2, "surfrender: -o \"x.SVG.bak\": no picture format"},
        {{"-o", "nofolder/x.svg"}, 1, "surfrender: cannot write picture \"nofolder/x.svg\""},
        {{"-o", "nofolder/x.pdf"}, 1, "surfrender: cannot write picture \"nofolder/x.pdf\""},
        {{"-o", "x.pdf", "--scratch", "nofolder"}, 1,
         "surfrender: cannot create a scratch file in \"nofolder\""},
        {{"-o", "/dev/full", "--format", "svg"}, 1,
         "surfrender: cannot write picture \"/dev/full\": write: No space left on device"},
        {{"-o", "/dev/full", "--format", "pdf"}, 1,
         "surfrender: cannot write picture \"/dev/full\": write: No space left on device"},
    };
    for (const bad &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        tempfolder dir;
        std::vector<std::string> args = {scenes + "tubedome.toml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        runresult r = runcommand(command, args, dir.path, {});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(c.first, 0), 0u) << r.err;
        // One line, and for a bad command line the usage after it.
        size_t lines = 0;
        for (char ch : r.err)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.status == 2 ? 2u : 1u) << r.err;
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
    }
}

// The disk fills up at each of the output file's calls in turn, from its
// creation to the rename: the command says so in one line naming the file,
// and the earlier picture under that name stays as it was, alone.
TEST(vector, fulldiskateverycallkeepstheearlierpicture)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    for (const char *name : {"out.svg", "out.pdf"}) {
        SCOPED_TRACE(name);
        tempfolder dir, scratch;
        const std::string out = dir.file(name);
        std::vector<std::string> args = {scenes + "saddle.toml", "-o", out, "--scratch",
                                         scratch.path};
        const std::string shim = "LD_PRELOAD=" FAULTSHIM_PATH, watch = "FAULT_DIR=" + dir.path;
        // Counted as the faulty runs go: over an earlier picture, which is
        // flushed to disk before it is replaced.
        writefile(out, "earlier");
        runresult counting = runcommand(
            command, args, dir.path, {shim, watch, "FAULT_COUNT=" + scratch.file("count")});
        ASSERT_EQ(counting.status, 0) << counting.err;
        const std::string whole = readfile(out);
        const long calls = std::stol(readfile(scratch.file("count")));
        ASSERT_GT(calls, 4);  // create, writes, fsync, close, rename
        writefile(out, "earlier");
        for (long at = 1; at <= calls; ++at) {
            SCOPED_TRACE(at);
            runresult r = runcommand(command, args, dir.path,
                                     {shim, watch, "FAULT_KIND=enospc",
                                      "FAULT_AT=" + std::to_string(at)});
            // A failing close after the rename cannot happen: every call
            // before the rename fails the picture.
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err.rfind("surfrender: cannot write picture \"" + out + "\": ", 0), 0u)
                << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{name});
            EXPECT_EQ(readfile(out), "earlier");
        }
        ASSERT_EQ(runcommand(command, args, dir.path, {}).status, 0);
        EXPECT_EQ(readfile(out), whole);
    }
}

// background = "none" (or --background none): no background in SVG and PDF,
// the page shows through; the PNG keeps black.
TEST(vector, nobackgroundletsthepageshowthrough)
{
    if (!toolsthere())
        GTEST_SKIP() << missingtools;
    tempfolder dir;
    std::string text = readfile(scenes + "tubedome.toml");
    text.replace(text.find("background = \"black\""), 20, "background = \"none\"");
    writefile(dir.file("none.toml"), text);
    runresult check = runcommand(command, {"none.toml", "--check"}, dir.path, {});
    EXPECT_NE(check.out.find("background none"), std::string::npos) << check.out;
    struct one {
        std::vector<std::string> args;
        bool shown;
    } cases[] = {
        {{"none.toml"}, false},
        {{scenes + "tubedome.toml", "--background", "none"}, false},
        {{"none.toml", "--background", "blue"}, true},
        {{"none.toml", "--colours", "full"}, false},
        {{"none.toml", "--colours", "full", "--background", "blue"}, true},
    };
    for (const one &c : cases) {
        SCOPED_TRACE(c.args.back());
        for (bool svg : {true, false}) {
            SCOPED_TRACE(svg ? "svg" : "pdf");
            const std::string out = dir.file(svg ? "out.svg" : "out.pdf");
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-o", out});
            runresult r = runcommand(command, args, dir.path, {});
            ASSERT_EQ(r.status, 0) << r.err;
            // Rasterised on white: the corner is the page's white, or blue.
            const std::string raster = dir.file("raster.png");
            if (svg) {
                ASSERT_EQ(runcommand(rsvg, {"-b", "white", "-w", "640", "-h", "480", "-o", raster, out},
                                     dir.path, {}).status, 0);
            } else {
                ASSERT_EQ(checkandrasterise(out, false, 640, 480, dir.path, raster), "");
            }
            int w, h;
            std::vector<uint8_t> rgb = readrgb(raster, w, h);
            ASSERT_FALSE(rgb.empty());
            const uint8_t white[3] = {255, 255, 255};
            const uint8_t *want = c.shown ? surfrender::palette[1] : white;
            EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3),
                      std::vector<uint8_t>(want, want + 3));
        }
    }
    runresult png = runcommand(command, {"none.toml", "-o", "out.png"}, dir.path, {});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(readpng(dir.file("out.png")).index[0], 0) << "black in the PNG";
}

// -o - with --format: the same bytes on standard output as in a file.
TEST(vector, standardoutputtakesthesamebytes)
{
    for (const char *format : {"svg", "pdf"}) {
        SCOPED_TRACE(format);
        tempfolder dir;
        const std::string file = std::string("out.") + format;
        runresult a = runcommand(command, {scenes + "crosstubes.toml", "-o", file}, dir.path, {});
        runresult b = runcommand(command, {scenes + "crosstubes.toml", "-o", "-", "--format", format},
                                 dir.path, {});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(b.err, "");
        EXPECT_EQ(b.out, readfile(dir.file(file)));
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{file});
    }
}

// The path's own points may be anything: a NaN x is a point (printed as 0,
// as every number that is not finite is), not the start of a polygon, also
// last in the path; a path begun with lineto starts its polygon there.
TEST(vector, pathpointsthatarenotnumbersstaypoints)
{
    struct pathcase {
        const char *name;
        std::vector<std::array<double, 3>> points;  // moveto (1) or lineto (0), x, y
        const char *svgpath;
    };
    const pathcase cases[] = {
        {"nan last", {{1, 2, 3}, {0, 4, 5}, {0, NAN, NAN}}, "M1.5 2.5L3.5 4.5L0 0Z"},
        {"nan between", {{1, 2, 3}, {0, NAN, 7}, {0, 4, 5}}, "M1.5 2.5L0 6.5L3.5 4.5Z"},
        {"lineto first", {{0, 2, 3}, {0, 4, 5}}, "M1.5 2.5L3.5 4.5Z"},
        {"nan moveto", {{1, NAN, 1}, {0, 4, 5}}, "M0 0.5L3.5 4.5Z"},
    };
    for (const pathcase &c : cases) {
        SCOPED_TRACE(c.name);
        for (vectorkind kind : {vectorkind::svg, vectorkind::pdf}) {
            std::string out;
            vectorwriter w(kind, [&](const unsigned char *d, size_t n) {
                out.append(reinterpret_cast<const char *>(d), n);
                return true;
            }, 10, 10, -1);
            for (const auto &p : c.points)
                p[0] ? w.moveto(p[1], p[2]) : w.lineto(p[1], p[2]);
            vectorpaint fill;
            w.paint(&fill, nullptr);
            ASSERT_TRUE(w.finish());
            if (kind == vectorkind::svg) {  // the PDF's content is deflated
                EXPECT_NE(out.find(std::string("<path d=\"") + c.svgpath + "\""), std::string::npos)
                    << out;
            }
        }
    }
}

// Numbers and colours as the writers print them, to the byte: to a
// thousandth without trailing zeros, rounded (a value that rounds to 0 has
// no sign), colours in hexadecimal in SVG and as four-place fractions in
// PDF, and the cross-reference table's offsets in ten digits.
TEST(vector, numbersandcoloursasprinted)
{
    for (vectorkind kind : {vectorkind::svg, vectorkind::pdf}) {
        std::string out;
        vectorwriter w(kind, [&](const unsigned char *d, size_t n) {
            out.append(reinterpret_cast<const char *>(d), n);
            return true;
        }, 10, 8, 1);
        w.moveto(1, 2);
        w.lineto(-3.25, 0.8334);
        w.lineto(0.4996, 1e6 + 0.5);
        vectorpaint rgb;
        rgb.truecolour = true;
        rgb.rgb[0] = 0;
        rgb.rgb[1] = 128;
        rgb.rgb[2] = 255;
        vectorpaint dither;  // blue and black, every other pixel
        dither.ink = 1;
        dither.paper = 0;
        dither.bits = dither.oddbits = 0x55;
        w.paint(&rgb, &dither);
        ASSERT_TRUE(w.finish());
        if (kind == vectorkind::svg) {
            EXPECT_NE(out.find("<rect width=\"10\" height=\"8\" fill=\"#0000aa\"/>"),
                      std::string::npos) << out;
            EXPECT_NE(out.find("<path d=\"M0.5 1.5L-3.75 0.333L0 1000000Z\" fill=\"#0080ff\" "
                               "stroke=\"url(#p1070421)\"/>"),
                      std::string::npos) << out;
            continue;
        }
        // The pattern's tile is not deflated: its colours stand in the file.
        EXPECT_NE(out.find("/BBox [0 0 2 1] /XStep 2 /YStep 1 /Matrix [1 0 0 -1 0 8]"),
                  std::string::npos) << out;
        EXPECT_NE(out.find("stream\n0 0 0 rg 0 0 2 1 re f 0 0 .6667 rg 0 0 1 1 re f\nendstream"),
                  std::string::npos) << out;
        const size_t xref = out.rfind("xref\n0 ");
        ASSERT_NE(xref, std::string::npos);
        const size_t first = out.find('\n', xref + 5) + 1;
        for (size_t at = first; out.compare(at, 7, "trailer") != 0; at += 20) {
            ASSERT_LT(at + 20, out.size());
            const std::string entry = out.substr(at, 20);
            EXPECT_EQ(entry.find_first_not_of("0123456789"), 10u) << entry;
            EXPECT_TRUE(entry.compare(10, 10, " 00000 n \n") == 0 ||
                        entry.compare(10, 10, " 65535 f \n") == 0)
                << entry;
        }
    }
}
