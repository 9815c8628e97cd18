// The compiled form of scene-file expressions against muparser evaluating
// the same bytecode: the same bits at every point (NaN and infinities, signed
// zeros, huge and tiny values included), for every expression of the
// shipped scenes and for every kind of token the form takes; and what it
// does not take is left to muparser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "exprprogram.h"
#include "scenefile.h"

namespace {

uint64_t bitsof(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// A parser as the scene reader sets one up: the optimiser off, u and v
// bound, pi and e and a few parameters as constants.
struct setparser {
    mu::Parser p;
    double u = 0, v = 0;
    setparser()
    {
        p.EnableOptimizer(false);
        p.DefineVar("u", &u);
        p.DefineVar("v", &v);
        p.DefineConst("pi", 3.14159265358979323846);
        p.DefineConst("e", 2.71828182845904523536);
        for (const char *k : {"r", "R", "a", "b", "c", "h", "k", "w", "n", "s"})
            p.DefineConst(k, 1.25 + double(k[0] % 7));
    }
};

std::vector<std::pair<double, double>> points()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::pair<double, double>> pts = {
        {0, 0}, {-0.0, 0}, {0, -0.0}, {1, -1}, {inf, 1}, {-inf, 2}, {nan, 0}, {1e308, 1e-308},
        {-1e-310, 3}, {0.5, 1e300}, {-2, -0.5}, {3.14159, -3.14159}};
    std::mt19937 random(99);
    std::uniform_real_distribution<double> near(-20, 20);
    for (int k = 0; k < 400; ++k)
        pts.emplace_back(near(random), near(random));
    return pts;
}

void expectsamebits(const std::string &text, bool compiled = true)
{
    SCOPED_TRACE(text);
    setparser s;
    s.p.SetExpr(text);
    s.p.Eval();
    std::shared_ptr<const exprprogram> program = exprprogram::compile(s.p, &s.u, &s.v);
    ASSERT_EQ(program != nullptr, compiled);
    if (!program)
        return;
    for (const auto &pt : points()) {
        s.u = pt.first;
        s.v = pt.second;
        double want = s.p.Eval();
        double got = (*program)(pt.first, pt.second);
        EXPECT_EQ(bitsof(got), bitsof(want)) << "at u = " << pt.first << ", v = " << pt.second;
    }
}

TEST(exprprogram, samebitsasmuparserforeverytoken)
{
    for (const char *text :
         {"u", "v", "2.5", "-u", "+v", "u + v", "u - v", "u * v", "u / v", "u ^ v", "u^2", "u^3",
          "u^0.5", "2^-u", "-u^2", "(-u)^2", "1/(u - v)", "sin(u)", "cos(v)", "tan(u)", "asin(u/20)",
          "acos(v/20)", "atan(u)", "sinh(u)", "cosh(v)", "tanh(u)", "asinh(u)", "acosh(v)",
          "atanh(u/20)", "sqrt(u)", "exp(v)", "ln(u)", "log(v)", "log2(u)", "log10(v)", "abs(u)",
          "sign(v)", "rint(u)", "min(u, v)", "max(u, v, 3)", "sum(u, v, u*v, 1)", "avg(u, v)",
          "r*sin(u) + v", "r*cos(u) + (5 + v)", "(9 - u*u/5) - v*v/5",
          "(R + r*cos(v))*cos(u)", "h*cos(k*sqrt(u^2 + v^2)) / (1 + 0.05*(u^2 + v^2))",
          "pi*e - u*(v - (u - (v - (u - v))))", "((((((u+1)*2)+3)*4)+5)*6)",
          // A constant meeting u, v or a function of one at once (merged steps).
          "4 + u", "1 - v", "3*u", "2/v", "2^u", "2*sin(u)", "3 - cos(v)", "2/exp(u)",
          "2^sin(v)", "0.5 + tan(u)", "sum(2*u, 3 - v, 1, u)", "max(u, 2*cos(v)) - (1 - u)",
          "u - (2*sin(v) - (3 + u)*(4 - v))"})
        expectsamebits(text);
}

// Comparisons, logic and choices, nested and inside other operations, and
// a condition that is not a number (NaN chooses the first, as muparser's
// test for 0 does).
TEST(exprprogram, samebitsasmuparserforchoices)
{
    for (const char *text :
         {"u < v", "u > v", "u <= v", "u >= v", "u == v", "u != v", "u >= 1 && v <= 2",
          "u < 0 || v > 1", "u > 0 ? u : v", "u > 0 ? u : -u", "(u >= 0 ? u : 0) + 3",
          "3 * (u >= 0 ? u : 0)", "u * (v < 1 ? v : 1)", "sin(u > v ? u : v)",
          "u > 0 ? (v > 0 ? u*v : u - v) : (v > 0 ? v : 0)", "u > 0 ? v > 0 ? 1 : 2 : 3",
          "(u > 0 ? u : v) * (v > 0 ? v : u) + (u == v)", "u ? v : 2", "u*v ? u/v : 1",
          "min(u > 1 ? u : 1, v) + max(u, v < 0 ? 0 : v)", "u > 0 ? u^2 + v : v^2 + u",
          "(u < v) + (u <= v)*2 + (u > v)*4"})
        expectsamebits(text);
}

// A side's value: u and v and the patch's x, y, z and light, bound as more
// variables; a variable it was not given is left to muparser.
TEST(exprprogram, samebitsasmuparserwithmorevariables)
{
    const auto pts = points();
    for (const char *text :
         {"light", "light*0.4 + 0.05*(u + 1)", "x*y - z", "x > 0 ? light : z", "sin(x) + light^2",
          "u*x + v*y + z*light", "z", "-light", "q*u"}) {
        SCOPED_TRACE(text);
        setparser s;
        double x = 0, y = 0, z = 0, light = 0, q = 0;
        s.p.DefineVar("x", &x);
        s.p.DefineVar("y", &y);
        s.p.DefineVar("z", &z);
        s.p.DefineVar("light", &light);
        s.p.DefineVar("q", &q);
        s.p.SetExpr(text);
        s.p.Eval();
        const double *more[4] = {&x, &y, &z, &light};
        std::shared_ptr<const exprprogram> program =
            exprprogram::compile(s.p, &s.u, &s.v, more, 4);
        ASSERT_EQ(program != nullptr, std::string(text) != "q*u");
        if (!program)
            continue;
        for (size_t k = 0; k < pts.size(); ++k) {
            s.u = pts[k].first;
            s.v = pts[k].second;
            x = pts[(k + 1) % pts.size()].first;
            y = pts[(k + 2) % pts.size()].second;
            z = pts[(k + 3) % pts.size()].first;
            light = pts[(k + 5) % pts.size()].second;
            const double values[4] = {x, y, z, light};
            EXPECT_EQ(bitsof((*program)(s.u, s.v, values)), bitsof(s.p.Eval()))
                << "at u = " << s.u << ", v = " << s.v << ", x = " << x << ", light = " << light;
        }
    }
}

// What it does not take is left to muparser: no compiled form (and the
// value muparser gives).
TEST(exprprogram, whatitdoesnottakeisleft)
{
    std::string deep = "u";
    for (int k = 0; k < 32; ++k)
        deep = "u + (" + deep + ")";
    for (const std::string &text : {deep, "u > 0 ? " + deep + " : v"})
        expectsamebits(text, false);
}

// Every expression of every shipped scene, as the reader compiles them.
TEST(exprprogram, everyshippedsceneexpression)
{
    DIR *d = opendir(SOURCE_DIR "/scenes");
    ASSERT_TRUE(d);
    int found = 0;
    const std::regex line(R"(^\s*[xyz]\s*=\s*\"([^\"]*)\")");
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 5 || name.substr(name.size() - 5) != ".toml")
            continue;
        std::ifstream in(std::string(SOURCE_DIR "/scenes/") + name);
        std::string text;
        while (std::getline(in, text)) {
            std::smatch m;
            if (std::regex_search(text, m, line)) {
                SCOPED_TRACE(name);
                expectsamebits(m[1]);
                ++found;
            }
        }
    }
    closedir(d);
    EXPECT_GT(found, 20);
}

}  // namespace
