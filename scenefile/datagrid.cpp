// Data surfaces: grids of points, and the small CSV reader that gives them
// from a file. The files hold numbers only, so a reader of our own that
// knows the line and column of every cell serves better than a general one.
#include "datagrid.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "printable.h"
#include "scenefile.h"

namespace {

// The value at (u, v) of one coordinate array, stored with v running fastest: point (i, j) is at i
// * (nv + 1) + j. Outside the grid it is NaN.
double blend(const std::vector<double> &f, int nu, int nv, double u, double v)
{
    const size_t stride = size_t(nv) + 1;
    // Written as a negated test so that a NaN u or v fails it too; the conversions to size_t below
    // then see only values from 0 to nu or nv.
    if (!(u >= 0 && v >= 0 && u <= nu && v <= nv))
        return NAN;
    double iu = std::floor(u), iv = std::floor(v);
    // A grid point gives its stored value exactly. The blend would not do: a missing neighbour
    // spoils it even at weight 0, since 0 times NaN is NaN.
    if (iu == u && iv == v)
        return f[size_t(u) * stride + size_t(v)];
    // On the far edge the last cell is used, so that i + 1 stays inside the array: with nu = 4, u
    // = 4 and v = 0.5, i is 3 and fu is 1.
    size_t i = size_t(iu) < size_t(nu) ? size_t(iu) : size_t(nu - 1);
    size_t j = size_t(iv) < size_t(nv) ? size_t(iv) : size_t(nv - 1);
    double fu = u - double(i), fv = v - double(j);
    double a = f[i * stride + j], b = f[(i + 1) * stride + j];
    double c = f[i * stride + j + 1], d = f[(i + 1) * stride + j + 1];
    return (a * (1 - fu) + b * fu) * (1 - fv) + (c * (1 - fu) + d * fu) * fv;
}

struct cell {
    std::string text;
    int column;  // of its first character, from 1
};

// A blank line holds only spaces or tabs, if anything, and has no cells. The number counts comment
// lines too, so it matches the file.
struct csvline {
    int number;  // from 1
    bool blank;
    std::vector<cell> cells;
};

// The whole of a data file; every fault a sceneerror naming it.
std::string readdatafile(const std::string &path)
{
    // Reads errno at the moment it is called, so nothing that may change errno can come between
    // the failed call and this.
    auto fault = [&path](const char *what) {
        return sceneerror(printable(path) + ": " + what + std::strerror(errno));
    };
    // A data file is a file: a device or a FIFO could be read forever (and
    // opening a FIFO waits for a writer, hence the open that does not).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw fault("cannot read the data file: ");
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // close may overwrite errno, so the reason fstat failed is kept across it.
        const int saved = errno;
        ::close(fd);
        // fstat succeeded here, so errno has no reason to give and the message goes without one.
        if (known)
            throw sceneerror(printable(path) + ": the data file is not a regular file");
        errno = saved;
        throw fault("cannot read the data file: ");
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Made before the close, which could replace the errno that it reports.
            const sceneerror e = fault("cannot read the data file: ");
            ::close(fd);
            throw e;
        }
        if (got == 0)
            break;
        text.append(buffer, size_t(got));
    }
    ::close(fd);  // read only: nothing a failed close could lose
    return text;
}

// The lines of a data file's text, a line ending at each newline (and the
// text's end); comment lines left out.
std::vector<csvline> csvlines(const std::string &text)
{
    std::vector<csvline> out;
    int number = 0;
    // A final newline adds no empty line: for "a\n" start becomes 2, the size of the text, and the
    // loop ends.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // Lines ending in CR LF lose the CR, which would otherwise stay in the last cell.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // The line is already counted but not kept, so a comment between two points does not end a
        // grid line as a blank line does.
        if (first != std::string::npos && line[first] == '#')
            continue;
        csvline l{number, first == std::string::npos, {}};
        if (!l.blank) {
            size_t from = 0;
            // Every comma separates, quotes having no special meaning. "1, ,3" gives "1", an empty
            // cell and "3" at columns 1, 3 and 5; a trailing comma gives one more empty cell.
            while (true) {
                size_t comma = line.find(',', from);
                std::string cell = line.substr(from, comma == std::string::npos ? std::string::npos
                                                                                 : comma - from);
                size_t lead = cell.find_first_not_of(" \t");
                size_t trail = cell.find_last_not_of(" \t");
                int column = int(from + (lead == std::string::npos ? 0 : lead)) + 1;
                cell = lead == std::string::npos ? "" : cell.substr(lead, trail - lead + 1);
                l.cells.push_back({cell, column});
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::string place(const std::string &path, int line, int column)
{
    return printable(path) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

// A missing value comes back as NaN; anything else must be a finite number to its last character.
// "12a" fails because strtod stops before the a, and "1e999" because it overflows to infinity.
double cellvalue(const std::string &path, const csvline &l, const cell &c)
{
    if (c.text.empty() || strcasecmp(c.text.c_str(), "nan") == 0)
        return NAN;
    const char *begin = c.text.c_str();
    char *end = nullptr;
    double value = std::strtod(begin, &end);
    if (end != begin + c.text.size() || !std::isfinite(value))
        throw sceneerror(place(path, l.number, c.column) + "not a finite number: \"" +
                         printable(c.text) + "\"");
    return value;
}

}  // namespace

// Each of the three functions holds its own share of g, so the points live as long as any of them.
// g is read at once and must not be null.
void setgridpoints(surfrender::surface &s, std::shared_ptr<const gridpoints> g)
{
    s.umin = 0;
    s.umax = g->nu;
    s.vmin = 0;
    s.vmax = g->nv;
    s.nu = g->nu;
    s.nv = g->nv;
    s.x = [g](double u, double v) { return blend(g->x, g->nu, g->nv, u, v); };
    s.y = [g](double u, double v) { return blend(g->y, g->nu, g->nv, u, v); };
    s.z = [g](double u, double v) { return blend(g->z, g->nu, g->nv, u, v); };
}

gridpoints csvheights(const std::string &path, double xlo, double xhi, double ylo, double yhi)
{
    return csvheightsin(readdatafile(path), path, xlo, xhi, ylo, yhi);
}

gridpoints csvheightsin(const std::string &text, const std::string &path, double xlo, double xhi,
                        double ylo, double yhi)
{
    std::vector<csvline> rows;
    // Blank lines between rows are dropped, unlike in csvpointsin where they split the grid; each
    // row keeps its line number for the messages.
    for (csvline &l : csvlines(text))
        if (!l.blank)
            rows.push_back(std::move(l));
    if (rows.size() < 2 || rows[0].cells.size() < 2)
        throw sceneerror(printable(path) +
                         ": a grid of heights needs at least 2 rows of 2 numbers");
    const size_t columns = rows[0].cells.size();
    // The limit counts cells, one fewer than the points on a side. Checking it here also bounds
    // the int conversions and the allocation below.
    if (rows.size() - 1 > size_t(surfrender::maxgrid) || columns - 1 > size_t(surfrender::maxgrid))
        throw sceneerror(printable(path) + ": at most " + std::to_string(surfrender::maxgrid + 1) +
                         " rows and columns");
    gridpoints g;
    g.nu = int(columns) - 1;
    g.nv = int(rows.size()) - 1;
    const size_t points = columns * rows.size();
    g.x.resize(points);
    g.y.resize(points);
    g.z.resize(points);
    for (size_t j = 0; j < rows.size(); ++j) {
        const csvline &l = rows[j];
        if (l.cells.size() != columns)
            throw sceneerror(place(path, l.number, 1) + "a row of " +
                             std::to_string(l.cells.size()) + " numbers; the first has " +
                             std::to_string(columns));
        for (size_t i = 0; i < columns; ++i) {
            // The file runs along x within a row, but the grid stores v fastest, so the table is
            // transposed. With 3 columns and 2 rows, column 1 of row 0 goes to 2 and column 2 of
            // row 1 to 5.
            size_t at = i * rows.size() + j;
            // The first and last columns fall on xlo and xhi: from 0 to 10 with nu = 4, column 1
            // is at 2.5. A missing height still gets its x and y.
            g.x[at] = xlo + (xhi - xlo) * double(i) / double(g.nu);
            g.y[at] = ylo + (yhi - ylo) * double(j) / double(g.nv);
            g.z[at] = cellvalue(path, l, l.cells[i]);
        }
    }
    return g;
}

gridpoints csvpoints(const std::string &path, const std::string columns[3])
{
    return csvpointsin(readdatafile(path), path, columns);
}

// Finds the named columns, gathers the points in file order, then works out how many make one grid
// line. File order is already the order gridpoints needs, so the values are moved across without
// rearranging.
gridpoints csvpointsin(const std::string &text, const std::string &path,
                       const std::string columns[3])
{
    std::vector<csvline> lines = csvlines(text);
    size_t at = 0;
    while (at < lines.size() && lines[at].blank)
        ++at;
    if (at == lines.size())
        throw sceneerror(printable(path) + ": no header line naming the columns");
    const csvline &header = lines[at++];
    size_t which[3];
    for (int c = 0; c < 3; ++c) {
        size_t k = 0;
        // Names match exactly, case included, and the first of two equal headings wins.
        while (k < header.cells.size() && header.cells[k].text != columns[c])
            ++k;
        if (k == header.cells.size()) {
            std::string names;
            for (const cell &h : header.cells)
                names += (names.empty() ? "" : ", ") + printable(h.text);
            throw sceneerror(place(path, header.number, 1) + "no column \"" +
                             printable(columns[c]) + "\" (the header has " + names + ")");
        }
        which[c] = k;
    }
    // The points, in grid lines split at blank lines.
    std::vector<std::vector<std::pair<const csvline *, int>>> gridlines(1);
    std::vector<double> values[3];
    for (; at < lines.size(); ++at) {
        const csvline &l = lines[at];
        if (l.blank) {
            // Blank lines before the first point, or several together, start no empty grid line.
            if (!gridlines.back().empty())
                gridlines.emplace_back();
            continue;
        }
        // Checked before the cells are read, since which holds positions that are only known to
        // exist in the header.
        if (l.cells.size() != header.cells.size())
            throw sceneerror(place(path, l.number, 1) + "a line of " +
                             std::to_string(l.cells.size()) + " cells; the header has " +
                             std::to_string(header.cells.size()));
        // The pointer stays good because lines is not changed after it is filled.
        gridlines.back().emplace_back(&l, int(values[0].size()));
        for (int c = 0; c < 3; ++c)
            values[c].push_back(cellvalue(path, l, l.cells[which[c]]));
    }
    // Blank lines at the end leave an empty last entry. With no points at all the list becomes
    // empty, and the branch for a file without splits reports it.
    if (gridlines.back().empty())
        gridlines.pop_back();
    const size_t count = values[0].size();
    size_t length;
    if (gridlines.size() > 1) {
        length = gridlines[0].size();
        for (const auto &g : gridlines)
            if (g.size() != length)
                throw sceneerror(place(path, g.front().first->number, 1) + "a grid line of " +
                                 std::to_string(g.size()) + " points; the first has " +
                                 std::to_string(length));
    } else {
        // Counts the equal values at the start of a column. For 0, 0, 0, 1, 1, 1 it gives 3, hence
        // 2 lines of 3 points. Only this first run is measured, and a missing first value gives 1,
        // as NaN equals nothing.
        auto run = [&](const std::vector<double> &f) {
            size_t n = 1;
            while (n < count && f[n] == f[0])
                ++n;
            return n;
        };
        length = count ? run(values[0]) : 0;
        if (length == 1)
            length = run(values[1]);
        // The length is tested first, which keeps a zero out of the remainder and the division.
        if (length < 2 || count % length != 0 || count / length < 2)
            throw sceneerror(printable(path) +
                             ": cannot tell the grid's lines from the points: end each line "
                             "of the grid with a blank line");
    }
    // Needed for grids split by blank lines, where each line may hold a single point.
    if (length < 2 || count / length < 2)
        throw sceneerror(printable(path) + ": a grid of points needs at least 2 lines of 2 points");
    if (count / length - 1 > size_t(surfrender::maxgrid) ||
        length - 1 > size_t(surfrender::maxgrid))
        throw sceneerror(printable(path) + ": at most " + std::to_string(surfrender::maxgrid + 1) +
                         " points along each side of the grid");
    gridpoints g;
    // Grid lines follow one another along u and points within a line along v: 6 points in lines of
    // 3 give nu = 1 and nv = 2.
    g.nu = int(count / length) - 1;
    g.nv = int(length) - 1;
    g.x = std::move(values[0]);
    g.y = std::move(values[1]);
    g.z = std::move(values[2]);
    return g;
}
