// scenefile.hpp: a scene file (TOML, the surfrender command's input) read
// into the scene that surfrender.hpp renders.
//
//   #include <surfrender/scenefile.hpp>
//
//   int main()
//   {
//       // As `surfrender torus.toml --set r=4 -o torus.png` draws it.
//       surfrender::scenefile f = surfrender::loadscene("torus.toml", {{"r", "4"}});
//       surfrender::writepng(surfrender::render(f.scene), "torus.png");
//   }
//
// Link with the CMake target surfrender::scenefile (find_package(surfrender
// 1 REQUIRED COMPONENTS scenefile)) or with `pkg-config --cflags --libs
// surfrender-scenefile`. It is a library of its own beside surfrender, so
// that a program that builds its scenes in code links nothing of the reader
// (its expressions need the muparser library).
//
// What holds for surfrender.hpp holds here: failures are surfrender::error,
// one line fit to show as it is; nothing is printed, nothing written; two
// threads may load two files at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "surfrender.hpp"
#include "surfrender_export.h"

namespace surfrender {

// What a scene file holds.
struct scenefile {
    // The scene, ready for render, writesvg and writepdf: the picture they
    // make is the command's for the same file and settings. Its surfaces'
    // functions hold what they need of the file (compiled expressions, a
    // data file's grid) and are safe to call from several threads.
    // A scale of "fit" (or none) is view::fit, fitted by render. A centre
    // of "fit" (or none) has been resolved into view.middle, the middle of
    // frame(scene): call frame again after changing the surfaces or the
    // clip box, as fitcentre says.
    surfrender::scene scene;
    bool fitcentre = true;
    // The parameters of [params] with their values, overrides applied, in
    // the order of their names.
    std::vector<std::pair<std::string, double>> params;
    // The file's [animate], when it has one: its frames (0 where it gives
    // none, which renderanimation refuses until set), fps, turntable and
    // sweeps. A sweep of a parameter comes with animation.parameters, which
    // reads the file's text (kept in memory, never the file again) with the
    // frame's values and fits as above; each frame's scene keeps
    // the file's scale, so with view::fit every frame is fitted alone:
    // set scene.view.scale to fitscale(scene, animation) first for one
    // scale over every frame, as the command does.
    bool animated = false;
    surfrender::animation animation;
};

// Reads the scene file at path ("-": standard input, "stdin" in messages).
// overrides replace parameters of the file's [params], each a name and a
// value written as in the file (a number or an expression of pi, e and
// constants: {"r", "4"}, {"turn", "pi/3"}), as the command's --set NAME=VALUE
// gives them; a name the file has no parameter for is an error.
//
// Throws error with the one line the command prints for the same fault:
// "FILE:LINE:COLUMN: what is wrong", or "FILE: what is wrong" where no place
// in the file is to blame (a file that cannot be read, a bad override).
// Evaluates every grid point once when the centre is fitted.
SURFRENDER_API scenefile loadscene(
    const std::string &path, const std::vector<std::pair<std::string, std::string>> &overrides = {});

}  // namespace surfrender
