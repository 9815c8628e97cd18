// The command's options as a plain table: each row names an option, says
// where its value goes and how --help describes it. Only options.cpp knows
// the parser behind it: the parser is all templates and inline code, the
// slowest thing in the build to compile, so it is compiled once, there.
#pragma once

#include <string>
#include <vector>

struct optionrow {
    const char *names;  // "-o,--output"; a name without a dash is an argument
    const char *help;
    const char *valuename;  // how --help names the value ("": not named)
    // Exactly one of these receives what is given.
    std::string *text = nullptr;
    std::vector<std::string> *texts = nullptr;  // an option that may be repeated
    int *whole = nullptr;  // a whole number lo to hi
    bool *flag = nullptr;  // set when the option is given
    int lo = 0, hi = 0;
    bool required = false;
};

struct optiontable {
    std::string description;  // --help's first line
    std::string name;  // the command as --help names it
    std::string version;  // what --version prints ("": no --version)
    std::string footer;  // --help's last lines
    std::vector<optionrow> rows;  // in the order --help lists them
};

void addtext(optiontable &t, const char *names, std::string &into, const char *help,
             const char *valuename, bool required = false);
void addtexts(optiontable &t, const char *names, std::vector<std::string> &into,
              const char *help, const char *valuename, bool required = false);
void addwhole(optiontable &t, const char *names, int &into, int lo, int hi, const char *help,
              const char *valuename);
void addflag(optiontable &t, const char *names, bool &into, const char *help);

// Reads argv into the rows' places: -1 to go on. Otherwise the exit status,
// said: --help or --version printed on standard output (0), or a bad command
// line as one line, "NAME: what is wrong", and the usage line on standard
// error (2).
int parseoptions(const optiontable &t, int argc, char **argv, const char *usage);
