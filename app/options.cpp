// The one file that compiles the command-line parser (CLI11).
#include "options.h"

#include <sstream>

#include <CLI/CLI.hpp>

namespace {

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

parsedoptions parseoptions(const optiontable &t, int argc, char **argv)
{
    CLI::App app{t.description, t.name};
    for (const optionrow &r : t.rows) {
        if (r.flag) {
            app.add_flag(r.names, *r.flag, r.help);
            continue;
        }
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

    parsedoptions p;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {  // --help, --version
            std::ostringstream text;
            p.status = app.exit(e, text, text);
            p.text = text.str();
            p.outcome = parsedoptions::shown;
        } else {
            p.text = e.what();
            p.outcome = parsedoptions::bad;
        }
    }
    return p;
}
