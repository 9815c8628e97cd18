// Animations: every frame is the still drawn with that frame's values, the
// GIF is one that common readers take, loops and keeps the frame rate, bad
// requests are refused before anything is drawn, and a failure leaves no
// partial file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>
#include <png.h>
#include <webp/demux.h>

#include "scenefile.h"
#include "surfrender/surfrender.hpp"
#include "testutil.h"

namespace {

const std::string command = SURFRENDER_PATH;
const std::string scenes = SOURCE_DIR "/scenes/";
constexpr double pi = 3.141592653589793;

runresult runsr(const std::vector<std::string> &args, const std::string &dir)
{
    return runcommand(command, args, dir, {});
}

// The shortest of %.15g to %.17g that reads back as the same double.
std::string exact(double x)
{
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        if (std::strtod(text, nullptr) == x)
            break;
    }
    return text;
}

// The scale --check reports for what the arguments ask.
std::string checkedscale(std::vector<std::string> args, const std::string &dir)
{
    args.push_back("--check");
    runresult r = runsr(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find("scale ");
    EXPECT_NE(at, std::string::npos) << r.out;
    at += 6;
    return r.out.substr(at, r.out.find_first_of(" ,", at) - at);
}

// The still the command draws with args, as colour numbers.
std::vector<uint8_t> still(std::vector<std::string> args, const std::string &dir)
{
    args.insert(args.end(), {"-o", "still.png"});
    runresult r = runsr(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    pngimage p = readpng(dir + "/still.png");
    EXPECT_TRUE(p.ok);
    return p.index;
}

}  // namespace

// Frame k of a turntable and of a sweep of a parameter, in the GIF and as a
// numbered PNG alone, is the still drawn with the values of frame k.
TEST(animation, eachframeisthestillofitsvalues)
{
    tempfolder dir;
    const std::string torus = scenes + "torus.toml";
    const int n = 12;
    {
        SCOPED_TRACE("turntable, the scale fitted over every frame");
        std::vector<std::string> args{torus, "--frames", std::to_string(n), "--turntable"};
        std::string scale = checkedscale(args, dir.path);
        std::vector<std::string> gif = args;
        gif.insert(gif.end(), {"-o", "turn.gif"});
        runresult r = runsr(gif, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        gifmovie m = readgif(dir.file("turn.gif"));
        ASSERT_TRUE(m.ok);
        ASSERT_EQ(m.frames.size(), size_t(n));
        for (int k : {0, 1, 5, 11}) {
            SCOPED_TRACE("frame " + std::to_string(k));
            double azimuth = -0.6 + 2 * pi * k / n;
            std::vector<uint8_t> want =
                still({torus, "--azimuth=" + exact(azimuth), "--scale=" + scale}, dir.path);
            EXPECT_EQ(m.frames[size_t(k)], want);
            std::vector<std::string> one = args;
            one.insert(one.end(), {"--range", std::to_string(k) + ":" + std::to_string(k + 1),
                                   "-o", "turn%03d.png"});
            ASSERT_EQ(runsr(one, dir.path).status, 0);
            char name[32];
            std::snprintf(name, sizeof name, "turn%03d.png", k);
            EXPECT_EQ(readpng(dir.file(name)).index, want);
        }
    }
    {
        SCOPED_TRACE("a parameter and the elevation swept, the scale fitted over every frame");
        std::vector<std::string> args{torus, "--frames", "5", "--animate", "a=0.4:1.6",
                                      "--animate", "elevation=-0.2:-1.1", "--set", "R=2.5"};
        std::string scale = checkedscale(args, dir.path);
        std::vector<std::string> pngs = args;
        pngs.insert(pngs.end(), {"-o", "sweep%d.png"});
        runresult r = runsr(pngs, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        for (int k : {0, 2, 4}) {
            SCOPED_TRACE("frame " + std::to_string(k));
            double a = 0.4 + (1.6 - 0.4) * k / 4, elevation = -0.2 + (-1.1 - -0.2) * k / 4;
            std::vector<uint8_t> want =
                still({torus, "--set", "R=2.5", "--set", "a=" + exact(a),
                       "--elevation=" + exact(elevation), "--scale=" + scale},
                      dir.path);
            EXPECT_EQ(readpng(dir.file("sweep" + std::to_string(k) + ".png")).index, want);
        }
    }
    {
        SCOPED_TRACE("a given scale stays the scale of every frame");
        runresult r = runsr({torus, "--frames", "3", "--animate", "R=2:4", "--scale", "30",
                                  "-o", "s%d.png"},
                                 dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readpng(dir.file("s2.png")).index,
                  still({torus, "--set", "R=4", "--scale", "30"}, dir.path));
    }
}

// The GIF as readers see it: ImageMagick and PIL count the frames, it loops
// for ever, and its delays keep the frame rate in hundredths of a second.
TEST(animation, gifisreadloopsandkeepstherate)
{
    tempfolder dir;
    runresult r = runsr({scenes + "sphere.toml", "--frames", "6", "--turntable", "--fps",
                              "30", "-o", "sphere.gif"},
                             dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    gifmovie m = readgif(dir.file("sphere.gif"));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.loops, 0) << "0: for ever";
    EXPECT_EQ(m.delays, (std::vector<int>{3, 4, 3, 3, 4, 3}));
    EXPECT_EQ(m.width, 640);
    EXPECT_EQ(m.height, 480);

    if (std::system("command -v identify >/dev/null 2>&1") == 0) {
        runresult id = runcommand("/bin/sh", {"-c", "identify sphere.gif | wc -l"}, dir.path, {});
        EXPECT_EQ(id.out, "6\n") << id.err;
    } else {
        std::printf("ImageMagick's identify is not installed: its count is not checked\n");
    }
    runresult pil = runcommand(
        "/usr/bin/python3",
        {"-c", "import sys\ntry:\n    from PIL import Image\nexcept ImportError:\n    sys.exit(77)\n"
               "im = Image.open('sphere.gif')\nd = []\n"
               "for k in range(im.n_frames):\n    im.seek(k)\n    d.append(im.info['duration'])\n"
               "print(im.n_frames, im.info['loop'], d)"},
        dir.path, {});
    if (pil.status == 77)
        std::printf("Python's PIL is not installed: its reading is not checked\n");
    else
        EXPECT_EQ(pil.out, "6 0 [30, 40, 30, 30, 40, 30]\n") << pil.err;

    // 25 frames a second, the default: 4 hundredths each.
    ASSERT_EQ(runsr({scenes + "sphere.toml", "--frames", "3", "--turntable", "-o", "d.gif"},
                         dir.path)
                  .status,
              0);
    EXPECT_EQ(readgif(dir.file("d.gif")).delays, (std::vector<int>{4, 4, 4}));
}

// Frames drawn on many threads, frames made on several machines and joined,
// and the scene file's [animate] give the same GIF, byte for byte, as one
// thread drawing the command line's animation.
TEST(animation, threadspiecesandthefilegivethesamegif)
{
    tempfolder dir;
    const std::string torus = scenes + "torus.toml";
    std::vector<std::string> args{torus, "--frames", "8", "--turntable", "--animate",
                                  "a=0.8:1.2"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = args;
        all.insert(all.end(), more.begin(), more.end());
        runresult r = runsr(all, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    with({"--threads", "1", "-o", "one.gif"});
    with({"--threads", "8", "-o", "eight.gif"});
    with({"--range", "0:3", "-o", "part%02d.png"});
    with({"--range", "3:8", "-o", "part%02d.png", "--threads", "3"});
    std::vector<std::string> join{"join"};
    for (int k = 0; k < 8; ++k)
        join.push_back("part0" + std::to_string(k) + ".png");
    join.insert(join.end(), {"-o", "joined.gif"});
    runresult j = runsr(join, dir.path);
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(j.err, "");

    writefile(dir.file("spin.toml"),
              readfile(torus) + "\n[animate]\nframes = 8\nturntable = true\n"
                                "sweep = { a = [0.8, 1.2] }\n");
    runresult f = runsr({"spin.toml", "-o", "file.gif"}, dir.path);
    ASSERT_EQ(f.status, 0) << f.err;

    const std::string one = readfile(dir.file("one.gif"));
    ASSERT_GT(one.size(), 1000u);
    for (const char *other : {"eight.gif", "joined.gif", "file.gif"}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(readfile(dir.file(other)) == one);
    }
    // A scene file with [animate] drawn to a PNG is its still, as ever.
    ASSERT_EQ(runsr({"spin.toml", "-o", "still.png"}, dir.path).status, 0);
    EXPECT_EQ(readpng(dir.file("still.png")).index, still({torus}, dir.path));
}

// Bad requests: one line saying what is wrong (and the usage), status 2,
// nothing written.
TEST(animation, badrequestsarerefusedbeforedrawing)
{
    tempfolder dir;
    const std::string torus = scenes + "torus.toml";
    writefile(dir.file("bad.toml"), readfile(torus) + "\n[animate]\nframes = 4\n"
                                                      "sweep = { q = [0, 1] }\n");
    struct badcase {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{torus, "--frames", "0", "--turntable", "-o", "a.gif"}, "--frames: \"0\": a whole number 1 to"},
        {{torus, "--frames", "4", "--animate", "q=0:1", "-o", "a.gif"}, "\"q\" is neither azimuth"},
        {{torus, "--frames", "4", "--animate", "a=0", "-o", "a.gif"}, "write it as NAME=FROM:TO"},
        {{torus, "--frames", "4", "--animate", "a=0:x", "-o", "a.gif"}, "unknown name \"x\""},
        {{torus, "--frames", "10", "--turntable", "--range", "5:11", "-o", "f%d.png"},
         "--range to: \"11\": a whole number 6 to 10"},
        {{torus, "--frames", "10", "--turntable", "--range", "10:12", "-o", "f%d.png"},
         "--range from: \"10\": a whole number 0 to 9"},
        {{torus, "--frames", "10", "--turntable", "--range", "2:5", "-o", "a.gif"},
         "--range draws numbered PNG files"},
        {{torus, "--frames", "4", "--turntable", "-o", "f%d%d.png"}, "one number in it"},
        {{torus, "--frames", "4", "--turntable", "-o", "f%s.png"}, "one number in it"},
        {{torus, "--frames", "4", "--turntable", "-o", "f%.png"}, "one number in it"},
        {{torus, "--frames", "4", "--turntable", "-o", "a.png"}, "an animation goes to a .gif"},
        {{torus, "--frames", "4", "-o", "a.gif"}, "nothing moves"},
        {{torus, "--turntable", "-o", "a.gif"}, "how many frames"},
        {{torus, "--frames", "4", "--turntable", "--animate", "azimuth=0:1", "-o", "a.gif"},
         "a turntable turns the azimuth itself"},
        {{torus, "--frames", "4", "--turntable", "--fps", "0", "-o", "a.gif"}, "--fps: \"0\""},
        {{torus, "--frames", "4", "--animate", "scale=0:10", "-o", "a.gif"}, "values above 0"},
        {{"bad.toml", "-o", "a.gif"}, "bad.toml:"},
        {{scenes + "litspherefull.toml", "--frames", "3", "--turntable", "-o", "a.gif"},
         "a GIF holds the 16 colours"},
        {{torus, "--format", "gif", "-o", "a.svg"}, "nothing moves"},
        {{torus, "--format", "svg", "--frames", "3", "--turntable", "-o", "a.gif"},
         "--format svg: an animation is a gif or a webp"},
    };
    for (const badcase &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        runresult r = runsr(c.args, dir.path);
        EXPECT_EQ(r.status, 2);
        std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"bad.toml"});
    }
    // The file's sweep of a name it has no parameter for is placed.
    runresult r = runsr({"bad.toml", "-o", "a.gif"}, dir.path);
    EXPECT_NE(r.err.find("bad.toml:"), std::string::npos);
    EXPECT_NE(r.err.find("sweep of \"q\""), std::string::npos) << r.err;
}

// A failure after some frames are drawn leaves neither a partial GIF nor its
// temporary file, and what stood at the path stays as it was.
TEST(animation, failuremidwayleavesnopartialfile)
{
    tempfolder dir;
    loadedscene f = readscene(scenes + "torus.toml");
    surfrender::scene s = f.scene;
    surfrender::animation a;
    a.frames = 20;
    a.sweeps.push_back({"a", 0.5, 1.5});
    a.parameters = [&](const std::vector<std::pair<std::string, double>> &v) {
        if (v[0].second > 1.2)  // frame 15 on
            throw surfrender::error("frame out of reach");
        return parsescene(readfile(scenes + "torus.toml"), "torus.toml", {}, v).scene;
    };
    surfrender::options o;
    o.threads = 4;
    o.scratchdir = dir.path;
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "over a file that stands there" : "onto nothing");
        if (before)
            writefile(dir.file("a.gif"), "kept");
        std::unique_ptr<surfrender::framesink> gif = surfrender::gifwriter(dir.file("a.gif"), 25);
        EXPECT_THROW(surfrender::renderanimation(s, a, *gif, o), surfrender::error);
        gif.reset();
        EXPECT_EQ(entries(dir.path),
                  before ? std::vector<std::string>{"a.gif"} : std::vector<std::string>{});
        if (before) {
            EXPECT_EQ(readfile(dir.file("a.gif")), "kept");
        }
    }

    // The command: a scratch folder that is not there fails the first frame.
    runresult r = runsr({scenes + "torus.toml", "--frames", "4", "--turntable",
                              "--scratch", dir.file("none"), "-o", "b.gif"},
                             dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none"), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"a.gif"});
}

// The sink sees each frame once, in order, from the first asked, however
// many threads draw them; each is the frame drawn alone.
TEST(animation, framesreachthesinkinorder)
{
    loadedscene f = readscene(scenes + "sphere.toml");
    surfrender::animation a;
    a.frames = 30;
    a.turntable = true;
    a.sweeps.push_back({"elevation", -0.2, -1.0});
    struct recorder : surfrender::framesink {
        std::vector<int> seen;
        std::vector<std::vector<uint8_t>> pictures;
        bool finished = false;
        void frame(int k, const surfrender::image &p) override
        {
            seen.push_back(k);
            pictures.push_back(p.pixels);
        }
        void finish() override { finished = true; }
    };
    for (int threads : {1, 3, 16})
        for (bool stores : {false, true}) {
            // Stores of points and records lent: frames drawn side by side
            // must not share them.
            SCOPED_TRACE(testing::Message() << threads << " threads, stores " << stores);
            recorder r;
            surfrender::options o;
            o.threads = threads;
            if (stores) {
                o.points = surfrender::keptpoints(size_t(64) << 20);
                o.records = surfrender::keptrecords(size_t(64) << 20);
            }
            surfrender::renderanimation(f.scene, a, r, o, 7, 19);
            std::vector<int> want;
            for (int k = 7; k < 19; ++k)
                want.push_back(k);
            EXPECT_EQ(r.seen, want);
            EXPECT_TRUE(r.finished);
            for (int k : {7, 12, 18})
                EXPECT_EQ(r.pictures[size_t(k - 7)], surfrender::renderframe(f.scene, a, k).pixels);
        }
}

// Numbered names: one number, with or without its digits.
TEST(animation, framenames)
{
    struct namecase {
        const char *pattern;
        int k;
        const char *name;  // null: refused
    } cases[] = {
        {"f%d.png", 7, "f7.png"},   {"f%04d.png", 7, "f0007.png"}, {"%02d", 123, "123"},
        {"a/b%d", 0, "a/b0"},       {"f.png", 1, nullptr},         {"f%s.png", 1, nullptr},
        {"f%d%d.png", 1, nullptr},  {"f%4d.png", 1, nullptr},      {"f%010d", 1, nullptr},
        {"f%", 1, nullptr},         {"%d%%", 1, nullptr},
    };
    for (const namecase &c : cases) {
        SCOPED_TRACE(c.pattern);
        if (c.name)
            EXPECT_EQ(surfrender::framename(c.pattern, c.k), c.name);
        else
            EXPECT_THROW(surfrender::framename(c.pattern, c.k), surfrender::error);
    }
}

// The animated WebP: libwebp's own decoder finds every frame in the exact
// colours of the GIF's, looping for ever, each frame at its time from --fps.
TEST(animation, webpislosslessloopsandkeepstherate)
{
    tempfolder dir;
    for (const char *out : {"a.webp", "a.gif"}) {
        runresult r = runsr({scenes + "sphere.toml", "--frames", "5", "--turntable", "--fps", "30",
                             "-o", out},
                            dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    gifmovie gif = readgif(dir.file("a.gif"));
    ASSERT_TRUE(gif.ok);
    const std::string bytes = readfile(dir.file("a.webp"));
    WebPData data{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder *dec = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(dec, nullptr);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(dec, &info));
    EXPECT_EQ(info.frame_count, 5u);
    EXPECT_EQ(info.loop_count, 0u) << "0: for ever";
    std::vector<int> times;
    for (size_t k = 0; WebPAnimDecoderHasMoreFrames(dec); ++k) {
        uint8_t *rgba;
        int ms;
        ASSERT_TRUE(WebPAnimDecoderGetNext(dec, &rgba, &ms));
        times.push_back(ms);
        ASSERT_LT(k, gif.frames.size());
        size_t differ = 0;
        for (size_t p = 0; p < gif.frames[k].size(); ++p)
            differ += std::memcmp(rgba + 4 * p, surfrender::palette[gif.frames[k][p]], 3) != 0;
        EXPECT_EQ(differ, 0u) << "frame " << k;
    }
    WebPAnimDecoderDelete(dec);
    // Each frame's end, in milliseconds: 1000 k / 30 rounded.
    EXPECT_EQ(times, (std::vector<int>{33, 67, 100, 133, 167}));
}

// A GIF goes where a still's PNG would: through a symbolic link onto the
// file it points to (the link stays), to standard output as it is made, and
// never into a folder.
TEST(animation, gifgoeswhereapicturewould)
{
    tempfolder dir;
    const std::vector<std::string> args{scenes + "sphere.toml", "--frames", "3", "--turntable"};
    auto with = [&](const std::string &out) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-o", out});
        return runsr(all, dir.path);
    };
    ASSERT_EQ(with("plain.gif").status, 0);
    const std::string gif = readfile(dir.file("plain.gif"));
    writefile(dir.file("target.gif"), "old");
    ASSERT_EQ(::symlink("target.gif", dir.file("link.gif").c_str()), 0);
    ASSERT_EQ(with("link.gif").status, 0);
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("link.gif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(readfile(dir.file("target.gif")) == gif);

    runresult out = with("-");
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(out.out == gif);

    ASSERT_EQ(::mkdir(dir.file("folder.gif").c_str(), 0777), 0);
    runresult r = with("folder.gif");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write animation \"folder.gif\""), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir.path),
              (std::vector<std::string>{"folder.gif", "link.gif", "plain.gif", "target.gif"}));
}

// join refuses what is not a run of frames of one animation, with one line
// and status 2, and leaves no file.
TEST(animation, joinrefuseswhatisnotitsframes)
{
    tempfolder dir;
    ASSERT_EQ(runsr({scenes + "sphere.toml", "-o", "a.png"}, dir.path).status, 0);
    ASSERT_EQ(runsr({scenes + "sphere.toml", "--size", "320x240", "-o", "small.png"}, dir.path)
                  .status,
              0);
    // A PNG of a colour the palette does not hold.
    {
        pngimage p = readpng(dir.file("a.png"));
        ASSERT_TRUE(p.ok);
        std::FILE *f = std::fopen(dir.file("grey.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_byte row[2] = {0, 77};
        png_write_row(png, row);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    const std::vector<std::string> before = entries(dir.path);
    struct badcase {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"join", "a.png", "none.png", "-o", "x.gif"}, "surfrender join: cannot read frame \"none.png\""},
        {{"join", "a.png", "small.png", "-o", "x.gif"}, "frame \"small.png\" is 320 x 240"},
        {{"join", "grey.png", "-o", "x.gif"}, "the pixel at (1, 0) has a colour outside the 16"},
        {{"join", "a.png", "-o", "x.png"}, "the frames join into a .gif or a .webp"},
        {{"join", "a.png", "-o", "x.gif", "--fps", "0"}, "--fps: \"0\""},
        {{"join", "-o", "x.gif"}, "surfrender join: FRAMES is required"},
    };
    for (const badcase &c : cases) {
        SCOPED_TRACE(c.says);
        runresult r = runsr(c.args, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(entries(dir.path), before);
    }
}

// A full-colour scene animates in its full colours: each WebP frame is the
// numbered PNG frame's RGB, pixel for pixel.
TEST(animation, fullcolourgoestowebpandpngframes)
{
    tempfolder dir;
    const std::vector<std::string> args{scenes + "litspherefull.toml", "--frames", "4",
                                        "--turntable"};
    for (const char *out : {"full.webp", "f%d.png"}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-o", out});
        runresult r = runsr(all, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string bytes = readfile(dir.file("full.webp"));
    WebPData data{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder *dec = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(dec, nullptr);
    for (int k = 0; WebPAnimDecoderHasMoreFrames(dec); ++k) {
        SCOPED_TRACE(k);
        uint8_t *rgba;
        int ms;
        ASSERT_TRUE(WebPAnimDecoderGetNext(dec, &rgba, &ms));
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        const std::string name = dir.file("f" + std::to_string(k) + ".png");
        ASSERT_TRUE(png_image_begin_read_from_file(&img, name.c_str()));
        img.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> want(PNG_IMAGE_SIZE(img));
        ASSERT_TRUE(png_image_finish_read(&img, nullptr, want.data(), 0, nullptr));
        ASSERT_EQ(want.size(), size_t(640 * 480 * 4));
        EXPECT_TRUE(std::memcmp(want.data(), rgba, want.size()) == 0);
    }
    WebPAnimDecoderDelete(dec);
}
