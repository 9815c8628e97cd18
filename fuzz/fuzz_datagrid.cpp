// The CSV reader of data surfaces: any text in, as heights or as points by
// named columns, a grid or one line of error out. A grid read is whole (a
// value for every point, at least 2 x 2 points, within the largest grid),
// and the surface drawn through it evaluates anywhere on its range,
// including its edges and the steps a walk takes just past them.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "datagrid.h"
#include "fuzzutil.h"
#include "scenefile.h"

namespace {

// The column names a points file is read by: plain ones, names that are
// also numbers or empty, and one named twice.
const std::string columnsets[][3] = {
    {"x", "y", "z"}, {"a", "b", "c"}, {"1", "", "nan"}, {"x", "x", "y"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned mode = data[0];
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    gridpoints g;
    try {
        if (mode & 1) {
            g = csvpointsin(text, "fuzz.csv", columnsets[(mode >> 1) % 4]);
        } else {
            // A range of x and y, reversed or not.
            const double lo = (mode & 2) ? 1 : -2, hi = (mode & 4) ? -3 : 5;
            g = csvheightsin(text, "fuzz.csv", lo, hi, hi, lo);
        }
    } catch (const sceneerror &e) {
        const std::string why = e.what();
        FUZZCHECK(why.compare(0, 8, "fuzz.csv") == 0);
        FUZZCHECK(why.find('\n') == std::string::npos);
        return 0;
    }
    FUZZCHECK(g.nu >= 1 && g.nv >= 1);
    FUZZCHECK(g.nu <= surfrender::maxgrid && g.nv <= surfrender::maxgrid);
    const size_t points = size_t(g.nu + 1) * size_t(g.nv + 1);
    FUZZCHECK(g.x.size() == points && g.y.size() == points && g.z.size() == points);
    surfrender::surface s;
    setgridpoints(s, std::make_shared<const gridpoints>(std::move(g)));
    const double us[] = {s.umin, s.umax, s.umax * 0.5, std::nextafter(s.umax, 1e9),
                         std::nextafter(s.umin, -1), s.umax + 0.5};
    const double vs[] = {s.vmin, s.vmax, s.vmax * 0.5, std::nextafter(s.vmax, 1e9),
                         std::nextafter(s.vmin, -1), s.vmax + 0.5};
    for (double u : us)
        for (double v : vs) {
            (void)s.x(u, v);
            (void)s.y(u, v);
            (void)s.z(u, v);
        }
    return 0;
}
