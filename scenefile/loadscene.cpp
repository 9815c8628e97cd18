// The scene reader as the installed library offers it (scenefile.hpp): the
// command's reader, its failures turned into the library's error type with
// the same line the command prints, and the centre fitted as the command
// fits it.
#include "surfrender/scenefile.hpp"

#include <memory>

#include "printable.h"
#include "scenefile.h"

namespace surfrender {

namespace {

// The scale "fit" left to render, and the centre "fit" resolved as the
// command resolves it before drawing.
void fit(const loadedscene &f, scene &s)
{
    if (f.fitscale)
        s.view.scale = view::fit;
    if (!f.fitcentre)
        return;
    const framing box = frame(s);
    for (int a = 0; a < 3; ++a)
        s.view.middle[a] = box.middle[a];
}

}  // namespace

scenefile loadscene(const std::string &path,
                    const std::vector<std::pair<std::string, std::string>> &overrides)
{
    try {
        auto text = std::make_shared<const std::string>(scenetext(path));
        const std::string name = scenename(path);
        loadedscene f = parsescene(*text, name, overrides);
        scenefile out;
        out.scene = std::move(f.scene);
        fit(f, out.scene);
        out.fitcentre = f.fitcentre;
        out.params = std::move(f.params);
        out.animated = f.animated;
        out.animation = std::move(f.animation);
        bool swept = false;
        for (const sweep &w : out.animation.sweeps)
            swept = swept || (w.name != "azimuth" && w.name != "elevation" && w.name != "scale");
        if (out.animated && swept)
            out.animation.parameters =
                [text, name, overrides](const std::vector<std::pair<std::string, double>> &v) {
                    try {
                        loadedscene g = parsescene(*text, name, overrides, v);
                        fit(g, g.scene);
                        return g.scene;
                    } catch (const sceneerror &e) {
                        throw error(printable(e.what()));
                    }
                };
        return out;
    } catch (const sceneerror &e) {
        throw error(printable(e.what()));
    }
}

}  // namespace surfrender
