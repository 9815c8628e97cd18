// The scene-file reader: toml++ gives the structure with the place of every
// key and value, muparser compiles the expressions. Every check is made
// here, once, so that what comes out can be drawn.
#include "scenefile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include <muParser.h>

#include <toml++/toml.h>

#include <fcntl.h>
#include <unistd.h>

#include "datagrid.h"
#include "exprprogram.h"
#include "nesting.h"
#include "perthread.h"
#include "printable.h"
#include "surfrender.h"

const char *const colournames[16] = {
    "black",   "blue",      "green",      "cyan",      "red",      "magenta",
    "brown",   "lightgray", "darkgray",   "lightblue", "lightgreen", "lightcyan",
    "lightred", "lightmagenta", "yellow", "white",
};

namespace {

constexpr double pi = 3.141592653589793;
constexpr double euler = 2.718281828459045;
constexpr size_t maxscenebytes = 16 * 1024 * 1024;

using params = std::vector<std::pair<std::string, double>>;

// A parser set up once and lent out again and again. Setting one up (its
// function and operator tables) is a few hundred allocations, and every
// constant defined on it or cleared from it resets its reader, which is a
// few more; evaluating the next expression from its own text leaves nothing
// of the last one. It holds the constants every expression may use and,
// over them, the parameters of its last loan, so that a loan with the same
// parameters (the next scene of a kind, or the next surface of a scene)
// defines nothing. A loan with other parameters starts again from the
// constants. The optimiser is off: it may fold or fuse operations, and a
// value must come out of the operations in the order they are written, bit
// for bit.
struct keptparser {
    mu::Parser p;
    params held;  // defined over the constants, as given to the last loan

    keptparser()
    {
        p.EnableOptimizer(false);
        constants();
    }

    // The constants pi and e, over muparser's own, and known over those.
    // Throws muparser's exception for a name it will not take, and is then
    // left with the constants alone.
    void lend(const params &known)
    {
        if (same(held, known))
            return;
        if (!held.empty()) {
            p.ClearConst();
            constants();
            held.clear();
        }
        try {
            for (const auto &k : known)
                p.DefineConst(k.first, k.second);
        } catch (...) {
            p.ClearConst();
            constants();
            throw;
        }
        held = known;
    }

private:
    // The same names in the same order with the same values, bit for bit
    // (-0 is not 0 to a division).
    static bool same(const params &a, const params &b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (a[k].first != b[k].first ||
                std::memcmp(&a[k].second, &b[k].second, sizeof(double)) != 0)
                return false;
        return true;
    }

    void constants()
    {
        // muparser's own constants, as a parser starts with them.
        static const mu::valmap_type own = mu::Parser().GetConst();
        for (const auto &c : own)
            p.DefineConst(c.first, c.second);
        p.DefineConst("pi", pi);
        p.DefineConst("e", euler);
    }
};

// This thread's parser for numbers of the constants alone.
mu::Parser &bareparser()
{
    struct bare : keptparser {};
    return perthread<bare>::get().p;
}

// This thread's parser for numbers of a scene's parameters, lent to one
// reader at a time (a reader calls nothing that reads another scene).
keptparser &paramsparser()
{
    struct withparams : keptparser {};
    return perthread<withparams>::get();
}

// muparser's complaint in a few words, with the token where it has one.
std::string complaint(const mu::Parser::exception_type &e)
{
    const std::string &token = e.GetToken();
    switch (e.GetCode()) {
    case mu::ecUNASSIGNABLE_TOKEN:
        return "unknown name \"" + token + "\"";
    case mu::ecEMPTY_EXPRESSION:
        return "the expression is empty";
    default:
        break;
    }
    std::string msg = e.GetMsg();
    while (!msg.empty() && (msg.back() == '.' || msg.back() == ' '))
        msg.pop_back();
    return msg;
}

// The names an expression of p may use, as the file writes them: vars (u
// and v, or a graph's x and y), pi and e, then the parameters.
std::string knownnames(const mu::Parser &p, const std::vector<std::string> &vars)
{
    std::string list;
    auto add = [&list](const std::string &n) { list += (list.empty() ? "" : ", ") + n; };
    for (const std::string &v : vars)
        add(v);
    add("pi");
    add("e");
    for (const auto &c : p.GetConst())
        if (!c.first.empty() && c.first[0] != '_' && c.first != "pi" && c.first != "e")
            add(c.first);
    return list;
}

// Compiles text in p and evaluates it once: the parse happens at the first
// evaluation. Returns "" or what is wrong, with the offset into the text; an
// unknown name comes with the names that are known (vars, as the file
// writes them, then the constants), unless hint is false.
std::string compile(mu::Parser &p, const std::string &text, int &offset,
                    const std::vector<std::string> &vars = {}, bool hint = true)
{
    offset = 0;
    try {
        p.SetExpr(text);
        int results = 0;
        p.Eval(results);
        if (results != 1)
            return "one expression is wanted, not " + std::to_string(results);
        return "";
    } catch (const mu::Parser::exception_type &e) {
        offset = e.GetPos() < 0 ? 0 : e.GetPos();
        std::string wrong = complaint(e);
        if (hint && e.GetCode() == mu::ecUNASSIGNABLE_TOKEN)
            wrong += " (known: " + knownnames(p, vars) + ")";
        return wrong;
    }
}

// A graph's z in x and y, written in the u and v of the parsers: each name x
// becomes u and each y v, letter for letter, so that places in the text stay
// where they were. The offset of a u or v of its own, which a graph does not
// have, or -1.
int graphtext(std::string &text)
{
    auto word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    for (size_t at = 0; at < text.size();) {
        if (!word(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && word(text[end]))
            ++end;
        // Whole words only: "exp", "xy" and "1e5" stay as they are.
        if (end - at == 1) {
            char &c = text[at];
            if (c == 'u' || c == 'v')
                return int(at);
            if (c == 'x')
                c = 'u';
            else if (c == 'y')
                c = 'v';
        }
        at = end;
    }
    return -1;
}

// text as a number in value, by p (the constants, and maybe parameters, no u
// or v); "" or what is wrong.
std::string valuein(mu::Parser &p, const std::string &text, const std::string &what,
                    double &value);

// What a message quotes from the file, with its control characters (and
// whatever else would steer a terminal) written out, so that the message
// stays one line a terminal shows as it is.
std::string oneline(const std::string &text) { return printable(text); }

// text without a "deg" at its end (and the blanks before it), or "".
std::string indegrees(const std::string &text)
{
    size_t end = text.size();
    while (end && text[end - 1] == ' ')
        --end;
    if (end < 3 || text.compare(end - 3, 3, "deg") != 0)
        return "";
    end -= 3;
    while (end && text[end - 1] == ' ')
        --end;
    return text.substr(0, end);
}

struct surfacetexts;
struct surfaceexprs;

// Parsers go back to the thread that lets them go, for its next surface.
struct giveback {
    void operator()(surfaceexprs *e) const;
};
using exprsptr = std::unique_ptr<surfaceexprs, giveback>;


class reader {
public:
    reader(const std::string &path, const std::vector<std::pair<std::string, std::string>> &sets,
           const params &values = {})
        : path(path), sets(sets), values(values)
    {
    }
    reader(const reader &) = delete;
    reader &operator=(const reader &) = delete;

    // The scene in out, or false with the one line in error. A text that is
    // not TOML is told from the TOML parser's exception without a second
    // one of ours: most texts a fuzzer or a careless hand makes are such,
    // and under AddressSanitizer an exception costs as much as the rest of
    // reading the text.
    bool read(const std::string &text, loadedscene &out, std::string &error);

private:
    const std::string &path;
    const std::vector<std::pair<std::string, std::string>> &sets;
    const params values;  // given after sets, bit for bit
    params known;
    loadedscene readtable(const toml::table &top);
    keptparser *withparams = nullptr;  // lent known, for numbers after [params]
    bool full = false;  // colours = "full": #rrggbb colours and named maps
    std::shared_ptr<const params> sharedknown;  // known, for the surfaces' other threads
    long long patches = 0;

    // "FILE:LINE:COL: what", as one line.
    std::string placed(long line, long column, const std::string &what) const
    {
        return path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
               oneline(what);
    }
    std::string placed(const toml::source_region &at, const std::string &what) const
    {
        return placed(long(at.begin.line), long(at.begin.column), what);
    }
    [[noreturn]] void fail(const toml::source_region &at, const std::string &what) const
    {
        throw sceneerror(placed(at, what));
    }
    [[noreturn]] void fail(const toml::node &at, const std::string &what) const
    {
        fail(at.source(), what);
    }

    // Every key of t is one of allowed (where names t in the message).
    void onlykeys(const toml::table &t, std::initializer_list<std::string_view> allowed,
                  const std::string &where) const;
    const toml::table &tableat(const toml::node &n, const std::string &what) const;
    double number(const toml::node &n, const std::string &what) const;
    double angle(const toml::node &n, const std::string &what, bool &degrees) const;
    long long whole(const toml::node &n, const std::string &what, long long lo,
                    long long hi) const;
    int colour(const toml::node &n, const std::string &what, bool none, bool &outlined) const;
    void readparams(const toml::table &t);
    void readview(const toml::table &t, loadedscene &out) const;
    void readanimate(const toml::table &t, loadedscene &out) const;
    surfrender::style readstyle(const toml::node *n, const surfrender::style &base,
                                const std::string &what, std::string &expr,
                                const toml::node *&exprat) const;
    void readlight(const toml::table &t, surfrender::light &l) const;
    void range(const toml::node &n, const std::string &what, double &lo, double &hi) const;
    void readsurface(const toml::table &t, size_t k, surfrender::surface &s);
    void readdata(const toml::table &t, const std::string &which, surfrender::surface &s);
    // The sides' styles, their values checked with check's parsers; true
    // when a side has a value that evaluates by muparser.
    bool readstyles(const toml::table &t, const std::string &which, surfrender::surface &s,
                    surfaceexprs &check, const std::shared_ptr<surfacetexts> &texts) const;
    std::shared_ptr<surfacetexts> newtexts();
    // Parsers set for the scene's parameters, to check a surface's
    // expressions with.
    exprsptr checkers() const;
    void countpatches(const toml::node &blame, const surfrender::surface &s);
};

void reader::onlykeys(const toml::table &t, std::initializer_list<std::string_view> allowed,
                      const std::string &where) const
{
    for (auto &&entry : t) {
        const std::string_view name = entry.first.str();
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            std::set<std::string> sorted;
            for (std::string_view a : allowed)
                sorted.emplace(a);
            std::string list;
            for (const std::string &a : sorted)
                list += (list.empty() ? "" : ", ") + a;
            fail(entry.first.source(), "unknown key \"" + std::string(name) + "\"" +
                                           (where.empty() ? "" : " in " + where) + " (known: " +
                                           list + ")");
        }
    }
}

const toml::table &reader::tableat(const toml::node &n, const std::string &what) const
{
    if (!n.is_table())
        fail(n, what + " must be a table");
    return *n.as_table();
}

double reader::number(const toml::node &n, const std::string &what) const
{
    double value;
    if (n.is_integer() || n.is_floating_point()) {
        value = n.value<double>().value_or(NAN);
    } else if (n.is_string()) {
        // Parameters count from [params] on; they themselves are written
        // with the constants alone.
        std::string wrong = valuein(withparams ? withparams->p : bareparser(),
                                    n.value<std::string>().value_or(""), what, value);
        if (!wrong.empty())
            fail(n, wrong);
    } else {
        fail(n, what + " must be a number or an expression of constants and parameters");
    }
    if (!std::isfinite(value))
        fail(n, what + " must be finite");
    return value;
}

// A number, or a string of one in degrees ("30deg", "-pi/6 deg"); degrees
// set when it is in degrees.
double reader::angle(const toml::node &n, const std::string &what, bool &degrees) const
{
    const std::string text = n.is_string() ? n.value<std::string>().value_or("") : "";
    const std::string number = indegrees(text);
    if (number.empty())
        return this->number(n, what);
    double value;
    std::string wrong = valuein(withparams ? withparams->p : bareparser(), number, what, value);
    if (!wrong.empty())
        fail(n, wrong);
    value = fromdegrees(value);
    if (!std::isfinite(value))
        fail(n, what + " must be finite");
    degrees = true;
    return value;
}

long long reader::whole(const toml::node &n, const std::string &what, long long lo,
                        long long hi) const
{
    if (!n.is_integer())
        fail(n, what + " must be a whole number");
    long long value = n.value<long long>().value_or(0);
    if (value < lo || value > hi)
        fail(n, what + " must be " + std::to_string(lo) + " to " + std::to_string(hi) +
                    ", not " + std::to_string(value));
    return value;
}

int reader::colour(const toml::node &n, const std::string &what, bool none,
                   bool &outlined) const
{
    outlined = true;
    if (n.is_integer())
        return int(whole(n, what, 0, 15));
    if (n.is_string()) {
        std::string name = n.value<std::string>().value_or("");
        if (none && name == "none") {
            outlined = false;
            return 0;
        }
        int c = colourvalue(name);
        if (c >= 0)
            return c;
        if (!name.empty() && name[0] == '#') {
            bool hex = name.size() == 7;
            for (size_t k = 1; k < name.size(); ++k)
                hex = hex && std::isxdigit(static_cast<unsigned char>(name[k]));
            if (!hex)
                fail(n, what + ": \"" + name + "\" is not a colour #rrggbb of six hex digits");
            if (!full)
                fail(n, what + ": a colour #rrggbb needs colours = \"full\"");
            long v = std::strtol(name.c_str() + 1, nullptr, 16);
            return surfrender::rgb(int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255));
        }
        fail(n, what + ": no colour \"" + name + "\" (0 to 15, or black, blue, ..., white" +
                    (none ? ", or none" : "") + (full ? ", or #rrggbb" : "") + ")");
    }
    fail(n, what + " must be a colour: 0 to 15 or a name");
}

void reader::readparams(const toml::table &t)
{
    for (auto &&entry : t) {
        const std::string name(entry.first.str());
        if (bareparser().GetFunDef().count(name))
            fail(entry.first.source(), "parameter \"" + name + "\": the name of a function");
        bool ident = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
        for (char c : name)
            ident = ident && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
        if (!ident || name == "u" || name == "v" || name == "pi" || name == "e")
            fail(entry.first.source(),
                 "parameter \"" + name + "\": a name of letters, digits and _, not u, v, pi or e");
        if (name.size() > size_t(mu::MaxLenIdentifier))  // muparser names no culprit
            fail(entry.first.source(), "parameter \"" + name + "\": a name of at most " +
                                           std::to_string(mu::MaxLenIdentifier) + " characters");
        double value = number(entry.second, "parameter " + name);
        known.emplace_back(name, value);
    }
    for (const auto &s : sets) {
        auto at = known.begin();
        while (at != known.end() && at->first != s.first)
            ++at;
        if (at == known.end())
            throw sceneerror(path + ": --set " + s.first + ": the scene has no parameter \"" +
                             s.first + "\" in [params]");
        at->second = constantvalue(s.second, "--set " + s.first);
    }
    for (const auto &s : values) {
        auto at = known.begin();
        while (at != known.end() && at->first != s.first)
            ++at;
        if (at == known.end())
            throw sceneerror(path + ": " + s.first + ": the scene has no parameter \"" +
                             s.first + "\" in [params]");
        at->second = s.second;
    }
    // A parameter muparser will not take.
    try {
        if (!known.empty()) {
            withparams = &paramsparser();
            withparams->lend(known);
        }
    } catch (const mu::Parser::exception_type &e) {
        const std::string token = e.GetToken();
        const toml::node *n = t.get(token);
        if (n)
            fail(*n, "parameter \"" + token + "\": " + complaint(e));
        throw sceneerror(path + ": parameter \"" + token + "\": " + complaint(e));
    }
}

void reader::readview(const toml::table &t, loadedscene &out) const
{
    onlykeys(t, {"azimuth", "elevation", "scale", "size", "centre"}, "[view]");
    surfrender::view &v = out.scene.view;
    if (const toml::node *n = t.get("centre")) {
        const std::string word = n->value<std::string>().value_or("");
        if (n->is_string() && word == "fit") {
            out.fitcentre = true;
        } else if (n->is_string() && word == "origin") {
            out.fitcentre = false;
        } else {
            const toml::array *a = n->as_array();
            if (!a || a->size() != 3)
                fail(*n, "centre must be [x, y, z], \"origin\" or \"fit\"");
            const char *names[3] = {"centre x", "centre y", "centre z"};
            for (int k = 0; k < 3; ++k)
                v.middle[k] = number(*a->get(size_t(k)), names[k]);
            out.fitcentre = false;
        }
    }
    if (const toml::node *n = t.get("azimuth"))
        v.azimuth = angle(*n, "azimuth", out.degrees);
    if (const toml::node *n = t.get("elevation"))
        v.elevation = angle(*n, "elevation", out.degrees);
    if (const toml::node *n = t.get("scale")) {
        if (n->is_string() && n->value<std::string>().value_or("") == "fit") {
            out.fitscale = true;
        } else {
            v.scale = number(*n, "scale");
            if (!(v.scale > 0))
                fail(*n, "scale must be above 0 (pixels per world unit), or \"fit\"");
            out.fitscale = false;
        }
    }
    if (const toml::node *n = t.get("size")) {
        const toml::array *a = n->as_array();
        if (!a || a->size() != 2)
            fail(*n, "size must be [width, height]");
        v.width = int(whole(*a->get(0), "width", 1, surfrender::maxsize));
        v.height = int(whole(*a->get(1), "height", 1, surfrender::maxsize));
    }
}

void reader::readanimate(const toml::table &t, loadedscene &out) const
{
    onlykeys(t, {"frames", "fps", "turntable", "sweep"}, "[animate]");
    surfrender::animation &a = out.animation;
    out.animated = true;
    a.frames = 0;  // not given: the command line must say
    if (const toml::node *n = t.get("frames"))
        a.frames = int(whole(*n, "frames", 1, surfrender::maxframes));
    if (const toml::node *n = t.get("fps")) {
        a.fps = number(*n, "fps");
        if (!(a.fps > 0 && a.fps <= 100))
            fail(*n, "fps must be above 0 and at most 100 (frames a second)");
    }
    if (const toml::node *n = t.get("turntable")) {
        if (!n->is_boolean())
            fail(*n, "turntable must be true or false");
        a.turntable = n->value<bool>().value_or(false);
    }
    if (const toml::node *n = t.get("sweep")) {
        for (auto &&entry : tableat(*n, "sweep")) {
            const std::string name(entry.first.str());
            bool param = false;
            for (const auto &k : known)
                param = param || k.first == name;
            if (!param && name != "azimuth" && name != "elevation" && name != "scale")
                fail(entry.first.source(), "sweep of \"" + name +
                                               "\": neither azimuth, elevation, scale nor a "
                                               "parameter of [params]");
            if (name == "azimuth" && a.turntable)
                fail(entry.first.source(),
                     "sweep of azimuth: a turntable turns the azimuth itself");
            const toml::array *ends = entry.second.as_array();
            if (!ends || ends->size() != 2)
                fail(entry.second, "sweep of " + name + " must be [from, to]");
            surfrender::sweep w;
            w.name = name;
            w.from = number(*ends->get(0), "sweep of " + name + " from");
            w.to = number(*ends->get(1), "sweep of " + name + " to");
            a.sweeps.push_back(w);
        }
    }
}

surfrender::style reader::readstyle(const toml::node *n, const surfrender::style &base,
                                    const std::string &what, std::string &expr,
                                    const toml::node *&exprat) const
{
    surfrender::style s = base;
    if (!n)
        return s;
    const toml::table &t = tableat(*n, what);
    onlykeys(t, {"outline", "ink", "paper", "pattern", "shade", "ramp", "range", "lit", "specular",
                 "shininess"},
             what);
    if (const toml::node *c = t.get("shade")) {
        if (!c->is_string())
            fail(*c, what + " shade must be \"flat\", \"light\" or an expression in u, v, x, "
                            "y, z and light, as a string");
        const std::string word = c->value<std::string>().value_or("");
        expr.clear();
        exprat = nullptr;
        if (word == "flat") {
            s.shade = surfrender::shading::flat;
        } else if (word == "light") {
            s.shade = surfrender::shading::light;
        } else {
            s.shade = surfrender::shading::value;  // compiled with the surface's expressions
            expr = word;
            exprat = c;
        }
    }
    if (const toml::node *r = t.get("ramp")) {
        const toml::array *a = r->as_array();
        const size_t most = full ? 256 : 16;
        if (r->is_string()) {
            const std::string name = r->value<std::string>().value_or("");
            if (!surfrender::iscolourmap(name))
                fail(*r, what + " ramp: no colour map \"" + name +
                             "\" (viridis, magma, cividis, greys, coolwarm, each also with _r)");
            if (!full)
                fail(*r, what + " ramp: a named colour map needs colours = \"full\" (or a list of "
                                "2 to 16 colours)");
            s.map = name;
            s.ramp.clear();
        } else if (!a || a->size() < 2 || a->size() > most) {
            fail(*r, what + " ramp must be a list of 2 to " + std::to_string(most) + " colours" +
                         (full ? " or the name of a colour map" : ""));
        } else {
            s.map.clear();
        }
        s.ramp.clear();
        bool outlined;
        for (size_t k = 0; a && k < a->size(); ++k)
            s.ramp.push_back(colour(*a->get(k), what + " ramp", false, outlined));
    }
    if (const toml::node *r = t.get("range")) {
        const toml::array *a = r->as_array();
        if (!a || a->size() != 2)
            fail(*r, what + " range must be [lo, hi]");
        s.lo = number(*a->get(0), what + " range lo");
        s.hi = number(*a->get(1), what + " range hi");
        if (s.lo == s.hi)
            fail(*r, what + " range: lo equals hi, so no value would tell from another");
        if (s.lo > s.hi)
            fail(*r, what + " range: lo is above hi");
        s.ranged = true;
    }
    if (const toml::node *c = t.get("lit")) {
        if (!c->is_boolean())
            fail(*c, what + " lit must be true or false");
        s.lit = c->value<bool>().value_or(false);
    }
    if (const toml::node *c = t.get("specular")) {
        s.specular = number(*c, what + " specular");
        if (!(s.specular >= 0))
            fail(*c, what + " specular must be 0 or more");
    }
    if (const toml::node *c = t.get("shininess")) {
        s.shininess = number(*c, what + " shininess");
        if (!(s.shininess > 0))
            fail(*c, what + " shininess must be above 0");
    }
    bool outlined;
    if (const toml::node *c = t.get("outline")) {
        s.outline = colour(*c, what + " outline", true, outlined);
        s.outlined = outlined;
    }
    if (const toml::node *c = t.get("ink"))
        s.ink = colour(*c, what + " ink", false, outlined);
    if (const toml::node *c = t.get("paper"))
        s.paper = colour(*c, what + " paper", false, outlined);
    if (const toml::node *c = t.get("pattern"))
        s.pattern = int(whole(*c, what + " pattern", 0, 255));
    return s;
}

void reader::range(const toml::node &n, const std::string &what, double &lo, double &hi) const
{
    const toml::array *a = n.as_array();
    if (!a || a->size() != 2)
        fail(n, what + " must be [min, max]");
    lo = number(*a->get(0), what + " min");
    hi = number(*a->get(1), what + " max");
    if (lo > hi)
        fail(n, what + ": min " + std::to_string(lo) + " is above max " + std::to_string(hi));
    if (lo == hi)
        fail(n, what + ": the range is empty (min equals max)");
}

// One surface's three expressions as read: what every thread that
// evaluates them compiles for itself. muparser's parsers keep their stack
// inside, so one parser must never evaluate on two threads at once. A
// surface holds its texts and no parser: five parsers are some 35 KB, and a
// scene of thousands of surfaces kept them all for as long as it lived.
// The parsers live in each thread's few most recent (onthisthread), the
// reading thread's included.
struct surfacetexts {
    uint64_t id;          // no two surfaces read in this process share it
    std::string text[3];  // x, y, z
    std::string shade[2];  // the front's and the back's value, where they have one
    std::shared_ptr<const params> known;  // the scene's, shared by its surfaces
};

// The three compiled for one thread, and the sides' values. They share u
// and v: a call sets both and evaluates its own. They are bound to their
// variables once, when made; the values also see the patch's centre x, y,
// z and its brightness light, which hide parameters of those names.
struct surfaceexprs {
    double u = 0, v = 0, x = 0, y = 0, z = 0, light = 0;
    keptparser p[3];
    keptparser shade[2];

    surfaceexprs()
    {
        for (keptparser &k : p) {
            k.p.DefineVar("u", &u);
            k.p.DefineVar("v", &v);
        }
        for (keptparser &k : shade) {
            k.p.DefineVar("u", &u);
            k.p.DefineVar("v", &v);
            k.p.DefineVar("x", &x);
            k.p.DefineVar("y", &y);
            k.p.DefineVar("z", &z);
            k.p.DefineVar("light", &light);
        }
    }
};

// The names a side's value sees as the patch's own.
bool patchname(const std::string &name)
{
    return name == "x" || name == "y" || name == "z" || name == "light";
}

// The parsers this thread has let go, to be set for the next surface: a
// scene read after another, or one walked after another, makes none. It
// keeps as many as a scene of 64 surfaces needs at once (about 20 KB each);
// a larger scene makes the rest for itself.
struct sparepool {
    static constexpr size_t most = 64;
    std::vector<std::unique_ptr<surfaceexprs>> spare;
    sparepool() { spare.reserve(most); }
};

sparepool &thispool() { return perthread<sparepool>::get(); }

void giveback::operator()(surfaceexprs *e) const
{
    std::unique_ptr<surfaceexprs> owned(e);
    if (perthread<sparepool>::ended())  // the thread is ending: deleted
        return;
    sparepool &pool = thispool();
    if (pool.spare.size() < sparepool::most)
        pool.spare.push_back(std::move(owned));
}

// Three parsers with the constants and known, bound to their u and v, for
// this thread.
exprsptr parsersfor(const params &known)
{
    exprsptr e;
    sparepool &pool = thispool();
    if (pool.spare.empty()) {
        e.reset(new surfaceexprs);
    } else {
        e.reset(pool.spare.back().release());
        pool.spare.pop_back();
    }
    for (keptparser &k : e->p)
        k.lend(known);
    params visible;
    for (const auto &k : known)
        if (!patchname(k.first))
            visible.push_back(k);
    for (keptparser &k : e->shade)
        k.lend(visible);
    return e;
}

std::atomic<uint64_t> nextid{1};

exprsptr instantiate(const surfacetexts &t)
{
    exprsptr e = parsersfor(*t.known);
    for (int c = 0; c < 3; ++c)
        e->p[c].p.SetExpr(t.text[c]);
    for (int side = 0; side < 2; ++side)
        if (!t.shade[side].empty())
            e->shade[side].p.SetExpr(t.shade[side]);
    return e;
}

// This thread's parsers for t. A thread keeps the last few surfaces it
// evaluated compiled, the latest first, so walking one surface, or going
// back and forth between a scene's surfaces, compiles each only once.
struct compiled : std::vector<std::pair<uint64_t, exprsptr>> {
    static constexpr size_t kept = 16;

    // e, compiled for the surface id, as the latest; the oldest goes when
    // there are more than kept.
    void add(uint64_t id, exprsptr e)
    {
        if (size() == kept)
            pop_back();
        emplace_back(id, std::move(e));
        std::rotate(begin(), end() - 1, end());
    }
};

surfaceexprs &onthisthread(const surfacetexts &t)
{
    compiled &mine = perthread<compiled>::get();
    if (!mine.empty() && mine.front().first == t.id)
        return *mine.front().second;
    size_t at = 0;
    while (at < mine.size() && mine[at].first != t.id)
        ++at;
    if (at == mine.size()) {
        mine.add(t.id, instantiate(t));
        return *mine.front().second;
    }
    std::rotate(mine.begin(), mine.begin() + long(at), mine.begin() + long(at) + 1);
    return *mine.front().second;
}

// The parsers that checked t's expressions, kept on the reading thread as
// the ones it would compile for t first (a scene read and drawn on one
// thread compiles nothing twice).
void keepchecked(const surfacetexts &t, exprsptr check)
{
    perthread<compiled>::get().add(t.id, std::move(check));
}

surfrender::coordfn coordinate(const std::shared_ptr<const surfacetexts> &t, int c)
{
    return [t, c](double u, double v) {
        surfaceexprs &e = onthisthread(*t);
        e.u = u;
        e.v = v;
        return e.p[c].p.Eval();
    };
}

// The value of a side at a patch, by this thread's parser for it.
std::function<double(const surfrender::shadepoint &)>
sidevalue(const std::shared_ptr<const surfacetexts> &t, int side)
{
    return [t, side](const surfrender::shadepoint &at) {
        surfaceexprs &e = onthisthread(*t);
        e.u = at.u;
        e.v = at.v;
        e.x = at.x;
        e.y = at.y;
        e.z = at.z;
        e.light = at.light;
        return e.shade[side].p.Eval();
    };
}

void reader::readsurface(const toml::table &t, size_t k, surfrender::surface &s)
{
    const std::string which = "surface " + std::to_string(k + 1);
    if (t.get("data")) {
        readdata(t, which, s);
        return;
    }
    onlykeys(t, {"x", "y", "z", "u", "v", "grid", "front", "back", "data"}, which);
    // A graph z = f(x, y): ranges for x and y, no u or v.
    const bool graph = t.get("x") && t.get("x")->is_array() && t.get("y") &&
                       t.get("y")->is_array() && !t.get("u") && !t.get("v");
    for (const char *need : {"x", "y", "z", "u", "v"})
        if (!t.get(need) && !(graph && (*need == 'u' || *need == 'v')))
            fail(t, which + " has no " + need +
                        (*need == 'u' || *need == 'v'
                             ? " (or, for a graph z = f(x, y), give x and y as ranges)"
                             : ""));
    range(*t.get(graph ? "x" : "u"), which + (graph ? " x" : " u"), s.umin, s.umax);
    range(*t.get(graph ? "y" : "v"), which + (graph ? " y" : " v"), s.vmin, s.vmax);
    if (graph)
        for (const auto &k : known)
            if (k.first == "x" || k.first == "y")
                fail(*t.get("z"), which + ": the parameter \"" + k.first +
                                      "\" has the name of the graph's " + k.first);

    if (const toml::node *g = t.get("grid")) {
        if (const toml::array *a = g->as_array()) {
            if (a->size() != 2)
                fail(*g, which + " grid must be a number or [nu, nv]");
            s.nu = int(whole(*a->get(0), which + " grid", 1, surfrender::maxgrid));
            s.nv = int(whole(*a->get(1), which + " grid", 1, surfrender::maxgrid));
        } else {
            s.nu = s.nv = int(whole(*g, which + " grid", 1, surfrender::maxgrid));
        }
    }
    const toml::node &blame = t.get("grid") ? *t.get("grid") : *t.get(graph ? "x" : "u");
    if (!validgrid(s.umin, s.umax, s.vmin, s.vmax, s.nu, s.nv))
        fail(blame, which + ": the grid's steps are too fine for its ranges");
    countpatches(blame, s);

    std::shared_ptr<surfacetexts> texts = newtexts();
    exprsptr checking = checkers();
    surfaceexprs &check = *checking;
    const char *names[3] = {"x", "y", "z"};
    const std::vector<std::string> vars =
        graph ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{"u", "v"};
    for (int c = 0; c < 3; ++c) {
        std::string &text = texts->text[c];
        const toml::node &n = *t.get(names[c]);
        std::string what = which + " " + names[c];
        if (graph && c < 2)
            text = c == 0 ? "u" : "v";  // the graph's x and y are its parameters
        else if (n.is_string())
            text = n.value<std::string>().value_or("");
        else if (n.is_integer() || n.is_floating_point()) {
            char digits[32];  // a constant coordinate, written so it reads back the same
            std::snprintf(digits, sizeof digits, "%.17g", n.value<double>().value_or(0));
            text = digits;
        } else
            fail(n, what + " must be an expression of u and v, as a string");
        mu::Parser &p = check.p[c].p;
        check.u = s.umin;
        check.v = s.vmin;
        int offset;
        std::string wrong;
        if (graph && c == 2) {
            offset = graphtext(text);
            if (offset >= 0)
                wrong = std::string("a graph's z is written in x and y, not \"") +
                        text[size_t(offset)] + "\"";
        }
        if (wrong.empty())
            wrong = compile(p, text, offset, vars);
        if (!wrong.empty()) {
            toml::source_region at = n.source();
            at.begin.column = toml::source_index(at.begin.column + (n.is_string() ? 1 : 0) + offset);
            fail(at, what + ": " + wrong);
        }
    }
    // Our own compiled form where it takes the expression (every shipped
    // scene's): the same bits as muparser's, with no parser per thread.
    surfrender::coordfn *coords[3] = {&s.x, &s.y, &s.z};
    bool parsed = false;  // a coordinate evaluates by muparser
    for (int c = 0; c < 3; ++c) {
        std::shared_ptr<const exprprogram> program =
            exprprogram::compile(check.p[c].p, &check.u, &check.v);
        if (program) {
            *coords[c] = [program](double u, double v) { return (*program)(u, v); };
        } else {
            *coords[c] = coordinate(texts, c);
            parsed = true;
        }
    }
    if (readstyles(t, which, s, check, texts) || parsed)
        keepchecked(*texts, std::move(checking));
}

std::shared_ptr<surfacetexts> reader::newtexts()
{
    auto texts = std::make_shared<surfacetexts>();
    texts->id = nextid++;
    if (!sharedknown)
        sharedknown = std::make_shared<const params>(known);
    texts->known = sharedknown;
    return texts;
}

exprsptr reader::checkers() const { return parsersfor(known); }

void reader::countpatches(const toml::node &blame, const surfrender::surface &s)
{
    patches += (long long)s.nu * s.nv;
    if (patches > INT32_MAX)
        fail(blame, "the scene's grids come to " + std::to_string(patches) +
                        " patches, more than the 2147483647 a picture can hold");
}

bool reader::readstyles(const toml::table &t, const std::string &which, surfrender::surface &s,
                        surfaceexprs &check, const std::shared_ptr<surfacetexts> &texts) const
{
    bool parsed = false;
    surfrender::style front;  // black outline, solid white
    std::string expr[2];
    const toml::node *exprat[2] = {nullptr, nullptr};
    s.front = readstyle(t.get("front"), front, which + " front", expr[0], exprat[0]);
    surfrender::style back = s.front;  // the front's colours, half dithered, its shade
    back.pattern = 85;
    expr[1] = expr[0];
    exprat[1] = exprat[0];
    s.back = readstyle(t.get("back"), back, which + " back", expr[1], exprat[1]);
    surfrender::style *sides[2] = {&s.front, &s.back};
    for (int side = 0; side < 2; ++side) {
        if (!exprat[side])
            continue;
        const toml::node &n = *exprat[side];
        const std::string what = which + (side ? " back" : " front") + " shade";
        for (const auto &k : known)
            if (patchname(k.first))
                fail(n, what + ": the parameter \"" + k.first + "\" would be hidden by the "
                              "patch's own " + k.first + "; rename it");
        texts->shade[side] = expr[side];
        check.x = check.y = check.z = 0;
        check.light = 1;
        int offset;
        // Its message says the names a shade may use itself.
        std::string wrong = compile(check.shade[side].p, expr[side], offset, {}, false);
        if (!wrong.empty()) {
            toml::source_region at = n.source();
            at.begin.column = toml::source_index(at.begin.column + 1 + offset);
            fail(at, what + ": " + wrong +
                         " (flat, light, or an expression in u, v, x, y, z and light)");
        }
        // Our own compiled form where it takes the value, as for the
        // coordinates: no parser per thread, none compiled again per pass.
        const double *patch[4] = {&check.x, &check.y, &check.z, &check.light};
        std::shared_ptr<const exprprogram> program =
            exprprogram::compile(check.shade[side].p, &check.u, &check.v, patch, 4);
        if (program) {
            sides[side]->value = [program](const surfrender::shadepoint &at) {
                const double values[4] = {at.x, at.y, at.z, at.light};
                return (*program)(at.u, at.v, values);
            };
        } else {
            sides[side]->value = sidevalue(texts, side);
            parsed = true;
        }
    }
    return parsed;
}

void reader::readlight(const toml::table &t, surfrender::light &l) const
{
    onlykeys(t, {"direction", "ambient"}, "[light]");
    if (const toml::node *n = t.get("direction")) {
        const toml::array *a = n->as_array();
        if (!a || a->size() != 3)
            fail(*n, "light direction must be [right, up, toward the viewer]");
        l.x = number(*a->get(0), "light direction");
        l.y = number(*a->get(1), "light direction");
        l.z = number(*a->get(2), "light direction");
        if (l.x == 0 && l.y == 0 && l.z == 0)
            fail(*n, "light direction: [0, 0, 0] points nowhere");
    }
    if (const toml::node *n = t.get("ambient")) {
        l.ambient = number(*n, "light ambient");
        if (!(l.ambient >= 0 && l.ambient <= 1))
            fail(*n, "light ambient must be 0 to 1");
    }
}

// A surface of data: heights over x and y, or the points of a grid, from a
// CSV file named relative to the scene file's folder.
void reader::readdata(const toml::table &t, const std::string &which, surfrender::surface &s)
{
    const toml::node &d = *t.get("data");
    const toml::node *columns = t.get("columns");
    if (columns)
        onlykeys(t, {"data", "columns", "front", "back"}, which + " (points from columns)");
    else
        onlykeys(t, {"data", "columns", "x", "y", "front", "back"}, which + " (heights)");
    if (!d.is_string() || d.value<std::string>().value_or("").empty())
        fail(d, which + " data must be the name of a CSV file");
    std::string file = d.value<std::string>().value_or("");
    size_t slash = path.rfind('/');
    if (file[0] != '/' && slash != std::string::npos)
        file = path.substr(0, slash + 1) + file;
    gridpoints g;
    if (columns) {
        const toml::array *a = columns->as_array();
        if (!a || a->size() != 3 || !a->is_homogeneous(toml::node_type::string))
            fail(*columns, which + " columns must name three columns: [\"x\", \"y\", \"z\"]");
        std::string names[3];
        for (size_t c = 0; c < 3; ++c)
            names[c] = a->get(c)->value<std::string>().value_or("");
        g = csvpoints(file, names);
    } else {
        if (!t.get("x") || !t.get("y"))
            fail(d, which + ": heights from data need x = [min, max] and y = [min, max], or "
                            "columns = [\"x\", \"y\", \"z\"] for points");
        double xlo, xhi, ylo, yhi;
        range(*t.get("x"), which + " x", xlo, xhi);
        range(*t.get("y"), which + " y", ylo, yhi);
        g = csvheights(file, xlo, xhi, ylo, yhi);
    }
    setgridpoints(s, std::make_shared<const gridpoints>(std::move(g)));
    countpatches(d, s);
    // Parsers for the sides' values alone: the coordinates are the grid's.
    std::shared_ptr<surfacetexts> texts = newtexts();
    for (std::string &text : texts->text)
        text = "0";
    exprsptr checking = checkers();
    if (readstyles(t, which, s, *checking, texts))
        keepchecked(*texts, std::move(checking));
}

bool reader::read(const std::string &text, loadedscene &out, std::string &error)
{
    error.clear();
    toml::table top;
    int line, column;
    if (!nestingwithin(text, maxnesting, line, column)) {
        error = placed(line, column,
                       "nested deeper than " + std::to_string(maxnesting) +
                           " levels (keys, tables and arrays within each other): not a scene");
        return false;
    }
    try {
        top = toml::parse(text, path);
    } catch (const toml::parse_error &e) {
        error = placed(e.source(), std::string(e.description()));
        return false;
    }
    try {
        out = readtable(top);
    } catch (const sceneerror &e) {
        error = e.what();
        return false;
    }
    return true;
}

loadedscene reader::readtable(const toml::table &top)
{
    onlykeys(top,
             {"background", "hidden", "view", "params", "surface", "axes", "light", "colourbar",
              "colours", "clip", "animate"},
             "");
    loadedscene out;
    out.scene.view.scale = 20;  // replaced by the fit unless the file gives one
    const toml::table none;
    const toml::node *given = top.get("params");
    readparams(given ? tableat(*given, "[params]") : none);  // a reference: copies lose places
    out.params = known;
    if (const toml::node *n = top.get("colours")) {
        const std::string word = n->is_string() ? n->value<std::string>().value_or("")
                                 : n->is_integer() ? std::to_string(n->value<long long>().value_or(0))
                                                   : "";
        if (word == "full")
            full = true;
        else if (word != "16")
            fail(*n, "colours must be 16 or \"full\"");
        out.scene.colours = full ? surfrender::colours::full : surfrender::colours::sixteen;
    }
    if (const toml::node *n = top.get("background")) {
        // "none": vector pictures have no background (the 16-colour PNG's is
        // black); a full-colour picture is transparent there (RGBA).
        bool shown;
        out.scene.background = colour(*n, "background", true, shown);
        out.scene.transparent = !shown;
    }
    if (const toml::node *n = top.get("hidden")) {
        if (!n->is_string() || !hiddenvalue(n->value<std::string>().value_or(""),
                                            out.scene.hidden))
            fail(*n, std::string("hidden must be ") + hiddenwords);
    }
    if (const toml::node *n = top.get("view"))
        readview(tableat(*n, "[view]"), out);
    if (const toml::node *n = top.get("light"))
        readlight(tableat(*n, "[light]"), out.scene.light);
    if (const toml::node *n = top.get("colourbar")) {
        if (!n->is_boolean())
            fail(*n, "colourbar must be true or false");
        out.scene.colourbar = n->value<bool>().value_or(false);
    }
    if (const toml::node *n = top.get("animate"))
        readanimate(tableat(*n, "[animate]"), out);

    const toml::node *list = top.get("surface");
    if (!list)
        throw sceneerror(path + ": the scene has no surface: add a [[surface]] with x, y, z, "
                                "u and v");
    if (list->is_table())
        fail(*list, "write [[surface]], with two brackets, for each surface");
    const toml::array *surfaces = list->as_array();
    if (!surfaces || !surfaces->is_array_of_tables() || surfaces->empty())
        fail(*list, "surface must be one or more [[surface]] tables");
    if (surfaces->size() > size_t(INT16_MAX))
        fail(*list, "a scene has at most 32767 surfaces");
    out.scene.surfaces.reserve(surfaces->size());
    for (size_t k = 0; k < surfaces->size(); ++k) {
        out.scene.surfaces.emplace_back();
        readsurface(*surfaces->get(k)->as_table(), k, out.scene.surfaces.back());
    }

    if (const toml::node *n = top.get("clip")) {
        const toml::table &t = tableat(*n, "[clip]");
        onlykeys(t, {"x", "y", "z"}, "[clip]");
        const char *names[3] = {"x", "y", "z"};
        for (int a = 0; a < 3; ++a)
            if (const toml::node *r = t.get(names[a]))
                range(*r, std::string("clip ") + names[a], out.scene.clip.lo[a],
                      out.scene.clip.hi[a]);
    }
    if (const toml::node *n = top.get("axes")) {
        const toml::table &t = tableat(*n, "[axes]");
        onlykeys(t, {"length", "colour", "style", "xlabel", "ylabel", "zlabel"}, "[axes]");
        out.scene.axes.shown = true;
        if (const toml::node *st = t.get("style")) {
            const std::string word = st->value<std::string>().value_or("");
            if (st->is_string() && word == "box")
                out.scene.axes.style = surfrender::axesstyle::box;
            else if (st->is_string() && word == "arrows")
                out.scene.axes.style = surfrender::axesstyle::arrows;
            else if (st->is_string() && word == "under")
                out.scene.axes.style = surfrender::axesstyle::under;
            else
                fail(*st, "axes style must be \"box\", \"arrows\" or \"under\"");
        }
        std::string *labels[3] = {&out.scene.axes.xlabel, &out.scene.axes.ylabel,
                                  &out.scene.axes.zlabel};
        const char *keys[3] = {"xlabel", "ylabel", "zlabel"};
        for (int a = 0; a < 3; ++a)
            if (const toml::node *l = t.get(keys[a])) {
                if (!l->is_string())
                    fail(*l, std::string("axes ") + keys[a] + " must be a string");
                *labels[a] = l->value<std::string>().value_or("");
                if (labels[a]->size() > 40)
                    fail(*l, std::string("axes ") + keys[a] + " has more than 40 characters");
            }
        if (const toml::node *l = t.get("length"))
            out.scene.axes.length = int(whole(*l, "axes length", 1, INT16_MAX));
        bool outlined;
        if (const toml::node *c = t.get("colour"))
            out.scene.axes.colour = colour(*c, "axes colour", false, outlined);
    }
    return out;
}

}  // namespace

const char hiddenwords[] = "\"painter\" or \"exact\"";

bool hiddenvalue(const std::string &text, surfrender::hiddenmode &mode)
{
    if (text == "painter")
        mode = surfrender::hiddenmode::painter;
    else if (text == "exact")
        mode = surfrender::hiddenmode::exact;
    else
        return false;
    return true;
}

double anglevalue(const std::string &text, const std::string &what, bool &degrees)
{
    const std::string number = indegrees(text);
    degrees = !number.empty();
    if (!degrees)
        return constantvalue(text, what);
    return fromdegrees(constantvalue(number, what));
}

namespace {

// The shortest decimal of x that back gives back (read by strtod): with a
// point and no exponent where that is as short as 17 places allow ("30",
// "-0.7", not "3e+01"), else with an exponent; "" when none does.
template <class Back>
std::string decimal(double x, Back back)
{
    char text[48];
    if (x == 0 || (std::fabs(x) >= 1e-5 && std::fabs(x) < 1e16))
        for (int places = 0; places <= 17; ++places) {
            std::snprintf(text, sizeof text, "%.*f", places, x);
            if (back(std::strtod(text, nullptr)))
                return text;
        }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        if (back(std::strtod(text, nullptr)))
            return text;
    }
    return "";
}

}  // namespace

std::string shortest(double x)
{
    std::string text = decimal(x, [x](double y) { return y == x; });
    if (text.empty()) {  // not finite
        char digits[40];
        std::snprintf(digits, sizeof digits, "%.17g", x);
        text = digits;
    }
    return text;
}

std::string angletext(double radians, bool degrees)
{
    if (degrees) {
        std::string text = decimal(radians * 180 / 3.141592653589793,
                                   [radians](double d) { return fromdegrees(d) == radians; });
        if (!text.empty())
            return text + "deg";
    }
    return shortest(radians);
}

double constantvalue(const std::string &text, const std::string &what)
{
    double value;
    std::string wrong = valuein(bareparser(), text, what, value);
    if (!wrong.empty())
        throw sceneerror(wrong);
    return value;
}

namespace {

std::string valuein(mu::Parser &p, const std::string &text, const std::string &what,
                    double &value)
{
    int offset;
    std::string wrong = compile(p, text, offset);
    if (!wrong.empty())
        return what + ": \"" + oneline(text) + "\": " + wrong;
    value = p.Eval();
    if (!std::isfinite(value))
        return what + ": \"" + oneline(text) + "\" is not a finite number";
    return "";
}

}  // namespace

int colourvalue(const std::string &text)
{
    std::string name;
    for (char c : text)
        name += char(std::tolower(static_cast<unsigned char>(c)));
    for (int n = 0; n < 16; ++n) {
        std::string known = colournames[n];
        std::string grey = known;
        size_t at = grey.find("gray");
        if (at != std::string::npos)
            grey.replace(at, 4, "grey");
        if (name == known || name == grey)
            return n;
    }
    if (!name.empty() && name.size() <= 2 && std::isdigit(static_cast<unsigned char>(name[0])) &&
        (name.size() == 1 || std::isdigit(static_cast<unsigned char>(name[1])))) {
        int n = std::stoi(name);
        if (n <= 15)
            return n;
    }
    return -1;
}

loadedscene parsescene(const std::string &text, const std::string &path,
                     const std::vector<std::pair<std::string, std::string>> &sets)
{
    loadedscene out;
    std::string error;
    if (!parsescene(text, path, out, error, sets))
        throw sceneerror(error);
    return out;
}

loadedscene parsescene(const std::string &text, const std::string &path,
                     const std::vector<std::pair<std::string, std::string>> &sets,
                     const std::vector<std::pair<std::string, double>> &values)
{
    loadedscene out;
    std::string error;
    reader r(path, sets, values);
    if (!r.read(text, out, error))
        throw sceneerror(error);
    return out;
}

bool parsescene(const std::string &text, const std::string &path, loadedscene &out,
                std::string &error, const std::vector<std::pair<std::string, std::string>> &sets)
{
    reader r(path, sets);
    if (r.read(text, out, error))
        return true;
    error = oneline(error);  // the file's name and the --set names in it too
    return false;
}

std::string scenename(const std::string &path) { return path == "-" ? "stdin" : path; }

std::string scenetext(const std::string &path)
{
    const bool piped = path == "-";
    const std::string name = scenename(path);
    int fd = piped ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    bool ok = fd >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buf, size_t(n));
        // Scene files are a few kilobytes: a larger one is not a scene.
        if (text.size() > maxscenebytes) {
            if (!piped)
                ::close(fd);
            throw sceneerror(oneline(name) + ": not a scene file: larger than " +
                             std::to_string(maxscenebytes / (1024 * 1024)) + " MiB");
        }
    }
    int err = errno;
    if (fd >= 0 && !piped)
        ::close(fd);
    if (!ok)
        throw sceneerror(oneline(name) + ": cannot read the scene file: " + std::strerror(err));
    return text;
}

loadedscene readscene(const std::string &path,
                    const std::vector<std::pair<std::string, std::string>> &sets)
{
    return parsescene(scenetext(path), scenename(path), sets);
}
