// The one file that compiles the command-line parser (CLI11).
#include "options.h"

#include <cstdio>
#include <sstream>

#include <CLI/CLI.hpp>

#include "printable.h"

namespace {

// Only the pointers are stored, so the strings passed as names, help and valuename must outlive
// the table. The four destinations stay null until the caller sets one.
optionrow row(const char *names, const char *help, const char *valuename, bool required)
{
    optionrow r;
    r.names = names;
    r.help = help;
    r.valuename = valuename;
    r.required = required;
    return r;
}

}  // namespace

// The row keeps the address of into, which must stay valid until parseoptions has run.
void addtext(optiontable &t, const char *names, std::string &into, const char *help,
             const char *valuename, bool required)
{
    t.rows.push_back(row(names, help, valuename, required));
    t.rows.back().text = &into;
}

void addtexts(optiontable &t, const char *names, std::vector<std::string> &into,
              const char *help, const char *valuename, bool required)
{
    t.rows.push_back(row(names, help, valuename, required));
    t.rows.back().texts = &into;
}

// Both bounds are accepted: with lo 1 and hi 8, 1 and 8 pass and 9 is a parse error.
void addwhole(optiontable &t, const char *names, int &into, int lo, int hi, const char *help,
              const char *valuename)
{
    t.rows.push_back(row(names, help, valuename, false));
    t.rows.back().whole = &into;
    t.rows.back().lo = lo;
    t.rows.back().hi = hi;
}

void addflag(optiontable &t, const char *names, bool &into, const char *help)
{
    t.rows.push_back(row(names, help, "", false));
    t.rows.back().flag = &into;
}

// A destination whose option is not given keeps its earlier value, so callers set defaults
// beforehand.
int parseoptions(const optiontable &t, int argc, char **argv, const char *usage)
{
    CLI::App app{t.description, t.name};
    for (const optionrow &r : t.rows) {
        // A flag takes no value, so it skips the type name and range check below.
        if (r.flag) {
            app.add_flag(r.names, *r.flag, r.help);
            continue;
        }
        // The last branch dereferences whole without a test, so each row needs one destination
        // set.
        CLI::Option *o = r.text    ? app.add_option(r.names, *r.text, r.help)
                         : r.texts ? app.add_option(r.names, *r.texts, r.help)
                                   : app.add_option(r.names, *r.whole, r.help);
        if (r.required)
            o->required();
        o->type_name(r.valuename);
        if (r.whole)
            o->check(CLI::Range(r.lo, r.hi));
    }
    if (!t.version.empty())
        app.set_version_flag("--version", t.version);
    if (!t.footer.empty())
        app.footer(t.footer);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 reports help and version requests by throwing too, with exit code 0.
        if (e.get_exit_code() == 0) {  // --help, --version
            // Into standard output's own buffer, whose flush at the end
            // tells whether it got there, and why not.
            std::ostringstream text;
            int status = app.exit(e, text, text);
            std::fputs(text.str().c_str(), stdout);
            return status;
        }
        // The message can quote arguments as typed, hence printable.
        std::fprintf(stderr, "%s: %s\n%s\n", t.name.c_str(), printable(e.what()).c_str(), usage);
        return 2;
    }
    // Distinct from the statuses 0 and 2 returned above.
    return -1;
}
