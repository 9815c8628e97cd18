// The command's animations over the library's: what the options and the
// scene file's [animate] ask, checked before a frame is drawn, then the
// frames into their writer.
#include "animate.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "pngin.h"
#include "printable.h"
#include "progressbar.h"

namespace {

using values = std::vector<std::pair<std::string, double>>;

// The name's letters are lowered before the comparison and those of tail are not, so tail must be
// given in lower case: "Turn.GIF" matches ".gif".
bool endswith(const std::string &name, const char *tail)
{
    size_t n = std::char_traits<char>::length(tail);
    if (name.size() < n)
        return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + k])) != tail[k])
            return false;
    return true;
}

// text as a whole number lo..hi, or what is wrong with it.
long wholein(const std::string &text, long lo, long hi, const std::string &what)
{
    // end stays null for an empty text, so the test below asks text.empty() before it reads *end.
    // A text without digits leaves end at its start, and *end refuses it.
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    long n = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || n < lo || n > hi)
        throw animoptionerror(what + ": \"" + text + "\": a whole number " + std::to_string(lo) +
                              " to " + std::to_string(hi) + " is wanted");
    return n;
}

// A bad expression becomes an animoptionerror because runjoin catches no other type, and run in
// main.cpp prints the usage line for this one but not for a sceneerror.
double constantin(const std::string &text, const std::string &what)
{
    try {
        return constantvalue(text, what);
    } catch (const sceneerror &e) {
        throw animoptionerror(e.what());
    }
}

// These names change the view alone. plananimation takes a sweep of any other name for a
// parameter, which makes it parse the scene again for a frame.
bool viewname(const std::string &name)
{
    return name == "azimuth" || name == "elevation" || name == "scale";
}

// --animate NAME=FROM:TO
surfrender::sweep sweepof(const std::string &typed, const loadedscene &f)
{
    const std::string what = "--animate \"" + typed + "\"";
    // The colon is sought from the '=' on: "a=0:2*pi" has eq 1 and colon 3, giving "0" and "2*pi".
    // Without an '=' the search result does not matter, since the test below refuses the text
    // first.
    size_t eq = typed.find('='), colon = typed.find(':', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || eq == 0 || colon == std::string::npos ||
        typed.find(':', colon + 1) != std::string::npos)
        throw animoptionerror(what + ": write it as NAME=FROM:TO");
    surfrender::sweep w;
    w.name = typed.substr(0, eq);
    bool param = false;
    for (const auto &p : f.params)
        param = param || p.first == w.name;
    if (!param && !viewname(w.name))
        throw animoptionerror(what + ": \"" + w.name +
                              "\" is neither azimuth, elevation, scale nor a parameter of the "
                              "scene's [params]");
    w.from = constantin(typed.substr(eq + 1, colon - eq - 1), "--animate " + w.name + " from");
    w.to = constantin(typed.substr(colon + 1), "--animate " + w.name + " to");
    return w;
}

// The test is on the input stream because a file that did not open marks that one. An empty file
// sets the fail bit of text instead, and comes back as "".
std::string readtext(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw sceneerror(path + ": cannot read the scene file again");
    return text.str();
}

}  // namespace

void animationoptions(optiontable &t, animrequest &r)
{
    addtext(t, "--frames", r.frames,
            "draw an animation of N frames, with --turntable or --animate, into -o "
            "FILE: a .gif, a .webp, or a name with %d or %04d for numbered PNG files",
            "N");
    addflag(t, "--turntable", r.turntable,
            "frame k of N at azimuth A + 2*pi*k/N: a whole turn about the z axis");
    addtexts(t, "--animate", r.sweeps,
             "sweep NAME (azimuth, elevation, scale or a parameter) from FROM to TO over "
             "the frames; may be repeated",
             "NAME=FROM:TO");
    addtext(t, "--fps", r.fps, "frames a second of the animation (default 25)", "F");
    addtext(t, "--range", r.range,
            "draw only frames A to B-1 of the animation, as numbered PNG files "
            "numbered by their place in the whole",
            "A:B");
}

animplan plananimation(const animrequest &r, const loadedscene &f, const std::string &scenepath,
                       const std::vector<std::pair<std::string, std::string>> &sets,
                       const std::function<void(loadedscene &)> &overrides,
                       const std::string &output, const std::string &format,
                       const std::string &stem, int threads)
{
    animplan p;
    // A '%' anywhere in the name counts here; whether it is a usable pattern is left to framename
    // further down. With --format gif the same name is an ordinary file name.
    const bool numbered = output.find('%') != std::string::npos &&
                          (format.empty() || format == "png" || format == "PNG");
    const bool options = !r.frames.empty() || r.turntable || !r.sweeps.empty() ||
                         !r.range.empty() || !r.fps.empty();
    // "-" is a still's PNG unless the options ask for an animation, its GIF.
    // --format says it for any name.
    std::string named = format;
    for (char &c : named)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // "-o -" with "--frames 10" is a GIF on standard output; "-o -" alone leaves gif false and
    // returns below as a still.
    const bool gif = named == "gif" || (named.empty() && (endswith(output, ".gif") ||
                                                          (options && output == "-")));
    const bool webp = named == "webp" || (named.empty() && endswith(output, ".webp"));
    if (!options && !numbered && !gif && !webp)
        return p;  // a still
    p.on = true;
    if (!format.empty() && !numbered && !gif && !webp)
        throw animoptionerror("--format " + format +
                              ": an animation is a gif or a webp, or png with %d or %04d in "
                              "the name of -o for numbered PNG files");
    if (!output.empty() && !numbered && !gif && !webp)
        throw animoptionerror("-o \"" + output +
                              "\": an animation goes to a .gif, a .webp, or a name with %d or "
                              "%04d for numbered PNG files");
    // Without -o: a GIF, or a WebP of a full-colour scene, which a GIF
    // cannot hold.
    const bool full = f.scene.colours == surfrender::colours::full;
    // The stem is the scene's name, so a scene "knot" goes to knot.gif, or to knot.webp in full
    // colour. webp below repeats this choice, and the two must agree.
    p.output = !output.empty() ? output : stem + (full ? ".webp" : ".gif");
    p.numbered = numbered;
    p.webp = webp || (output.empty() && full);
    if (gif && full)
        throw animoptionerror("-o \"" + output +
                              "\": a GIF holds the 16 colours; a full-colour animation goes to "
                              "a .webp or to numbered PNG files");
    if (numbered) {
        try {
            // Called for its check, with the name it makes thrown away: a bad pattern fails here
            // instead of at the first frame written.
            surfrender::framename(p.output, 0);
        } catch (const surfrender::error &e) {
            throw animoptionerror(std::string("-o ") + e.what());
        }
    }

    // The command line's motion replaces the file's; its frames and fps
    // replace the file's one by one.
    surfrender::animation &a = p.animation;
    if (f.animated)
        a = f.animation;
    else
        a.frames = 0;  // not given
    // Either option drops both kinds of motion from the file: a scene with a turntable, given
    // "--animate elevation=0:1", no longer turns unless --turntable is given too.
    if (r.turntable || !r.sweeps.empty()) {
        a.turntable = r.turntable;
        a.sweeps.clear();
        for (const std::string &typed : r.sweeps)
            a.sweeps.push_back(sweepof(typed, f));
    }
    if (!r.frames.empty())
        a.frames = int(wholein(r.frames, 1, surfrender::maxframes, "--frames"));
    if (!r.fps.empty()) {
        a.fps = constantin(r.fps, "--fps");
        // Written as a negation so that a NaN, which fails both comparisons, is refused as well.
        if (!(a.fps > 0 && a.fps <= 100))
            throw animoptionerror("--fps: \"" + r.fps + "\": above 0 and at most 100");
    }
    // Checked after the merge, since the motion and the frame count may each come from the file or
    // from the command line.
    if (!a.turntable && a.sweeps.empty())
        throw animoptionerror("nothing moves in the animation: give --turntable or --animate "
                              "NAME=FROM:TO (or turntable or sweep in the scene's [animate])");
    if (a.frames < 1)
        throw animoptionerror("how many frames: give --frames N (or frames in the scene's "
                              "[animate])");
    bool scaleswept = false, params = false;
    for (const surfrender::sweep &w : a.sweeps) {
        scaleswept = scaleswept || w.name == "scale";
        params = params || !viewname(w.name);
        if (w.name == "scale" && !(w.from > 0 && w.to > 0))
            throw animoptionerror("the sweep of scale must go between values above 0");
    }
    p.first = 0;
    p.last = a.frames;
    if (!r.range.empty()) {
        size_t colon = r.range.find(':');
        if (colon == std::string::npos)
            throw animoptionerror("--range \"" + r.range + "\": write it as A:B");
        // The lower limit of B is A + 1, so a range holds at least one frame. Of 100 frames,
        // "25:50" takes A from 0 to 99 and B from 26 to 100, and draws frames 25 to 49. A second
        // colon stays in B's text, which wholein then refuses.
        p.first = int(wholein(r.range.substr(0, colon), 0, a.frames - 1, "--range from"));
        p.last = int(wholein(r.range.substr(colon + 1), p.first + 1, a.frames, "--range to"));
        if (!numbered)
            throw animoptionerror("--range draws numbered PNG files: give -o with %d or %04d "
                                  "in the name");
    }

    p.scene = f.scene;
    // A swept scale sets the size itself, so a fit over the frames would work against it.
    p.fit = f.fitscale && !scaleswept;
    // Shared because the function below is made before the fitted scale is known. The fit calls
    // for scenes while this still holds the starting value; once *scale is assigned, later calls
    // see the fitted one.
    auto scale = std::make_shared<double>(f.scene.view.scale);
    if (params) {
        // A parameter is compiled into the expressions: each frame reads the
        // scene again with its values, as --set would give them.
        p.text = readtext(scenepath);
        // Copies, because the function lives on in the returned plan after these locals and
        // arguments are gone. overrides is copied too, but what it refers to must outlive the
        // plan, as the request in run does.
        const std::string text = p.text, path = scenepath;
        const std::vector<std::pair<std::string, std::string>> given = sets;
        const bool fit = p.fit;
        // The order matters: overrides may fit the scale to this one frame, as the one from run
        // does, so the shared scale is written last. Otherwise the surfaces would change size from
        // frame to frame.
        a.parameters = [text, path, given, overrides, scale, fit](const values &v) {
            loadedscene g = parsescene(text, path, given, v);
            overrides(g);
            if (fit)
                g.scene.view.scale = *scale;
            return g.scene;
        };
    }
    surfrender::options o;
    o.threads = threads;
    try {
        surfrender::validate(a);
        // Every frame checked before the first is drawn, so that a frame's
        // values the scene cannot take fail here, with status 2; the scale
        // fitted over the whole animation, whatever part of it is drawn.
        if (p.fit) {
            // A sample shared out over the frames, so that a look at many
            // frames stays quick, but never under a thousand points a frame.
            const long long each =
                r.fitsample > 0 ? std::max(1024LL, r.fitsample / a.frames) : 0;
            *scale = surfrender::fitscale(p.scene, a, o, each);
            // Grid points, one more than the intervals each way: a 100 x 100 grid has 10201. With
            // a sample of 131072 over 25 frames, each is 5242, so fitsampled is true; over 200
            // frames the share of 655 is raised to 1024. Doubles keep huge grids from overflowing
            // the product.
            double points = 0;
            for (const surfrender::surface &one : p.scene.surfaces)
                points += (double(one.nu) + 1) * (double(one.nv) + 1);
            p.fitsampled = each > 0 && points > double(each);
            // The scene needs the value as well as the shared pointer: run copies it from here for
            // the --check summary.
            p.scene.view.scale = *scale;
        } else {
            // Runs over the whole animation even when --range draws a part, so parts drawn
            // separately meet the same check.
            for (int k = 0; k < a.frames; ++k)
                surfrender::validate(surfrender::framescene(p.scene, a, k));
        }
    } catch (const surfrender::error &e) {
        throw animoptionerror(e.what());
    }
    return p;
}

void describe(const animplan &p)
{
    const surfrender::animation &a = p.animation;
    std::string motion = a.turntable ? "turntable" : "";
    for (const surfrender::sweep &w : a.sweeps) {
        char line[128];
        // 17 significant digits are enough to read the same double back, so 0.1 shows as
        // 0.10000000000000001.
        std::snprintf(line, sizeof line, "%s %.17g to %.17g", printable(w.name).c_str(), w.from,
                      w.to);
        motion += (motion.empty() ? "" : ", ") + std::string(line);
    }
    // last is one past the end, hence the - 1: a range of 25:50 is told as frames 25 to 49.
    std::printf("animation: %d frames at %g fps (%s), frames %d to %d into %s%s\n", a.frames,
                a.fps, motion.c_str(), p.first, p.last - 1, printable(p.output).c_str(),
                !p.fit        ? ""
                : p.fitsampled ? ", scale fitted over every frame, each from a sample of its "
                                 "grid points (a render fits to every one)"
                               : ", scale fitted over every frame");
}

int runanimation(const animplan &p, const surfrender::options &given)
{
    surfrender::options o = given;
    std::unique_ptr<surfrender::framesink> sink =
        p.numbered ? surfrender::pngframes(p.output)
        : p.webp   ? surfrender::webpwriter(p.output, p.animation.fps)
                   : surfrender::gifwriter(p.output, p.animation.fps);
    progressbar bar;
    bar.label = "frames";
    // Progress is drawn when standard error is a terminal, which keeps the bar out of a redirected
    // log. The function holds a reference to bar, so bar must last until renderanimation returns.
    if (::isatty(2))
        o.progress = [&bar](surfrender::phase ph, double done) { return bar(ph, done); };
    surfrender::renderanimation(p.scene, p.animation, *sink, o, p.first, p.last);
    return 0;
}

int runjoin(int argc, char **argv)
{
    const char usage[] = "usage: surfrender join FRAMES... -o OUT.gif|OUT.webp [--fps F]";
    std::vector<std::string> frames;
    std::string output, fps;
    optiontable t;
    t.description = "Joins numbered PNG frames (from --range, say) into one animation, in the "
                    "order given.";
    t.name = "surfrender join";
    addtexts(t, "FRAMES", frames, "the frames, PNG files of the same size", "", true);
    addtext(t, "-o,--output", output,
            "the animation: a .gif or .webp file, or - for a GIF on standard output", "FILE",
            true);
    addtext(t, "--fps", fps, "frames a second (default 25)", "F");
    // A status of 0 or more ends the command here; a negative one means the options were read and
    // the work goes on.
    if (int status = parseoptions(t, argc, argv, usage); status >= 0)
        return status;
    double rate = 25;
    try {
        if (output != "-" && !endswith(output, ".gif") && !endswith(output, ".webp"))
            throw animoptionerror("-o \"" + output + "\": the frames join into a .gif or a .webp");
        if (!fps.empty()) {
            rate = constantin(fps, "--fps");
            if (!(rate > 0 && rate <= 100))
                throw animoptionerror("--fps: \"" + fps + "\": above 0 and at most 100");
        }
    } catch (const animoptionerror &e) {
        std::fprintf(stderr, "surfrender join: %s\n%s\n", printable(e.what()).c_str(), usage);
        return 2;
    }
    // Read, check and handed on one at a time: memory for one frame.
    std::unique_ptr<surfrender::framesink> sink = endswith(output, ".webp")
                                                      ? surfrender::webpwriter(output, rate)
                                                      : surfrender::gifwriter(output, rate);
    // One image serves all the frames. Its width and height still hold the previous frame's size
    // while the next is read into w and h, which is what the size comparison relies on.
    surfrender::image pic;
    for (size_t k = 0; k < frames.size(); ++k) {
        std::string why;
        int w = 0, h = 0;
        if (!readpalettepng(frames[k], pic.pixels, w, h, why)) {
            std::fprintf(stderr, "surfrender join: %s\n", printable(why).c_str());
            return 2;
        }
        if (k > 0 && (w != pic.width || h != pic.height)) {
            std::fprintf(stderr,
                         "surfrender join: frame \"%s\" is %d x %d, the frames before it %d x "
                         "%d\n",
                         printable(frames[k]).c_str(), w, h, pic.width, pic.height);
            return 2;
        }
        pic.width = w;
        pic.height = h;
        // The number is the place on the command line, not the one in the file's name: f0025.png
        // given first is frame 0.
        sink->frame(int(k), pic);
    }
    // Reached once all the frames have been read and match in size; the early returns above leave
    // without it.
    sink->finish();
    return 0;
}
