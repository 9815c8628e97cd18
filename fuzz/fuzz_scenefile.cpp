// The scene-file reader: any text in, a scene or one line of error out. A
// scene that is read must be drawable: its grids, ranges and view pass the
// renderer's own check and every expression evaluates without throwing.
// Scenes small enough are walked whole, as --check walks them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzutil.h"
#include "scenefile.h"

// Data files a scene may name (its data key, relative to the scene's
// folder, here the scratch folder): heights over x and y, and the points of
// a grid by named columns, each small and each as the reader takes it.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &dir = scratchfolder();
    const char *files[2][2] = {{"heights.csv", "0,1,2\n1,2,3\n"},
                               {"points.csv", "x,y,z\n0,0,0\n1,0,1\n\n0,1,1\n1,1,2\n"}};
    bool made = ::chdir(dir.c_str()) == 0;
    for (const auto &f : files) {
        std::FILE *out = made ? std::fopen(f[0], "wb") : nullptr;
        made = out && std::fputs(f[1], out) >= 0 && std::fclose(out) == 0;
    }
    if (!made) {
        std::perror("cannot make the fuzz data files");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    loadedscene f;
    std::string error;
    if (!parsescene(text, "fuzz.toml", f, error)) {
        // Every message names the file at fault: the scene, or a data file
        // it names.
        FUZZCHECK(error.compare(0, 9, "fuzz.toml") == 0 ||
                  (text.find("data") != std::string::npos && !error.empty()));
        FUZZCHECK(error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZCHECK(error.empty());
    const surfrender::scene &s = f.scene;
    try {
        surfrender::validate(s);
    } catch (const surfrender::error &) {
        FUZZCHECK(!"a scene the reader took is refused by the renderer");
    }
    long long cells = 0;
    for (const surfrender::surface &one : s.surfaces) {
        // Each expression once, anywhere: values may be anything, but no throw.
        (void)one.x(one.umin, one.vmax);
        (void)one.y(one.umax, one.vmin);
        (void)one.z(0.5 * (one.umin + one.umax), 0.5 * (one.vmin + one.vmax));
        cells += (long long)one.nu * one.nv;
    }
    if (cells <= 100 && size <= 2000) {
        long long patches = 0;
        for (const surfrender::surfacesurvey &one : surfrender::survey(s))
            patches += one.patches;
        // A cell is one patch, or none; cut by the clip box, the piece
        // inside (up to ten corners) is fanned into up to four.
        FUZZCHECK(patches <= (s.clip.cuts() ? 4 : 1) * cells);
        (void)surfrender::fitscale(s);
    }
    return 0;
}
