// Settings given as values (numbers, strings, lists, tables) written as the
// text of a scene file, for the scene reader to load: the Python package's
// Scene and Surface keywords reach the reader this way, so that every check
// and every message about them is the reader's own. Plain C++: the module
// turns Python values into a scenevalue, and nothing here needs Python.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct scenevalue {
    enum class kind { boolean, integer, real, string, list, table };
    kind is = kind::boolean;
    bool truth = false;
    // An integer's decimal digits (a Python integer has no bound, and the
    // reader refuses what does not fit), or a string's UTF-8 bytes.
    std::string text;
    double number = 0;
    std::vector<scenevalue> items;                              // a list's
    std::vector<std::pair<std::string, scenevalue>> entries;    // a table's, in order
};

// Values nest at most this deep (a list in a list is two): the reader
// refuses a deeper text anyway, and a value's writer and its maker recurse.
constexpr int maxvaluedepth = 32;

// The message for a value nested deeper, what naming the setting. Every
// message shows what as printable text, as the scene reader's do.
std::string toodeep(const std::string &what);

// name as a key: bare when it is letters, digits, '_' and '-' (ASCII),
// else quoted. Throws surfrender::error, naming what, when name is not
// UTF-8 (a scene file is).
std::string keytext(const std::string &name, const std::string &what);

// v as a value: true/false; an integer's digits; a real number with the
// fewest digits that read back as the same double (nan, inf, -inf for
// those); a string quoted with every control character escaped; lists and
// tables inline. Throws surfrender::error, naming what (and the keys
// within), for an integer that is not one, text that is not UTF-8, or
// nesting deeper than maxvaluedepth.
std::string valuetext(const scenevalue &v, const std::string &what);

// x as Python writes a float (repr): the shortest digits that read back as
// x, in positional notation from 1e-4 up to below 1e16 (with ".0" when it
// is whole), else as d.ddde+XX.
std::string realtext(double x);
