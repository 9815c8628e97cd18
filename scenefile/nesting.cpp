// The scan: strings and comments are skipped (their brackets and dots are
// text), each key is read part by part, and each array or inline table
// remembers the level it opened at, so a key inside one counts from there.
#include "nesting.h"

#include <vector>

namespace {

struct scanner {
    const std::string &text;
    size_t at = 0;
    int line = 1;
    size_t linestart = 0;

    bool more() const { return at < text.size(); }
    char peek(size_t ahead = 0) const
    {
        return at + ahead < text.size() ? text[at + ahead] : '\0';
    }
    void step()
    {
        if (text[at] == '\n') {
            ++line;
            linestart = at + 1;
        }
        ++at;
    }
    int column() const { return int(at - linestart) + 1; }

    void blanks()
    {
        while (more() && (peek() == ' ' || peek() == '\t'))
            step();
    }

    // A string from its opening quote to past its closing one (or the end
    // of the text): basic, literal, and the multi-line ones of either.
    void string()
    {
        const char quote = peek();
        const bool triple = peek(1) == quote && peek(2) == quote;
        for (int k = 0; k < (triple ? 3 : 1); ++k)
            step();
        while (more()) {
            char c = peek();
            if (c == '\\' && quote == '"') {
                step();
                if (more())
                    step();
                continue;
            }
            if (c == '\n' && !triple)
                return;  // not TOML: the parser says so
            if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
                for (int k = 0; k < (triple ? 3 : 1); ++k)
                    step();
                return;
            }
            step();
        }
    }

    // A key from its first part to the character after its last: the
    // number of its parts.
    int key()
    {
        int parts = 0;
        for (;;) {
            blanks();
            if (peek() == '"' || peek() == '\'') {
                string();
            } else {
                while (more()) {
                    char c = peek();
                    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-'))
                        break;
                    step();
                }
            }
            ++parts;
            blanks();
            if (peek() != '.')
                return parts;
            step();
        }
    }
};

}  // namespace

bool nestingwithin(const std::string &text, int most, int &line, int &column)
{
    scanner s{text};
    struct open {
        char kind;  // '[' an array, '{' an inline table
        int level;  // of what is inside it
    };
    std::vector<open> opened;
    int tablelevel = 0;       // parts of the last table header
    int valuelevel = 0;       // of the value after the last key
    bool keynext = true;      // a key may start here
    bool linehead = true;     // nothing but blanks so far on this line
    auto deeper = [&](int level) {
        if (level <= most)
            return false;
        line = s.line;
        column = s.column();
        return true;
    };
    while (s.more()) {
        char c = s.peek();
        if (c == '\n') {
            s.step();
            linehead = true;
            if (opened.empty())
                keynext = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            s.step();
            continue;
        }
        if (c == '#') {
            while (s.more() && s.peek() != '\n')
                s.step();
            continue;
        }
        const bool head = linehead;
        linehead = false;
        if (c == '[' && head && opened.empty()) {  // a table header
            int line0 = s.line, column0 = s.column();
            s.step();
            if (s.peek() == '[')
                s.step();
            tablelevel = s.key();
            if (tablelevel > most) {
                line = line0;
                column = column0;
                return false;
            }
            keynext = false;
            continue;
        }
        if (keynext && c != '[' && c != '{' && c != ']' && c != '}' && c != ',' && c != '=') {
            int line0 = s.line, column0 = s.column();
            int base = opened.empty() ? tablelevel : opened.back().level;
            valuelevel = base + s.key();
            if (valuelevel > most) {
                line = line0;
                column = column0;
                return false;
            }
            keynext = false;
            continue;
        }
        if (c == '"' || c == '\'') {
            s.string();
            continue;
        }
        if (c == '[' || c == '{') {
            // In an array, each element is a level below it; after a key, the
            // value is at the key's level.
            int level = (!opened.empty() && opened.back().kind == '[' ? opened.back().level
                                                                         : valuelevel) +
                        1;
            if (deeper(level))
                return false;
            opened.push_back({c, level});
            s.step();
            keynext = c == '{';
            continue;
        }
        if (c == ']' || c == '}') {
            if (!opened.empty())
                opened.pop_back();
            s.step();
            continue;
        }
        if (c == ',') {
            keynext = !opened.empty() && opened.back().kind == '{';
            s.step();
            continue;
        }
        s.step();
    }
    return true;
}
