// The viewer's keys, titles, help and saved pictures (see viewstate.h).
#include "viewstate.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scenefile.h"

#include "canvas.h"
#include "printable.h"

double zoomed(double scale, const std::vector<bool> &steps)
{
    for (bool in : steps) {
        // x 5/4 is exact; / 1.25 is the one correctly rounded x 4/5.
        double next = in ? scale * 1.25 : scale / 1.25;
        if (next >= leastscale && next <= mostscale)
            scale = next;
    }
    return scale;
}

viewstate startstate(const surfrender::scene &s, bool degrees, bool fitted)
{
    viewstate st;
    st.scene = s;
    st.degrees = degrees;
    st.fitted = st.startfitted = fitted;
    return st;
}

namespace {

// Asks the render thread for the scale that fits the scene as it is now;
// the zoom steps in zooms apply after it.
void refit(viewstate &st, std::vector<bool> zooms)
{
    st.fitting = true;
    st.fitid = st.fitid + 1;  // never reused: a late fit of an earlier press is known
    st.fitscene = st.scene;
    st.zooms = std::move(zooms);
    st.fitted = true;
    st.sincefit = st.zooms;
}

void zoom(viewstate &st, bool in)
{
    if (st.fitted)
        st.sincefit.push_back(in);
    if (st.fitting) {
        st.zooms.push_back(in);
    } else {
        double before = st.scene.view.scale;
        st.scene.view.scale = zoomed(before, {in});
        if (st.scene.view.scale == before)
            return;
    }
    ++st.version;
}

// ']' doubles and '[' halves every grid, within 1 .. maxgrid.
void regrid(viewstate &st, bool finer)
{
    bool changed = false;
    for (surfrender::surface &f : st.scene.surfaces)
        for (int *n : {&f.nu, &f.nv}) {
            int next = finer ? (*n > surfrender::maxgrid / 2 ? surfrender::maxgrid : *n * 2)
                             : (*n / 2 < 1 ? 1 : *n / 2);
            changed = changed || next != *n;
            *n = next;
        }
    if (changed)
        ++st.version;
}

void turn(viewstate &st, double azimuth, double elevation)
{
    if (azimuth == 0 && elevation == 0)
        return;
    st.scene.view.azimuth = st.scene.view.azimuth + azimuth;
    st.scene.view.elevation = st.scene.view.elevation + elevation;
    ++st.version;
}

}  // namespace

void applykey(viewstate &st, const surfrender::scene &original, int16_t ch, int16_t code)
{
    bool hadhelp = st.help;
    st.help = false;
    if (ch == 0) {
        switch (code) {
        case codeleft: turn(st, -turnstep, 0); break;
        case coderight: turn(st, turnstep, 0); break;
        case codeup: turn(st, 0, turnstep); break;
        case codedown: turn(st, 0, -turnstep); break;
        default: break;
        }
        return;
    }
    switch (ch) {
    case '+':
    case '=':  // '+' without Shift on most keyboards
        zoom(st, true);
        break;
    case '-': zoom(st, false); break;
    case ']': regrid(st, true); break;
    case '[': regrid(st, false); break;
    case 'f':
        refit(st, {});
        ++st.version;
        break;
    case 'r': {
        // The start's view, at the size of the window as it is now.
        const int width = st.scene.view.width, height = st.scene.view.height;
        st.scene = original;
        st.fitting = false;
        st.zooms.clear();
        st.fitscene = {};
        st.fitted = st.startfitted;
        st.sincefit.clear();
        if (width != original.view.width || height != original.view.height) {
            st.scene.view.width = width;
            st.scene.view.height = height;
            if (st.fitted)
                refit(st, {});
        }
        ++st.version;
        break;
    }
    case 'e':  // the other way of removing hidden surfaces
        st.scene.hidden = st.scene.hidden == surfrender::hiddenmode::exact
                              ? surfrender::hiddenmode::painter
                              : surfrender::hiddenmode::exact;
        if (st.fitting)
            st.fitscene.hidden = st.scene.hidden;
        ++st.version;
        break;
    case 's': st.save = true; break;
    case 't': st.turntable = true; break;
    case 'h':
    case '?': st.help = !hadhelp; break;
    case 'q':
    case charescape: st.quit = true; break;
    default: break;
    }
}

void applydrag(viewstate &st, int dx, int dy)
{
    turn(st, dx * dragstep, -dy * dragstep);
}

void applywheel(viewstate &st, int steps)
{
    for (; steps > 0; --steps)
        zoom(st, true);
    for (; steps < 0; ++steps)
        zoom(st, false);
}

void applyresize(viewstate &st, int width, int height)
{
    auto within = [](int n) { return n < 1 ? 1 : n > surfrender::maxsize ? surfrender::maxsize : n; };
    width = within(width);
    height = within(height);
    surfrender::view &v = st.scene.view;
    if (width == v.width && height == v.height)
        return;
    v.width = width;
    v.height = height;
    // (A fit under way was for the old size: it is asked again, with the
    // zooms since its key.)
    if (st.fitted)
        refit(st, st.sincefit);
    ++st.version;
}

void applyfit(viewstate &st, uint64_t fitid, double scale)
{
    if (!st.fitting || fitid != st.fitid)
        return;
    st.fitting = false;
    st.scene.view.scale = zoomed(scale, st.zooms);
    st.zooms.clear();
    st.fitscene = {};
    // What is drawn does not change: the render of this version already
    // used the same scale.
}

bool samegrid(const surfrender::scene &s, int &nu, int &nv)
{
    nu = nv = 0;
    for (const surfrender::surface &f : s.surfaces) {
        if (nu && (f.nu != nu || f.nv != nv))
            return false;
        nu = f.nu;
        nv = f.nv;
    }
    return nu != 0;
}

namespace {

std::string format(const char *pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

double degrees(double radians) { return radians * (180 / 3.141592653589793); }

const char *hiddenname(surfrender::hiddenmode m)
{
    return m == surfrender::hiddenmode::exact ? "exact" : "painter";
}

}  // namespace

std::string titletext(const std::string &name, const viewstate &st)
{
    const surfrender::view &v = st.scene.view;
    std::string t =
        name + ": " + hiddenname(st.scene.hidden) +
        (st.degrees ? ", azimuth " + format("%.1f", degrees(v.azimuth)) + "\u00b0, elevation " +
                          format("%.1f", degrees(v.elevation)) + "\u00b0, scale "
                    : ", azimuth " + format("%.4g", v.azimuth) + ", elevation " +
                          format("%.4g", v.elevation) + ", scale ");
    t += st.fitting ? std::string("fitting") : format("%.4g", v.scale);
    int nu, nv;
    if (samegrid(st.scene, nu, nv))
        t += ", grid " + std::to_string(nu) + " x " + std::to_string(nv);
    else {
        t += ", grids";
        const char *sep = " ";
        for (const surfrender::surface &f : st.scene.surfaces) {
            t += sep + std::to_string(f.nu) + " x " + std::to_string(f.nv);
            sep = ", ";
        }
    }
    return t;
}

const std::vector<std::string> &helplines()
{
    static const std::vector<std::string> lines = {
        "Left Right   turn",
        "Up Down      tilt",
        "drag         turn and tilt",
        "+ - wheel    zoom in, out",
        "f            scale to fit",
        "] [          grid finer, coarser",
        "e            exact or painter's order",
        "r            back to the start",
        "s            save the picture",
        "t            save a turntable GIF",
        "h ?          this help",
        "q Esc        quit",
    };
    return lines;
}

void drawhelp(surfrender::image &pic)
{
    const std::vector<std::string> &lines = helplines();
    size_t longest = 0;
    for (const std::string &l : lines)
        longest = l.size() > longest ? l.size() : longest;
    // A black box with a grey frame, white text: readable on any picture.
    const int left = 4, top = 4, pad = 6, lineheight = 11;
    const int right = left + 2 * pad + int(longest) * 8 - 1;
    const int bottom = top + 2 * pad + int(lines.size()) * lineheight - 3 - 1;
    // A full-colour picture takes the box from a layer of colour numbers,
    // 16 where the box leaves the picture as it is.
    std::vector<uint8_t> layer;
    if (pic.channels != 1)
        layer.assign(size_t(pic.width) * size_t(pic.height), 16);
    canvas c{pic.channels == 1 ? pic.pixels.data() : layer.data(), pic.width, pic.height};
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            canvasput(c, x, y, x == left || x == right || y == top || y == bottom ? 7 : 0);
    for (size_t n = 0; n < lines.size(); ++n)
        canvastext(c, left + pad, top + pad + int(n) * lineheight, lines[n].c_str(), 15);
    for (size_t k = 0; k < layer.size(); ++k) {
        if (layer[k] == 16)
            continue;
        uint8_t *p = &pic.pixels[k * size_t(pic.channels)];
        for (int i = 0; i < 3; ++i)
            p[i] = surfrender::palette[layer[k]][i];
        if (pic.channels == 4)
            p[3] = 255;
    }
}

void drawfooter(surfrender::image &pic, const std::string &text)
{
    // Black with a grey line above, white text, as the help's box.
    const int lineheight = 11, pad = 4;
    const int top = pic.height - lineheight - 2 * pad;
    canvas c{pic.pixels.data(), pic.width, pic.height};
    for (int y = top < 0 ? 0 : top; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            canvasput(c, x, y, y == top ? 7 : 0);
    canvastext(c, pad, top + pad + 1, text.c_str(), 15);
}

std::string shellword(const std::string &word)
{
    bool plain = !word.empty();
    for (char c : word)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::strchr("_-+=.,/:@%", c));
    if (plain)
        return word;
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string drawcommand(const std::string &scenepath, const std::vector<std::string> &kept,
                        const surfrender::scene &drawn, const surfrender::scene &start,
                        const std::string &file, bool degrees, bool fittedcentre)
{
    int nu, nv;
    bool same = samegrid(drawn, nu, nv);
    if (!same) {
        if (drawn.surfaces.size() != start.surfaces.size())
            return "";
        for (size_t k = 0; k < drawn.surfaces.size(); ++k)
            if (drawn.surfaces[k].nu != start.surfaces[k].nu ||
                drawn.surfaces[k].nv != start.surfaces[k].nv)
                return "";
    }
    // "scene.toml" alone would be taken for an option if it began with '-'.
    std::string path = !scenepath.empty() && scenepath[0] == '-' ? "./" + scenepath : scenepath;
    std::string c = "surfrender " + shellword(path);
    // Once the mode was switched, the command line's own --hidden gives way.
    const bool switched = drawn.hidden != start.hidden;
    // Drawn at the size of a resized window: that size, not the one typed.
    const bool resized =
        drawn.view.width != start.view.width || drawn.view.height != start.view.height;
    for (size_t k = 0; k < kept.size(); ++k) {
        if (((switched && kept[k] == "--hidden") || (resized && kept[k] == "--size")) &&
            k + 1 < kept.size()) {
            ++k;
            continue;
        }
        c += " " + shellword(kept[k]);
    }
    if (switched)
        c += std::string(" --hidden=") + hiddenname(drawn.hidden);
    // "=" keeps a negative value from reading as an option.
    c += " --azimuth=" + angletext(drawn.view.azimuth, degrees);
    c += " --elevation=" + angletext(drawn.view.elevation, degrees);
    c += " --scale=" + shortest(drawn.view.scale);
    if (same)
        c += " --grid=" + std::to_string(nu) + "," + std::to_string(nv);
    // The middle was found at the start's grids; at others the command would
    // find another, so it is named.
    bool regridded = false;  // stays false for a middle given, which the command keeps
    for (size_t k = 0; fittedcentre && k < drawn.surfaces.size() && k < start.surfaces.size(); ++k)
        regridded = regridded || drawn.surfaces[k].nu != start.surfaces[k].nu ||
                    drawn.surfaces[k].nv != start.surfaces[k].nv;
    if (regridded)
        c += " --centre=" + shortest(drawn.view.middle[0]) + "," +
             shortest(drawn.view.middle[1]) + "," + shortest(drawn.view.middle[2]);
    if (resized)
        c += " --size=" + std::to_string(drawn.view.width) + "x" +
             std::to_string(drawn.view.height);
    return c + " -o " + shellword(file);
}

std::string takenumbered(const std::string &folder, const std::string &stem,
                         const std::string &ext, const std::string &what)
{
    for (long n = 1; n < 1000000; ++n) {
        std::string name = stem + "-" + std::to_string(n) + ext;
        std::string path = folder.empty() || folder == "." ? name : folder + "/" + name;
        // O_EXCL takes the name for us or says something stands there (a
        // link included, dangling or not); what is saved then replaces our
        // own empty file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw surfrender::error("cannot save " + what + " as \"" + printable(path) +
                                    "\": " + std::strerror(errno));
        }
        ::close(fd);
        return path;
    }
    throw surfrender::error("cannot save " + what + ": every name " + stem + "-N" + ext +
                            " up to 999999 is taken");
}

std::string savenumbered(const surfrender::image &picture, const std::string &folder,
                         const std::string &stem)
{
    std::string path = takenumbered(folder, stem, ".png", "the picture");
    try {
        surfrender::writepng(picture, path);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
