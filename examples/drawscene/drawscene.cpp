// drawscene SCENE.toml OUT.png [NAME=VALUE ...]: the scene file's picture,
// its parameters set as the command's --set sets them, into a PNG file.
#include <surfrender/scenefile.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: drawscene SCENE.toml OUT.png [NAME=VALUE ...]\n");
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> overrides;
    for (int k = 3; k < argc; ++k) {
        const std::string set = argv[k];
        const size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "drawscene: \"%s\": write it as NAME=VALUE\n", argv[k]);
            return 2;
        }
        overrides.emplace_back(set.substr(0, eq), set.substr(eq + 1));
    }
    surfrender::scenefile f;
    try {
        f = surfrender::loadscene(argv[1], overrides);
    } catch (const surfrender::error &e) {
        std::fprintf(stderr, "%s\n", e.what());  // names the file and the place
        return 2;
    }
    try {
        surfrender::options o;
        o.threads = surfrender::processors();
        surfrender::writepng(surfrender::render(f.scene, o), argv[2]);
    } catch (const surfrender::error &e) {
        std::fprintf(stderr, "drawscene: %s\n", e.what());
        return 1;
    }
}
