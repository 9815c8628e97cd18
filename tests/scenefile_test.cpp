// The scene-file reader: what it refuses and where it says the fault is,
// what it reads, and expressions that give the compiled functions' bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "scene.h"
#include "scenefile.h"
#include "testutil.h"

namespace {

const char surfaceok[] = "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u*v\"\nu = [0, 1]\nv = [0, 1]\n";

// The refusal of text, which both forms of the reader must tell alike: the
// one that throws and the one that returns it.
std::string errorof(const std::string &text,
                    const std::vector<std::pair<std::string, std::string>> &sets = {})
{
    // Both forms of the reader are run on the same text. The returning form must say true exactly
    // when its message is empty, and the throwing form must carry the same message, so each
    // refusal in the tests below checks the two at once.
    loadedscene f;
    // Starts non-empty so that a successful read has to clear it; a message left standing would
    // make the next check fail.
    std::string returned = "stale";
    bool read = parsescene(text, "scene.toml", f, returned, sets);
    EXPECT_EQ(read, returned.empty()) << returned;
    try {
        parsescene(text, "scene.toml", sets);
    } catch (const sceneerror &e) {
        EXPECT_EQ(returned, e.what());
        return e.what();
    }
    // Reached only when the throwing form accepted the text, so the returning form must have
    // accepted it too.
    EXPECT_TRUE(read);
    return "(no error)";
}

// Equal bits ask for more than ==, which takes 0.0 and -0.0 as equal, and they let a NaN match
// itself. The copy through memcpy is the defined way to look at a double's bytes.
uint64_t bits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

}  // namespace

// Each text holds a fault, and the message must begin with the file name, line and column, counted
// from 1. For a bad value the place is the value's, for an unknown key the key's: in "zoom = 2"
// under [view] it is 2:1, in "scale = 0" it is 2:9.
TEST(scenefile, faultsnametheirplace)
{
    struct fault {
        std::string text;
        const char *says;  // the whole message starts with this
    };
    const std::string s = surfaceok;
    const fault cases[] = {
        {"x = = 3\n", "scene.toml:1:5: "},
        {"[[surface]]\ngrid = n\n", "scene.toml:2:9: Error while parsing floating-point: expected 'nan', saw 'n\\n'"},
        {"[view]\nazimuth = \"1\\n2\"\n" + s, "scene.toml:2:11: azimuth: \"1\\n2\": "},
        {"[view]\nazimuth = \"\\t1\\r2\\u007f\\u0001\\u0000 3\"\n" + s,
         "scene.toml:2:11: azimuth: \"\\t1\\r2\\x7f\\x01\\x00 3\": "},
        {"colour = 3\n" + s, "scene.toml:1:1: unknown key \"colour\""},
        {"background = \"mauve\"\n" + s,
         "scene.toml:1:14: background: no colour \"mauve\" (0 to 15, or black, blue, ..., white, or none)"},
        {"background = 16\n" + s, "scene.toml:1:14: background must be 0 to 15, not 16"},
        {"[view]\nscale = 0\n" + s, "scene.toml:2:9: scale must be above 0"},
        {"[view]\nazimuth = \"u\"\n" + s, "scene.toml:2:11: azimuth: \"u\": unknown name \"u\""},
        {"[view]\nelevation = inf\n" + s, "scene.toml:2:13: elevation must be finite"},
        {"[view]\nsize = [640]\n" + s, "scene.toml:2:8: size must be [width, height]"},
        {"[view]\nsize = [0, 480]\n" + s, "scene.toml:2:9: width must be 1 to 8192, not 0"},
        {"[view]\nzoom = 2\n" + s, "scene.toml:2:1: unknown key \"zoom\" in [view]"},
        {"[params]\nu = 2\n" + s, "scene.toml:2:1: parameter \"u\": a name"},
        {"[params]\nsin = 2\n" + s, "scene.toml:2:1: parameter \"sin\": the name of a function"},
        {"", "scene.toml: the scene has no surface"},
        {"[surface]\nx = \"u\"\n", "scene.toml:1:1: write [[surface]], with two brackets"},
        {s + "grid = 0\n", "scene.toml:7:8: surface 1 grid must be 1 to 32767, not 0"},
        {s + "grid = [3, 40000]\n", "scene.toml:7:12: surface 1 grid must be 1 to 32767"},
        {s + "grid = 2.5\n", "scene.toml:7:8: surface 1 grid must be a whole number"},
        {s + "grid = [30000, 30000]\n" + s + "grid = [30000, 30000]\n" + s +
             "grid = [30000, 30000]\n",
         "scene.toml:21:8: the scene's grids come to 2700000000 patches"},
        {s + "front = { ink = \"cyan\", glow = 3 }\n",
         "scene.toml:7:25: unknown key \"glow\" in surface 1 front"},
        // Light and value: each wrong word or list at its own place.
        {s + "front = { shade = \"lite\" }\n",
         "scene.toml:7:20: surface 1 front shade: unknown name \"lite\" (flat, light, or an "
         "expression in u, v, x, y, z and light)"},
        {s + "front = { shade = \"z + w\" }\n",
         "scene.toml:7:24: surface 1 front shade: unknown name \"w\""},
        {s + "back = { shade = \"(z\" }\n", "scene.toml:7:"},
        {s + "front = { shade = 3 }\n",
         "scene.toml:7:19: surface 1 front shade must be \"flat\", \"light\" or an expression"},
        {s + "front = { shade = \"light\", ramp = [\"blue\"] }\n",
         "scene.toml:7:35: surface 1 front ramp must be a list of 2 to 16 colours"},
        {s + "front = { shade = \"light\", ramp = 3 }\n",
         "scene.toml:7:35: surface 1 front ramp must be a list of 2 to 16 colours"},
        {s + "front = { shade = \"light\", ramp = [\"blue\", \"mauve\"] }\n",
         "scene.toml:7:44: surface 1 front ramp: no colour \"mauve\""},
        {s + "back = { shade = \"z\", range = [1, 1] }\n",
         "scene.toml:7:31: surface 1 back range: lo equals hi"},
        {s + "back = { shade = \"z\", range = [2, 1] }\n",
         "scene.toml:7:31: surface 1 back range: lo is above hi"},
        {s + "back = { shade = \"z\", range = [0] }\n",
         "scene.toml:7:31: surface 1 back range must be [lo, hi]"},
        {"[params]\nlight = 2\n" + s + "front = { shade = \"z\" }\n",
         "scene.toml:9:19: surface 1 front shade: the parameter \"light\" would be hidden"},
        {"[light]\nambient = 1.5\n" + s, "scene.toml:2:11: light ambient must be 0 to 1"},
        {"[light]\ndirection = [0, 0, 0]\n" + s,
         "scene.toml:2:13: light direction: [0, 0, 0] points nowhere"},
        {"[light]\ndirection = [1, 0]\n" + s,
         "scene.toml:2:13: light direction must be [right, up, toward the viewer]"},
        {"[light]\nglare = 1\n" + s, "scene.toml:2:1: unknown key \"glare\" in [light]"},
        {"colourbar = 1\n" + s, "scene.toml:1:13: colourbar must be true or false"},
        // Full colour: its colours and maps, and what 16 colours cannot take.
        {"colours = 24\n" + s, "scene.toml:1:11: colours must be 16 or \"full\""},
        {"background = \"#102030\"\n" + s,
         "scene.toml:1:14: background: a colour #rrggbb needs colours = \"full\""},
        {"colours = \"full\"\nbackground = \"#1020\"\n" + s,
         "scene.toml:2:14: background: \"#1020\" is not a colour #rrggbb of six hex digits"},
        {s + "front = { shade = \"z\", ramp = \"jet\" }\n",
         "scene.toml:7:31: surface 1 front ramp: no colour map \"jet\" (viridis, magma, cividis, "
         "greys, coolwarm, each also with _r)"},
        {"colours = \"full\"\n" + s + "front = { shade = \"z\", ramp = \"Viridis\" }\n",
         "scene.toml:8:31: surface 1 front ramp: no colour map \"Viridis\""},
        {s + "front = { shade = \"z\", ramp = \"viridis\" }\n",
         "scene.toml:7:31: surface 1 front ramp: a named colour map needs colours = \"full\""},
        {"colours = \"full\"\n" + s + "front = { ink = \"#12345g\" }\n",
         "scene.toml:8:17: surface 1 front ink: \"#12345g\" is not a colour #rrggbb"},
        {"colours = \"full\"\n" + s + "front = { specular = -1 }\n",
         "scene.toml:8:22: surface 1 front specular must be 0 or more"},
        {"colours = \"full\"\n" + s + "front = { shininess = 0 }\n",
         "scene.toml:8:23: surface 1 front shininess must be above 0"},
        {"colours = \"full\"\n" + s + "front = { lit = \"yes\" }\n",
         "scene.toml:8:17: surface 1 front lit must be true or false"},
        {s + "back = { pattern = 256 }\n", "scene.toml:7:20: surface 1 back pattern must be 0 to 255"},
        {s + "front = { ink = \"none\" }\n", "scene.toml:7:17: surface 1 front ink: no colour \"none\""},
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"0\"\nu = [1, 0]\nv = [0, 1]\n",
         "scene.toml:5:5: surface 1 u: min 1.000000 is above max 0.000000"},
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"0\"\nu = [0, 1]\nv = [2, 2]\n",
         "scene.toml:6:5: surface 1 v: the range is empty"},
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"0\"\nu = [0, nan]\nv = [0, 1]\n",
         "scene.toml:5:9: surface 1 u max must be finite"},
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"0\"\nu = [1e300, 1.0000000000000002e300]\n"
         "v = [0, 1]\n",
         "scene.toml:5:5: surface 1: the grid's steps are too fine for its ranges"},
        {"[[surface]]\nx = \"u + w\"\ny = \"v\"\nz = \"0\"\nu = [0, 1]\nv = [0, 1]\n",
         "scene.toml:2:10: surface 1 x: unknown name \"w\""},
        {"[[surface]]\nx = \"u\"\ny = \"sin(v\"\nz = \"0\"\nu = [0, 1]\nv = [0, 1]\n",
         "scene.toml:3:"},
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"\"\nu = [0, 1]\nv = [0, 1]\n",
         "scene.toml:4:6: surface 1 z: the expression is empty"},
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u, v\"\nu = [0, 1]\nv = [0, 1]\n",
         "scene.toml:4:6: surface 1 z: one expression is wanted, not 2"},
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nz = [1]\nu = [0, 1]\nv = [0, 1]\n",
         "scene.toml:4:5: surface 1 z must be an expression of u and v"},
        {"[[surface]]\nx = \"u\"\ny = \"v\"\nu = [0, 1]\nv = [0, 1]\n",
         "scene.toml:1:1: surface 1 has no z"},
        {s + "[axes]\nlength = 0\n", "scene.toml:8:10: axes length must be 1 to 32767"},
        {"hidden = \"fast\"\n" + s, "scene.toml:1:10: hidden must be \"painter\" or \"exact\""},
        {"hidden = 1\n" + s, "scene.toml:1:10: hidden must be \"painter\" or \"exact\""},
        {s + "[animate]\nframes = 0\n", "scene.toml:8:10: frames must be 1 to 100000, not 0"},
        {s + "[animate]\nfps = 0\n", "scene.toml:8:7: fps must be above 0 and at most 100"},
        {s + "[animate]\nturntable = 1\n", "scene.toml:8:13: turntable must be true or false"},
        {s + "[animate]\nspin = true\n", "scene.toml:8:1: unknown key \"spin\" in [animate]"},
        {s + "[animate]\nsweep = { q = [0, 1] }\n",
         "scene.toml:8:11: sweep of \"q\": neither azimuth, elevation, scale nor a parameter"},
        {s + "[animate]\nturntable = true\nsweep = { azimuth = [0, 1] }\n",
         "scene.toml:9:11: sweep of azimuth: a turntable turns the azimuth itself"},
        {s + "[animate]\nsweep = { scale = 3 }\n", "scene.toml:8:19: sweep of scale must be [from, to]"},
        {s + "[animate]\nsweep = { elevation = [0, \"w\"] }\n",
         "scene.toml:8:27: sweep of elevation to: \"w\": unknown name \"w\""},
    };
    for (const fault &c : cases) {
        SCOPED_TRACE(c.text);
        std::string got = errorof(c.text);
        // rfind with position 0 can match only at the very start, so this tests for a prefix. What
        // follows it in the message is left open.
        EXPECT_EQ(got.rfind(c.says, 0), 0u) << got;
        // Control characters quoted from the scene must appear escaped, so that a line break
        // inside a value cannot split the message.
        EXPECT_EQ(got.find('\n'), std::string::npos) << "one line";
    }
}

TEST(scenefile, hiddennamesthemode)
{
    // Without the key the mode is painter, the same as when it is named.
    EXPECT_EQ(parsescene(surfaceok, "s.toml").scene.hidden, surfrender::hiddenmode::painter);
    EXPECT_EQ(parsescene("hidden = \"exact\"\n" + std::string(surfaceok), "s.toml").scene.hidden,
              surfrender::hiddenmode::exact);
    EXPECT_EQ(parsescene("hidden = \"painter\"\n" + std::string(surfaceok), "s.toml").scene.hidden,
              surfrender::hiddenmode::painter);
}

// Two scenes: a shipped file that sets its own numbers, and a short text that leaves most of them
// out, so that the defaults show.
TEST(scenefile, readsthefileandfillsthedefaults)
{
    loadedscene f = readscene(SOURCE_DIR "/scenes/tubedome.toml");
    const surfrender::scene &s = f.scene;
    // The file gives a scale, so none has to be fitted. The second scene has no [view] and the
    // flag is true there.
    EXPECT_FALSE(f.fitscale);
    EXPECT_EQ(s.view.scale, 20);
    EXPECT_EQ(s.view.azimuth, -0.5);
    EXPECT_EQ(s.view.elevation, -0.4);
    EXPECT_EQ(s.view.width, 640);
    EXPECT_EQ(s.background, 0);
    ASSERT_EQ(s.surfaces.size(), 2u);
    // Compared with ==, not within a tolerance: the range must be the very double that the digits
    // stand for.
    EXPECT_EQ(s.surfaces[0].umin, -3.141592653589793);
    EXPECT_EQ(s.surfaces[0].umax, 3.141592653589793);
    EXPECT_EQ(s.surfaces[1].nv, 45);
    EXPECT_EQ(s.surfaces[1].front.ink, 4);
    EXPECT_EQ(s.surfaces[1].back.pattern, 85);
    ASSERT_EQ(f.params.size(), 1u);
    EXPECT_EQ(f.params[0].second, 4);

    // The front line lands inside the surface's table and sets only outline and ink. The grid, the
    // back and the axes are left to the defaults.
    loadedscene d = parsescene(std::string(surfaceok) + "front = { outline = \"none\", ink = 11 }\n",
                             "d.toml");
    EXPECT_TRUE(d.fitscale);
    EXPECT_EQ(d.scene.surfaces[0].nu, 30);
    EXPECT_EQ(d.scene.surfaces[0].nv, 30);
    EXPECT_FALSE(d.scene.surfaces[0].front.outlined);
    // The back takes the front's colours, half dithered.
    EXPECT_EQ(d.scene.surfaces[0].back.ink, 11);
    // With no back given, the front's missing outline is carried over as well.
    EXPECT_FALSE(d.scene.surfaces[0].back.outlined);
    // 85 is 01010101 in binary: every other bit of the eight is set.
    EXPECT_EQ(d.scene.surfaces[0].back.pattern, 85);
    EXPECT_FALSE(d.scene.axes.shown);
}

TEST(scenefile, setreplacesaparameter)
{
    const std::string text = std::string("[params]\nr = 2\n") +
                             "[[surface]]\nx = \"r*u\"\ny = \"v\"\nz = \"0\"\nu = [0, 1]\nv = [0, 1]\n";
    // The value given for a parameter is text and is read as an expression, here 3*pi in place of
    // the 2 in the file.
    loadedscene f = parsescene(text, "s.toml", {{"r", "3*pi"}});
    // The brackets matter: r is rounded once as 3*pi and only then multiplied by u = 2, and the
    // test repeats that order to get the same double.
    EXPECT_EQ(f.scene.surfaces[0].x(2, 0), 2 * (3 * 3.141592653589793));
    // A set name that the scene lacks is refused, not added. It has no line in the file, so the
    // message gives the file name alone.
    EXPECT_EQ(errorof(text, {{"q", "1"}}),
              "scene.toml: --set q: the scene has no parameter \"q\" in [params]");
    // The value is worked out before any surface exists, so u is not a known name there.
    EXPECT_EQ(errorof(text, {{"r", "u"}}).rfind("--set r: \"u\": unknown name", 0), 0u);

    // Parameters serve in every number after [params]: ranges and the view.
    const std::string ranged = std::string("[params]\nw = 2\n[view]\nazimuth = \"w/4\"\n") +
                               "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"0\"\nu = [\"-w\", \"w\"]\nv = [0, 1]\n";
    // The new w has to be in place before the view and the ranges are read: with 3 for 2, "-w"
    // gives -3 and "w/4" gives 0.75.
    loadedscene g = parsescene(ranged, "s.toml", {{"w", "3"}});
    EXPECT_EQ(g.scene.surfaces[0].umin, -3);
    EXPECT_EQ(g.scene.surfaces[0].umax, 3);
    EXPECT_EQ(g.scene.view.azimuth, 0.75);
    // A parameter's value cannot name another parameter, not even one defined above it.
    EXPECT_EQ(errorof("[params]\nw = 2\nq = \"w\"\n" + std::string(surfaceok)).rfind("scene.toml:3:5: parameter q", 0), 0u);
}

// [animate] as read: its numbers, which may be expressions of the
// parameters; frames 0 where it gives none; values set for a frame replace
// the parameters after --set, bit for bit.
TEST(scenefile, animateandframevalues)
{
    // The key values are expressions of r = 2: fps is r*5 = 10, and the sweep of r ends at r*pi.
    // The sweeps are expected in the order in which the file gives them.
    const std::string text = std::string("[params]\nr = 2\n") + surfaceok +
                             "[animate]\nfps = \"r*5\"\nsweep = { r = [1, \"r*pi\"], scale = [10, 20] }\n";
    loadedscene f = parsescene(text, "s.toml");
    ASSERT_TRUE(f.animated);
    EXPECT_EQ(f.animation.frames, 0);
    EXPECT_FALSE(f.animation.turntable);
    EXPECT_EQ(f.animation.fps, 10);
    ASSERT_EQ(f.animation.sweeps.size(), 2u);
    EXPECT_EQ(f.animation.sweeps[0].name, "r");
    EXPECT_EQ(f.animation.sweeps[0].to, 2 * 3.141592653589793);
    EXPECT_EQ(f.animation.sweeps[1].name, "scale");
    // Without an [animate] table the scene is not marked as animated.
    EXPECT_FALSE(parsescene(surfaceok, "s.toml").animated);

    const std::string plain = std::string("[params]\nr = 2\n[[surface]]\nx = \"r*u\"\n") +
                              "y = \"v\"\nz = \"0\"\nu = [0, 1]\nv = [0, 1]\n";
    // The sum is 0.30000000000000004, a neighbour of the double for 0.3. Passing it through text
    // with too few digits would change it, and the bit comparison would show that.
    const double odd = 0.1 + 0.2;  // not what "0.3" reads as
    // The third argument holds set values as text, the last one frame values as doubles. Both name
    // r, and the frame value wins over the 7.
    loadedscene g = parsescene(plain, "s.toml", {{"r", "7"}}, {{"r", odd}});
    EXPECT_EQ(bits(g.params[0].second), bits(odd));
    // The value must reach the compiled expression unchanged too, not only the list of parameters.
    // Multiplying by u = 1 leaves its bits alone.
    EXPECT_EQ(bits(g.scene.surfaces[0].x(1, 0)), bits(odd * 1));
    // A frame value, like a set one, is refused when the scene has no parameter of that name.
    EXPECT_THROW(parsescene(plain, "s.toml", {}, {{"q", 1}}), sceneerror);
}

TEST(scenefile, constantsandcolours)
{
    EXPECT_EQ(constantvalue("-pi/6", "a"), -3.141592653589793 / 6);
    EXPECT_EQ(constantvalue("1e-3", "a"), 1e-3);
    EXPECT_EQ(constantvalue("2*pi", "a"), 6.283185307179586);
    EXPECT_EQ(constantvalue("e", "a"), std::exp(1.0));
    // Division by zero gives an infinity, which is refused as a constant; v is refused because a
    // constant has no surface variables.
    EXPECT_THROW(constantvalue("1/0", "a"), sceneerror);
    EXPECT_THROW(constantvalue("v", "a"), sceneerror);
    EXPECT_EQ(colourvalue("lightgray"), 7);
    // Capitals make no difference, and both spellings, gray and grey, are taken.
    EXPECT_EQ(colourvalue("DarkGrey"), 8);
    EXPECT_EQ(colourvalue("white"), 15);
    EXPECT_EQ(colourvalue("12"), 12);
    // -1 stands for no colour: a number outside 0 to 15, a negative one or an empty word. Callers
    // must test for it before using the result.
    EXPECT_EQ(colourvalue("16"), -1);
    EXPECT_EQ(colourvalue("-1"), -1);
    EXPECT_EQ(colourvalue(""), -1);
}

// The shipped scene files' expressions give the bits of the programs'
// compiled functions, everywhere on and around their ranges.
TEST(scenefile, expressionsgivethecompiledbits)
{
    // A scene file's name without its ending, next to the compiled scene it must match. The
    // reference refers to an object that has to outlive the table.
    struct pairing {
        const char *file;
        const programscene &compiled;
    };
    for (const pairing &p : {pairing{"crosstubes", crosstubes}, pairing{"tubedome", tubedome}}) {
        SCOPED_TRACE(p.file);
        loadedscene f = readscene(std::string(SOURCE_DIR "/scenes/") + p.file + ".toml");
        const scenesurface *mine[2] = {&p.compiled.one, &p.compiled.two};
        for (int k = 0; k < 2; ++k) {
            const scenesurface &c = *mine[k];
            const surfrender::surface &s = f.scene.surfaces[size_t(k)];
            long differ = 0;
            // i and j from -20 to 220 over 200 reach a tenth of the range beyond each end. That
            // makes 241 * 241 = 58081 points for each surface, with three coordinates at each.
            for (int i = -20; i <= 220; ++i)
                for (int j = -20; j <= 220; ++j) {
                    // The small term in j moves u off the even steps, by up to 2.2e-5, so that
                    // arguments with long fractions are tried as well.
                    double u = c.umin + (c.umax - c.umin) * i / 200.0 + 1e-7 * j;
                    double v = c.vmin + (c.vmax - c.vmin) * j / 200.0;
                    // Differences are counted and reported once per surface, since an assertion at
                    // each point could flood the output. A zero of the other sign counts as a
                    // difference.
                    differ += bits(s.x(u, v)) != bits(c.x(u, v));
                    differ += bits(s.y(u, v)) != bits(c.y(u, v));
                    differ += bits(s.z(u, v)) != bits(c.z(u, v));
                }
            EXPECT_EQ(differ, 0) << "surface " << k + 1;
        }
    }
}

// The evaluators keep nothing between scenes: the same file drawn before
// and after another gives the same picture.
TEST(scenefile, scenesrenderedoneafteranotheragree)
{
    // Renders the first scene, then another, then the first again, once read anew and once from
    // the object loaded at the start. Anything the second scene left behind, in the reader or in
    // the evaluators, would show in one of the two comparisons.
    tempfolder dir;
    surfrender::options o;
    o.scratchdir = dir.path;
    loadedscene a = readscene(SOURCE_DIR "/scenes/tubedome.toml");
    surfrender::image first = surfrender::render(a.scene, o);
    loadedscene b = readscene(SOURCE_DIR "/scenes/crosstubes.toml");
    // The picture is dropped; only the effect that drawing it might have on the later ones
    // matters.
    surfrender::render(b.scene, o);
    surfrender::image again = surfrender::render(readscene(SOURCE_DIR "/scenes/tubedome.toml").scene, o);
    EXPECT_EQ(first.pixels, again.pixels);
    surfrender::image same = surfrender::render(a.scene, o);
    EXPECT_EQ(first.pixels, same.pixels);
}

// Several threads evaluating one surface at once each get the values one
// thread gets alone.
TEST(scenefile, expressionsevaluateonmanythreadsatonce)
{
    loadedscene f = readscene(SOURCE_DIR "/scenes/tubedome.toml");
    const surfrender::surface &tube = f.scene.surfaces[0], &dome = f.scene.surfaces[1];
    // Gives the values at 20000 points as a list that depends on the seed alone. The same seed
    // must therefore give an equal list whichever thread runs it.
    auto sweep = [&](int seed) {
        std::vector<double> got;
        for (int i = 0; i < 20000; ++i) {
            // u runs from -3 to 2.9994 and v from -9 to 8.9982. Steps of 7 modulo 10000 visit each
            // u once before repeating, and the seed shifts them, so threads at the same i work on
            // different points.
            double u = -3 + 6e-4 * ((i * 7 + seed) % 10000), v = -9 + 1.8e-3 * (i % 10000);
            // Both surfaces in turn: each thread keeps changing surfaces.
            got.push_back(tube.x(u, v) + tube.z(u, v));
            got.push_back(dome.z(u, v));
        }
        return got;
    };
    // Sized to eight before the threads start: each writes its own element, and the outer vector
    // never moves while they run.
    std::vector<std::vector<double>> alone, together(8);
    for (int t = 0; t < 8; ++t)
        alone.push_back(sweep(t));
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads are running; the rest
    // is shared by reference.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { together[size_t(t)] = sweep(t); });
    // All threads must have ended before their lists are read, and before a std::thread that is
    // still joinable is destroyed.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(alone, together);
}

// Every scene file the README shows is one the reader takes.
TEST(scenefile, thereadmesexamplesread)
{
    std::string readme = readfile(SOURCE_DIR "/README.md");
    int found = 0;
    // Each search begins one character past the last opening fence, so the loop moves on and ends
    // when no more are found.
    for (size_t at = readme.find("```toml\n"); at != std::string::npos;
         at = readme.find("```toml\n", at + 1)) {
        // The opening fence with its word and line break is 3 + 4 + 1 = 8 characters. The scene
        // runs from there up to the next fence.
        size_t from = at + 8, to = readme.find("```", from);
        // An example that is never closed would otherwise make the length below wrong.
        ASSERT_NE(to, std::string::npos);
        SCOPED_TRACE(readme.substr(from, 60));
        EXPECT_NO_THROW(parsescene(readme.substr(from, to - from), "README.md"));
        ++found;
    }
    // Keeps the test from passing on nothing if the fences in the README come to be written
    // differently.
    EXPECT_GE(found, 4);
}

// A thread keeps the parsers it has set up and gives them the next scene's
// constants. Whatever it read before, a scene reads as it does on a thread
// that has read nothing: the same message, or the same numbers and values
// bit for bit, on the thread that read it and on another.
TEST(scenefile, keptparsersreadasafreshthreadreads)
{
    struct read {
        std::string text;
        std::vector<std::pair<std::string, std::string>> sets;
    };
    auto with = [](const std::string &params, const std::string &x, const std::string &u) {
        return "[params]\n" + params + "\n[view]\nazimuth = \"" + u + "\"\n[[surface]]\nx = \"" +
               x + "\"\ny = \"v\"\nz = \"u*v\"\nu = [\"" + u + "\", 9]\nv = [0, 1]\n";
    };
    // Neighbouring cases differ in one thing that a kept parser could get wrong: a constant's
    // value, its sign, its name, the order of two, or a faulty expression in between. Later checks
    // pick cases by position, 3, 4, 5 and the last, so a new one should go in after the sixth and
    // before the last.
    const read cases[] = {
        {with("a = 2", "a*u", "a"), {}},
        {with("a = 3", "a*u", "a"), {}},
        {with("a = 3", "a*u", "a"), {{"a", "pi/7"}}},
        {with("a = 0.0", "1/a + u", "a"), {}},
        {with("a = -0.0", "1/a + u", "a"), {}},  // the same as 0 to ==, not in 1/a
        {with("b = 2", "a*u", "b"), {}},         // a was the last scene's
        {with("b = 2", "u", "a"), {}},
        {with("a = 1\nb = 5", "a*u + b", "b - a"), {}},
        {with("b = 5\na = 1", "a*u + b", "b - a"), {}},
        {with("_pi = 3", "_pi*u + _e", "_pi"), {}},  // a parameter over muparser's own
        {with("c = 1", "_pi*u + _e", "c"), {}},      // and those back as they were
        {with("a = 2", "sin(a*u", "1"), {}},
        {with("a = 2", "u, v", "1"), {}},
        {with("a = 2", "u", "u"), {}},
        {std::string(surfaceok), {}},
        {"[[surface]]\nx = \"a\"\ny = \"v\"\nz = \"0\"\nu = [0, 1]\nv = [0, 1]\n", {}},
        {"[params]\na = \"pi/3\"\nb = \"a\"\n" + std::string(surfaceok), {}},
        {with("d = 1", "d*u*u + d", "-d"), {}},
        // A name too long for muparser, refused every time it is read.
        {with(std::string(120, 'p') + " = 2", "u", "1"), {}},
        {with("a = 2\n" + std::string(120, 'q') + " = 2", "a*u", "a"), {}}};
    const size_t count = sizeof cases / sizeof cases[0];
    // What the reader gives: its message, or its numbers and the values at
    // a few points, as bits.
    auto outcome = [&](const read &c) {
        // Values are written out as the decimal form of their bits, so two results compare as
        // plain strings and still differ when a single bit does.
        std::string got;
        loadedscene f;
        try {
            f = parsescene(c.text, "kept.toml", c.sets);
        } catch (const sceneerror &e) {
            // A refusal's message is the whole result; there is no scene to evaluate.
            return std::string(e.what());
        }
        auto add = [&](double x) { got += std::to_string(bits(x)) + " "; };
        add(f.scene.view.azimuth);
        for (const auto &p : f.params)
            add(p.second);
        // For each surface this adds the lower end and three functions at 3 * 2 = 6 points, 19
        // numbers in all.
        auto values = [&] {
            for (const surfrender::surface &s : f.scene.surfaces) {
                add(s.umin);
                for (double u : {s.umin, 0.5, s.umax})
                    for (double v : {0.0, 0.25})
                        for (const surfrender::coordfn *fn : {&s.x, &s.y, &s.z})
                            add((*fn)(u, v));
            }
        };
        values();
        // Both runs append to the same string. That is sound only because this thread waits in
        // join and touches nothing until the other has ended.
        std::thread elsewhere(values);  // compiled anew there, from the kept ones
        elsewhere.join();
        return got;
    };
    std::vector<std::string> fresh;
    for (const read &c : cases) {
        // A new thread for each case, so it has read nothing before. Joining it at once keeps the
        // results in the order of the cases and leaves one writer at a time.
        std::thread alone([&] { fresh.push_back(outcome(c)); });
        alone.join();
    }
    // 1/0.0 is plus infinity and 1/-0.0 minus infinity. If the two gave the same string, these
    // cases could not tell whether the sign of a zero constant is kept.
    EXPECT_NE(fresh[3], fresh[4]);
    // Only this scene's parameter is named as known, not the last scene's.
    EXPECT_EQ(fresh[5], "kept.toml:6:6: surface 1 x: unknown name \"a\" (known: u, v, pi, e, b)");
    EXPECT_EQ(fresh[count - 1].rfind("kept.toml:3:", 0), 0u) << fresh[count - 1];
    // Forward, backward and each case after every other.
    std::vector<size_t> order;
    // The 20 cases forward, then backward, then j followed by k for each pair: 20 + 20 + 2 * 400 =
    // 840 reads. Each case thus comes straight after every other, and after itself.
    for (size_t k = 0; k < count; ++k)
        order.push_back(k);
    for (size_t k = count; k-- > 0;)
        order.push_back(k);
    for (size_t k = 0; k < count; ++k)
        for (size_t j = 0; j < count; ++j) {
            order.push_back(j);
            order.push_back(k);
        }
    for (size_t k : order) {
        SCOPED_TRACE(cases[k].text);
        // All of these reads happen on this one thread, whose parsers carry over from case to
        // case. The first difference ends the test, as later ones could follow from it.
        ASSERT_EQ(outcome(cases[k]), fresh[k]);
    }
}

namespace {

// How a cell field's coordinates and shades are written: as the compiled
// form takes them, with choices it takes too, or with a tail too deep for it
// (an added 0), which leaves them to muparser. Each gives the same values
// (u, v and the shades are never below 0 there).
enum class written { compiled, choices, muparser };

// A field of n one-cell surfaces in rows of 20, each a small square with a
// shade of its own, as a program that draws many cells writes it.
std::string cellfield(int n, written how)
{
    // Wraps 1 in 32 brackets, each adding 1, which comes to 33. Only the depth counts: the tail is
    // multiplied by 0 before it is added.
    std::string deep = "1";
    for (int k = 0; k < 32; ++k)
        deep = "1 + (" + deep + ")";
    // Adds the deep tail for muparser and returns the text as it is for the other two. The
    // brackets around the text keep the sum from binding into it.
    auto coordinate = [&](const std::string &text) {
        return how == written::muparser ? "(" + text + ") + 0*(" + deep + ")" : text;
    };
    // u and v run from 0 to 0.8 here, so the condition holds at every point and the choice gives u
    // or v itself.
    const std::string u = how == written::choices ? "(u >= 0 ? u : 0)" : "u";
    const std::string v = how == written::choices ? "(v >= 0 ? v : 0)" : "v";
    std::string text = "background = \"black\"\n[view]\nazimuth = -0.4\nelevation = -0.6\n";
    for (int k = 0; k < n; ++k) {
        // Column and row of the cell: k = 47 stands in column 7 of row 2. Cells are 0.8 wide on a
        // spacing of 1, which leaves a gap of 0.2 between them.
        const std::string i = std::to_string(k % 20), j = std::to_string(k / 20);
        text += "[[surface]]\nx = \"" + coordinate(u + " + " + i) + "\"\ny = \"" +
                coordinate(v + " + " + j) + "\"\nz = \"" +
                coordinate("0.1*" + u + "*" + v + " + 0.05*" + i) +
                "\"\nu = [0, 0.8]\nv = [0, 0.8]\ngrid = [1, 1]\n"
                "front = { ink = \"yellow\", paper = \"red\", range = [0, 1], "
                "shade = \"" +
                coordinate("light*0.4 + 0.0" + std::to_string(k % 7) + "*(u + 1)") + "\" }\n";
    }
    return text;
}

}  // namespace

// Hundreds of surfaces, more than a thread keeps compiled or spare, each
// with a shade muparser evaluates, and their coordinates by muparser or by
// the compiled form, on one thread or several, read on this thread or
// another: the same picture every way, the golden's.
TEST(scenefile, manysmallsurfacesdrawthesameeveryway)
{
    // Ten full rows of 20 cells.
    const int n = 200;
    tempfolder scratch;
    // One picture for one way of writing, one number of threads and one place of reading.
    // Everything else is the same between calls, so the pixels have to be as well.
    auto draw = [&](written how, int threads, bool readelsewhere) {
        loadedscene f;
        if (readelsewhere) {
            // The reading thread has ended before the scene is drawn, so the surfaces must not
            // depend on anything that belonged to that thread.
            std::thread reader([&] { f = parsescene(cellfield(n, how), "cells.toml"); });
            reader.join();
        } else {
            f = parsescene(cellfield(n, how), "cells.toml");
        }
        EXPECT_EQ(f.scene.surfaces.size(), size_t(n));
        const surfrender::framing box = surfrender::frame(f.scene);  // centred as the command does
        // Only the middle is taken over from the framing; the scale stays as the reader left it.
        for (int a = 0; a < 3; ++a)
            f.scene.view.middle[a] = box.middle[a];
        surfrender::options o;
        o.scratchdir = scratch.path;
        o.threads = threads;
        return surfrender::render(f.scene, o);
    };
    // The reference for all the others: the compiled form, one thread, read on this thread. It is
    // compared with the golden once, and the rest with it, so each is held to the golden too.
    const surfrender::image compiled = draw(written::compiled, 1, false);
    {
        tempfolder dir;
        surfrender::writepng(compiled, dir.file("cells.png"));
        expectgolden(dir.file("cells.png"), SOURCE_DIR "/tests/golden/manycells.png",
                     "manycells");
    }
    // Three ways of writing, two thread counts and two places of reading make 12 pictures. The
    // first repeats the reference's settings and so also shows that drawing twice gives the same.
    for (written how : {written::compiled, written::choices, written::muparser})
        for (int threads : {1, 6})
            for (bool readelsewhere : {false, true}) {
                SCOPED_TRACE("written " + std::to_string(int(how)) + ", threads " +
                             std::to_string(threads) + (readelsewhere ? ", read elsewhere" : ""));
                EXPECT_EQ(draw(how, threads, readelsewhere).pixels, compiled.pixels);
            }
    // All the draws shared this folder, and none of them may leave a file in it.
    EXPECT_TRUE(entries(scratch.path).empty());
}
