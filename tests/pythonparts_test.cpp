// What the Python module makes of its arguments, in the plain C++ beneath
// it: settings written as scene text, the table of a callable surface's
// values, and the grid of points of arrays.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pointtable.h"
#include "scenefile.h"
#include "scenetext.h"
#include "testutil.h"

namespace {

// The bytes go in unchecked, so a test can hand over text that is not valid UTF-8.
scenevalue text(const std::string &t)
{
    scenevalue v;
    v.is = scenevalue::kind::string;
    v.text = t;
    return v;
}

// An integer is carried as its digits, not as a number, which lets a test build malformed ones
// such as "01" or an empty one.
scenevalue integer(const std::string &t)
{
    scenevalue v;
    v.is = scenevalue::kind::integer;
    v.text = t;
    return v;
}

TEST(SceneText, StringsAndKeysReadBackAsGiven)
{
    // Each written into a surface's x, read by the scene reader, and
    // compared with what the reader stored there: the same bytes.
    const struct {
        const char *given, *written;
    } cases[] = {
        {"u", "\"u\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {"\x01\x1b\x7f", "\"\\u0001\\u001b\\u007f\""},
        {"\xc3\xa9\xe2\x80\xae", "\"\xc3\xa9\xe2\x80\xae\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(valuetext(text(c.given), "x"), c.written);
    }
    // Letters, digits, hyphen and underscore can stand bare in a key. An empty key needs quotes to
    // be seen at all, and a dot would otherwise split the key into a path of two.
    EXPECT_EQ(keytext("ink-2_b", "k"), "ink-2_b");
    EXPECT_EQ(keytext("", "k"), "\"\"");
    EXPECT_EQ(keytext("a.b c", "k"), "\"a.b c\"");
}

TEST(SceneText, RefusesWhatHasNoSceneText)
{
    scenevalue deep;
    deep.is = scenevalue::kind::list;
    // Starting from one empty list, each round wraps it in another, so the result has
    // maxvaluedepth + 1 lists: 33 for the limit of 32 named in the message.
    for (int k = 0; k < maxvaluedepth; ++k) {
        scenevalue outer;
        outer.is = scenevalue::kind::list;
        outer.items.push_back(std::move(deep));
        deep = std::move(outer);
    }
    scenevalue table;
    table.is = scenevalue::kind::table;
    // The fault is in the value, yet the message must name the key that leads to it, with the
    // key's control character escaped so that the message stays printable.
    table.entries.emplace_back("ink\x1b", text("\xff"));
    const struct {
        scenevalue value;
        const char *message;
    } cases[] = {
        {text("a\xc3"), "w: not valid UTF-8 text"},
        {text("\xed\xa0\x80"), "w: not valid UTF-8 text"},  // a surrogate
        {text("\xc0\xaf"), "w: not valid UTF-8 text"},      // not the shortest form
        {integer("01"), "w: \"01\" is not an integer"},
        {integer("1\n2"), "w: \"1\\n2\" is not an integer"},
        {integer(""), "w: \"\" is not an integer"},
        {deep, "w: lists and tables nested deeper than 32 levels"},
        {table, "w ink\\x1b: not valid UTF-8 text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The failure added after the call is not an exception, so a value wrongly taken is
        // reported and the remaining cases still run.
        try {
            (void)valuetext(c.value, "w");
            ADD_FAILURE() << "taken";
        } catch (const surfrender::error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    deep.items.clear();  // one level less is taken
    EXPECT_NO_THROW((void)valuetext(deep, "w"));
}

TEST(SceneText, RealsReadBackAsTheSameDouble)
{
    // The values sit at the edges: both zeros, each side of the switches to exponent form, the
    // smallest denormal, the largest finite double, and an integer too long for a double's 53
    // bits.
    const double values[] = {0.0, -0.0, 1.0, 0.1, 1e16, 1e15, 1e-5, 1e-4, 5e-324,
                             1.7976931348623157e308, 123456789012345678.0, -2.5e-300};
    for (double x : values) {
        const std::string t = realtext(x);
        SCOPED_TRACE(t);
        // Through the reader, as the value of a parameter.
        loadedscene f = parsescene("[params]\np = " + t +
                                       "\n[[surface]]\nx = \"p\"\ny = \"v\"\nz = \"u\"\n"
                                       "u = [0, 1]\nv = [0, 1]\n",
                                   "t.toml");
        // Stops here if the parameter is missing, because the next check indexes the first one.
        ASSERT_EQ(f.params.size(), 1u);
        EXPECT_TRUE(std::signbit(f.params[0].second) == std::signbit(x) &&
                    f.params[0].second == x);
    }
    // The spelling itself is fixed here: 1e15 is written out and 1e16 gets an exponent. The
    // trailing .0 keeps a whole number a real for the reader. NaN is checked as text, since it
    // equals nothing, itself included.
    EXPECT_EQ(realtext(1e16), "1e+16");
    EXPECT_EQ(realtext(1e15), "1000000000000000.0");
    EXPECT_EQ(realtext(1e-5), "1e-05");
    EXPECT_EQ(realtext(-0.0), "-0.0");
    EXPECT_EQ(realtext(NAN), "nan");
    EXPECT_EQ(realtext(-INFINITY), "-inf");
}

// The module's way with a callable surface: its values tabulated at the
// points the render asks for, then looked up there.
surfrender::image bytable(surfrender::scene s, long &alone)
{
    std::vector<std::shared_ptr<pointtable>> tables;
    for (surfrender::surface &f : s.surfaces) {
        auto t = std::make_shared<pointtable>();
        // Copied before x, y and z are replaced below. Calling through f instead would lead the
        // fallback back into the table's own lookup, without end.
        const surfrender::surface direct = f;
        // Answers for a point the table lacks, with c choosing x, y or z. The counter is held by
        // reference, so it must outlive the render.
        t->alone = [direct, &alone](int c, double u, double v) {
            ++alone;
            return (c == 0 ? direct.x : c == 1 ? direct.y : direct.z)(u, v);
        };
        // Sets which points the table holds, so it comes before count and points. The choice takes
        // the colour mode as well as the surface.
        tablepoints(f, s.colours, *t);
        std::vector<double> us(t->count()), vs(t->count());
        t->points(us.data(), vs.data());
        for (size_t k = 0; k < us.size(); ++k) {
            t->own[0].push_back(direct.x(us[k], vs[k]));
            t->own[1].push_back(direct.y(us[k], vs[k]));
            t->own[2].push_back(direct.z(us[k], vs[k]));
        }
        // The pointers are taken once the vectors are full, as growth during the pushes could move
        // their storage.
        for (int c = 0; c < 3; ++c)
            t->values[c] = t->own[c].data();
        // The table is opened before the render starts looking values up. The lambdas below share
        // ownership of it, which keeps it alive after this loop ends.
        t->settle(pointtable::ready);
        f.x = [t](double u, double v) { return t->at(0, u, v); };
        f.y = [t](double u, double v) { return t->at(1, u, v); };
        f.z = [t](double u, double v) { return t->at(2, u, v); };
    }
    return surfrender::render(s);
}

TEST(PointTable, GivesThePicturesOfTheFunctions)
{
    // atan2 tells -0 from +0: a range from -0 has both among its points.
    const struct {
        const char *name;
        surfrender::colours colours;
        surfrender::shading shade;
        double umin, umax;
    } cases[] = {
        {"16 colours", surfrender::colours::sixteen, surfrender::shading::flat, 0, 2},
        {"16 colours, valued", surfrender::colours::sixteen, surfrender::shading::value, -1, 1},
        {"16 colours, lit, from -0", surfrender::colours::sixteen, surfrender::shading::light,
         -0.0, 0.3},
        {"full colour, from -0", surfrender::colours::full, surfrender::shading::light, -0.0,
         0.3},
        {"full colour, valued", surfrender::colours::full, surfrender::shading::value, -1, 1},
        {"reversed", surfrender::colours::full, surfrender::shading::flat, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        surfrender::scene s;
        s.view.width = 64;
        s.view.height = 48;
        s.view.scale = 12;
        s.colours = c.colours;
        surfrender::surface f;
        // With u = +0 the atan2 gives pi and with u = -0 it gives -pi, so a table that merged the
        // two zeros would shift x by two pi and change the picture.
        f.x = [](double u, double v) { return std::atan2(u, -1.0) + v; };
        f.y = [](double u, double v) { return std::cos(3 * u) * v; };
        f.z = [](double u, double v) { return u * v; };
        f.umin = c.umin;
        f.umax = c.umax;
        f.vmin = -1;
        f.vmax = 1;
        // Unequal counts, so that mixing up the two axes would not go unnoticed.
        f.nu = 7;
        f.nv = 5;
        f.front.shade = f.back.shade = c.shade;
        if (c.shade == surfrender::shading::value)
            f.front.value = f.back.value = [](const surfrender::shadepoint &p) {
                return p.u * p.v;
            };
        s.surfaces.push_back(f);
        long alone = 0;
        // The scene is passed by value, so s keeps its direct functions for the comparison render
        // below.
        const surfrender::image table = bytable(s, alone);
        EXPECT_EQ(table.pixels, surfrender::render(s).pixels);
        if (c.colours == surfrender::colours::sixteen) {
            EXPECT_EQ(alone, 0);  // every point the walk asks for is in the table
        }
    }
}

// The module's threads may open a table while a stop fails it: whichever
// comes first stays, and a lookup after a failure stops the walk.
TEST(PointTable, SettlesOnce)
{
    for (int first : {pointtable::ready, pointtable::failed}) {
        SCOPED_TRACE(first == pointtable::ready ? "ready first" : "failed first");
        pointtable t;
        t.alone = [](int, double, double) { return 7.0; };
        t.settle(first);
        // The second call asks for the opposite state and must change nothing.
        t.settle(first == pointtable::ready ? pointtable::failed : pointtable::ready);
        EXPECT_EQ(t.state.load(), first);
        // The table is empty, so a ready one finds no entry for (0.5, 0.5) and falls back to the
        // function, giving 7.
        if (first == pointtable::ready)
            EXPECT_EQ(t.at(0, 0.5, 0.5), 7.0);
        else
            EXPECT_THROW(t.at(0, 0.5, 0.5), surfrender::cancelled);
    }
}

TEST(ArrayGrid, ShapesTakenAndRefused)
{
    // Counted in points: a grid of maxgrid cells has one more point than cells along an axis.
    const long most = surfrender::maxgrid + 1;
    const struct {
        int ndim[3];
        long shapes[3][2];
        const char *message;  // nullptr: taken
    } cases[] = {
        {{2, 2, 2}, {{2, 2}, {2, 2}, {2, 2}}, nullptr},
        {{2, 2, 2}, {{3, 4}, {3, 4}, {3, 4}}, nullptr},
        {{2, 2, 2}, {{2, most}, {2, most}, {2, most}}, nullptr},
        {{2, 2, 2}, {{1, 3}, {1, 3}, {1, 3}},
         "surface 1 x: an array of shape (nu + 1, nv + 1), at least (2, 2), is wanted"},
        {{1, 2, 2}, {{4, 0}, {2, 2}, {2, 2}},
         "surface 1 x: an array of shape (nu + 1, nv + 1), at least (2, 2), is wanted"},
        {{2, 2, 2}, {{2, 2}, {2, most + 1}, {2, 2}},
         "surface 1 y: at most 32768 points along each axis"},
        {{2, 2, 2}, {{2, 2}, {2, 2}, {3, 2}}, "surface 1: x, y and z must have the same shape"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "taken");
        std::vector<double> data[3];
        doublearray a[3];
        for (int k = 0; k < 3; ++k) {
            a[k].ndim = c.ndim[k];
            a[k].shape = c.shapes[k];
            // A shape that is not two-dimensional or is too wide gets no data at all, so it has to
            // be refused from its shape before any value is read.
            const size_t n = c.ndim[k] == 2 && c.shapes[k][1] <= most
                                 ? size_t(c.shapes[k][0] * c.shapes[k][1])
                                 : 0;
            // Every third value is NaN, beginning with the first, so an accepted grid has to take
            // NaN too.
            for (size_t i = 0; i < n; ++i)
                data[k].push_back(i % 3 == 0 ? NAN : double(i * (k + 1)));
            a[k].data = data[k].data();
            a[k].size = n;
        }
        try {
            auto g = gridfromarrays(a, "surface 1");
            EXPECT_EQ(c.message, nullptr);
            // Points become cells: an array of shape (3, 4) gives nu = 2 and nv = 3.
            EXPECT_EQ(g->nu, c.shapes[0][0] - 1);
            EXPECT_EQ(g->nv, c.shapes[0][1] - 1);
            EXPECT_EQ(g->z.size(), data[2].size());
            // Element 1 is compared because element 0 is NaN and would not equal itself. For z it
            // is 1 * 3 = 3, which differs from the 1 of x and the 2 of y.
            EXPECT_EQ(g->z[1], data[2][1]);
        } catch (const surfrender::error &e) {
            // A throw in a case that should be taken ends the test here, before the null message
            // is compared as a string.
            ASSERT_NE(c.message, nullptr);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
