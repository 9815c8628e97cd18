// The pipeline with its state passed in: the view as a value, the surfaces
// as callables, the picture as a canvas, the scratch file as a path. The
// process-wide calls of surfrender.h and the scene interface of
// surfrender.hpp are both built on these, so that they draw the same pixels
// and a render that owns all of its state can run beside another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canvas.h"
#include "patchcache.h"
#include "patch.h"

// ---- View ----------------------------------------------------------------

// What the process-wide view state holds, as one value.
struct viewparams {
    double azimuth = -0.7, elevation = -0.3, eyedist = 10000;
    double centrex = 320, centrey = 240, scale = 50;
    double viewx = 0, viewy = 0, viewz = 0;  // toward the eye; set by setdirection
};

// The process-wide view state (view direction included) as a value.
viewparams currentview();

// viewx, viewy, viewz of p from its two angles.
void setdirection(viewparams &p);

void projectwith(const viewparams &p, double x, double y, double z, double &h, double &v);
// The sines and cosines of a view's two angles, taken once for the many
// points of a walk: projectwith with them gives the same bits as with the
// view itself.
struct viewtrig {
    double sina = 0, cosa = 1, sinb = 0, cosb = 1;  // of azimuth and elevation 0
    viewtrig() = default;
    explicit viewtrig(const viewparams &p);
};
void projectwith(const viewtrig &t, double x, double y, double z, double &h, double &v);
void mapwith(const viewparams &p, double h, double v, int16_t &sx, int16_t &sy);
double shadewith(const viewparams &p, double nx, double ny, double nz);
double depthwith(const viewparams &p, double x0, double y0, double z0, double x1, double y1,
                 double z1, double x2, double y2, double z2, double x3, double y3, double z3);

// Distance of a world point behind the view plane through the origin, along
// the view direction: larger is farther, as for the depth key, but exact
// under the parallel projection (the depth a flat patch has at each pixel
// is linear in the pixel's place).
double pointdepth(const viewparams &p, double x, double y, double z);

// Which two corners fixquad exchanges for these screen corners: 3 for slots
// 0 and 3, 1 for slots 0 and 1, 0 for none.
int quadswap(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
             int16_t x3, int16_t y3);

// ---- Surfaces ------------------------------------------------------------

// A coordinate function of (u, v): a plain surffn or any callable.
using surfcall = std::function<double(double, double)>;

void normalwith(double &nx, double &ny, double &nz, const surfcall &xf, const surfcall &yf,
                const surfcall &zf, double u, double v);

// Light and value.
//
// How one side of a surface is shaded. A flat side is painted with its
// style's dither pattern; a lit or valued side takes a number per patch
// (its brightness, or value of the patch's centre and brightness) mapped
// over lo..hi onto ramp.
enum sidekind { sideflat = 0, sidelight = 1, sidevalue = 2 };
using valuecall =
    std::function<double(double u, double v, double x, double y, double z, double light)>;
struct sideshade {
    sidekind kind = sideflat;
    valuecall value;             // sidevalue
    std::vector<uint8_t> ramp;   // 2 to 16 colour numbers
    bool ranged = false;         // lo, hi given; otherwise the pass finds them
    double lo = 0, hi = 1;
};

// The light as the walk needs it: a unit direction toward it in the world,
// and the ambient share.
struct lightparams {
    double x = 0, y = 0, z = 1, ambient = 0.2;
};

// A direction in the view's frame (right, up, toward the viewer) as a unit
// vector of the world, under p's angles; false for one of length 0 or not
// finite.
bool worldlight(const viewparams &p, double right, double up, double toward, lightparams &l);

// A surface with a lit or valued side writes records of its own layout (the
// same 34 bytes): shade holds the patch's number instead of the cosine, and
// surface is the id, negated where the back shows.
struct valuewalk {
    const sideshade *front, *back;
    lightparams light;
};
bool shaded(const sideshade &front, const sideshade &back);

// The brightness of a patch with normal (nx, ny, nz) (any length), seen from
// the side that back says, under l; ambient alone for a normal of length 0.
double brightness(const lightparams &l, double nx, double ny, double nz, bool back);

// A surface's parameter rectangle and grid counts (whole numbers as reals).
struct surfgrid {
    double umin, umax, vmin, vmax, nu, nv;
};

// The one walk over a grid, formed once from a valid grid: tessellation,
// the step counts of the scratch-space check and fitting all go through it,
// so that each sees exactly the parameters the others do. Rows are the
// values of u, columns those of v; the cell at (u, v) reaches back to
// (u - du, v - dv). Each value is the previous one plus the step (repeated
// additions, never a product), and the half step in the loop test takes up
// their error, so that the last row and column come even when u or v ends
// slightly above its maximum.
struct gridwalk {
    double du, dv, uhalf, vhalf, ulimit, vlimit, ufirst, vfirst;
    explicit gridwalk(const surfgrid &g)
        : du((g.umax - g.umin) / g.nu), dv((g.vmax - g.vmin) / g.nv),
          // Half steps, formed as (max - min) / (2 n), not as du / 2: the
          // loop limits and the cell centres are computed exactly so.
          uhalf((g.umax - g.umin) / (2.0 * g.nu)), vhalf((g.vmax - g.vmin) / (2.0 * g.nv)),
          ulimit(g.umax + uhalf), vlimit(g.vmax + vhalf), ufirst(g.umin + du),
          vfirst(g.vmin + dv)
    {
    }
    // Calls each(u) for every row in order while it returns true; false
    // when it stopped the walk.
    template <class F>
    bool rows(F each) const
    {
        return rowsfrom(ufirst, each);
    }
    // The same from a row's u that the walk made (a band's first row).
    template <class F>
    bool rowsfrom(double from, F each) const
    {
        for (double u = from; u <= ulimit; u = u + du)
            if (!each(u))
                return false;
        return true;
    }
    template <class F>
    bool columns(F each) const
    {
        for (double v = vfirst; v <= vlimit; v = v + dv)
            if (!each(v))
                return false;
        return true;
    }
    // Rows and columns, counted up to cap.
    long long rowcount(long long cap = INT64_MAX) const;
    long long columncount(long long cap = INT64_MAX) const;
};

// A reversed range yields no cells: its first loop test fails, except where
// the half step is too small to move the limit off the maximum (max - min
// at the smallest doubles). Then the first test would pass and the walk,
// going down, would never reach its limit: no cells there either.
inline bool reversedgrid(const surfgrid &g) { return g.umax < g.umin || g.vmax < g.vmin; }

// A box of world space the cells are cut to, x, y and z: a cell with a
// corner outside is cut at the box's planes into the polygon that lies
// inside, handed on as one to four records (quads, a last triangle as a
// quad with its third corner twice), each with the depth of its own corners
// and the shade of the whole cell. Cells wholly inside are handed on as
// without a box, to the byte.
struct cellclip {
    double lo[3], hi[3];
};

// How many steps the walk makes along one parameter from lo to hi in n
// intervals, at most cap; 0 for an axis that cannot be walked. The cells
// of a grid are the product of its two walks.
long long walksteps(double lo, double hi, double n, long long cap);

// Every parameter pair at which the tessellation evaluates a corner, each
// once (a corner shared by neighbouring cells is one pair, and where the
// walk's u - du differs from the row before by a rounding step, both are
// visited), handed to visit(u, v). Nothing for a grid that is not valid or
// is reversed.
void gridcorners(const surfgrid &g, const std::function<void(double u, double v)> &visit);

// The same for a sample of about most of those pairs (all of them when
// they are no more, or most < 1): every so many u values and v values,
// spread evenly, the first and last of each among them, in the same order.
// Returns the pairs visited.
long long gridcorners(const surfgrid &g, long long most,
                      const std::function<void(double u, double v)> &visit);
// The corners gridcorners(g, most, ...) visits as two lists: every u of us
// (outer) with every v of vs. false, and both empty, where it visits none.
bool gridcornervalues(const surfgrid &g, long long most, std::vector<double> &us,
                      std::vector<double> &vs);

// The values one parameter takes at the full-colour walk's grid points:
// the minimum, then the rows of gridwalk (the same repeated additions as
// tessellation). Empty for a reversed range.
std::vector<double> gridsteps(double lo, double hi, double n);

// Every cell of the grid as a patch record, in generation order (u outer, v
// inner), handed to emit; a cell with a corner that is not a finite point is
// left out. false for a grid that is not valid (nothing emitted) or when emit
// said false (it stops there).
// skipped, when given, counts the cells left out.
bool tessellatewith(const viewparams &p, const surfcall &xf, const surfcall &yf,
                    const surfcall &zf, const surfgrid &g, int16_t surface,
                    const std::function<bool(const patchrec &)> &emit,
                    long long *skipped = nullptr, const cellclip *clip = nullptr);

// The cells of a sample of about most of the grid's cells (all of them
// when they are no more, or most < 1), every so many rows and columns of
// the walk, spread evenly, the first and last among them: each cell's
// records to emit as tessellatewith makes them (with surface number 1),
// in its order, the cells left out counted in skipped. cells is set to the
// grid's cells; returns the cells looked at (0 for a grid that is not
// valid or is reversed).
long long tessellatesample(const viewparams &p, const surfcall &xf, const surfcall &yf,
                           const surfcall &zf, const surfgrid &g, long long most,
                           const std::function<bool(const patchrec &)> &emit,
                           long long &cells, long long *skipped = nullptr,
                           const cellclip *clip = nullptr);

// The same walk with the records encoded (patchsize bytes each), handed to
// write in chunks of whole records, about chunkbytes each, in generation
// order, with the fraction of the grid's rows done. Bands of u-rows are
// walked on up to threads threads at once when the grid has at least
// parallelcells cells (the coordinate functions are then called
// concurrently) and handed over in their order: the bytes are those of the
// serial walk. false for a grid that is not valid or when write said false;
// an exception from a coordinate function is passed on.
// With depths true the records are depth records (depthsize bytes each)
// instead, in the same order.
using chunksink = std::function<bool(const unsigned char *bytes, size_t size, double done)>;
constexpr long long parallelcells = 1024;
// A band of rows walked on a thread has at least this many cells.
constexpr long long bandcells = 256;
// With shading set, a surface with a lit or valued side writes the records
// of that layout (see valuewalk).
//
// With cells set (and no clip), each cell's world corners and normal are
// kept there as the walk finds them, and taken from there instead of from
// the coordinate functions once a row is whole: the next walk of the same
// functions over the same grid, at another view, gives the same records
// without a call (the functions must be pure: the same numbers for the
// same arguments).
//
// With place set, a walk on several threads puts each band's bytes itself,
// from whichever of its threads is free, at the band's offset from the
// start of this walk's bytes (the bands one after the other, so the same
// bytes in the same places), several bands at once from different threads
// (place must allow that); write is then told each band in order with
// bytes null and its size. false from place ends the
// walk (false). A walk on one thread hands its bytes to write as ever.
struct cellstore;
using chunkplacer = std::function<bool(const unsigned char *bytes, size_t size, uint64_t at)>;
bool tessellatebytes(const viewparams &p, const surfcall &xf, const surfcall &yf,
                     const surfcall &zf, const surfgrid &g, int16_t surface, int threads,
                     size_t chunkbytes, const chunksink &write,
                     const valuewalk *shading = nullptr, bool depths = false,
                     const cellclip *clip = nullptr, cellstore *cells = nullptr,
                     const chunkplacer *place = nullptr);

// What a walk keeps of one surface's grid between walks: for every cell
// in generation order its four world corners (a, b, c, d as the walk takes
// them) and its normal, and which rows are whole.
struct cellstore {
    static constexpr size_t values = 15;  // doubles a cell
    surfgrid grid = {0, 0, 0, 0, 0, 0};
    long long rows = 0, columns = 0;
    std::vector<double> cells;
    std::vector<uint8_t> whole;  // a row's cells are all kept
    // Made for grid g (rows x columns cells), emptied when the grid is not
    // the one kept; false when it would take more than budget bytes.
    bool fit(const surfgrid &g, double budget);
};

// ---- Depth records -------------------------------------------------------

// What the exact visibility pass keeps of a patch: its screen corners in
// outline order, as in the patch record, each with its depth (pointdepth),
// the surface and the side facing the viewer. No depth key: nothing sorts
// these.
struct depthrec {
    patchpoint corner[4];
    double depth[4];
    int16_t surface;
    bool back;  // the shading cosine is below 0
};

constexpr int depthsize = 4 * (2 + 2 + 8) + 2 + 1;  // 51 bytes, little-endian, no gaps

void encodedepth(const depthrec &rec, unsigned char bytes[depthsize]);
void decodedepth(const unsigned char bytes[depthsize], depthrec &rec);

// ---- Rasteriser ----------------------------------------------------------

// Leftmost and rightmost traced x of each row of a region being filled.
struct spanrows {
    std::vector<int16_t> lo, hi;
    // Rows above the canvas, indexed by -1 - y: the call that last saw each
    // row, and the row's extent in that call.
    std::vector<uint32_t> seen;
    std::vector<int16_t> abovelo, abovehi;
    uint32_t call = 0;
};

void tracewith(patchpoint *buf, int16_t &count, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void spanswith(const patchpoint *buf, int16_t count, spanrows &rows, const canvas &c,
               int16_t ink, int16_t paper, int16_t pattern);
// The rows spanswith would paint, without painting: for every canvas row
// (height rows from 0) its leftmost and rightmost traced x and the dither
// counter k before its leftmost pixel, whose pixel x then takes bit
// (k + x - left + 1) & 7 of the pattern.
void spanphases(const patchpoint *buf, int16_t count, spanrows &rows, int32_t height,
                const std::function<void(int32_t y, int32_t left, int32_t right, int32_t k)> &row);
// Rows top to bottom - 1 of a canvas: what one painter of several paints,
// each on its own band.
struct rowband {
    int32_t top, bottom;
};
// spanswith's pixels in the band's rows only, each as spanswith colours it.
void spansrows(const patchpoint *buf, int16_t count, spanrows &rows, const canvas &c,
               int16_t ink, int16_t paper, int16_t pattern, rowband band);
void triwith(patchpoint *buf, int16_t &count, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
             int16_t x2, int16_t y2);
// The pixels triwith and then spansrows paint of the triangle, the same to
// the pixel and dither phase, traced without the edge buffer.
void trirows(spanrows &rows, const canvas &c, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
             int16_t x2, int16_t y2, int16_t ink, int16_t paper, int16_t pattern, rowband band);

// One renderer's own edge buffer and row extents.
struct rasterstate {
    patchpoint edges[edgebufsize];
    int16_t count = 0;
    spanrows rows;
};

// How one side of one surface is painted; outlined false draws no outline.
struct paintstyle {
    facestyle face;
    bool outlined = true;
    // Handed to a patch sink for a lit or valued side: the ordered dither's
    // level (0 to ditherlevels), face.ink its upper colour and face.paper
    // its lower. Below 0: face.pattern, as painted.
    int16_t ramplevel = -1;
};

void quadwith(rasterstate &r, const canvas &c, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
              int16_t x2, int16_t y2, int16_t x3, int16_t y3, const paintstyle &s);
// quadwith's pixels in the band's rows only.
void quadrows(rasterstate &r, const canvas &c, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
              int16_t x2, int16_t y2, int16_t x3, int16_t y3, const paintstyle &s,
              rowband band);

// ---- Painting ------------------------------------------------------------

// One patch as the paint loop hands it on: its corners, its style and the
// rows it reaches (nothing it paints lies outside them).
struct paintitem {
    int16_t x[4], y[4];
    int16_t top, bottom;
    int16_t colour;           // the line's
    const paintstyle *style;  // none: a line from corner 0 to corner 1
    void set(const patchrec &rec, const paintstyle &s);
    // A segment of the depth order: its line, in its place among the patches.
    void setline(const patchrec &rec, int16_t colour);
};

// How the bands make paint items of encoded records: item is asked on every
// band's thread the record reaches, tally once a record on one of them (w,
// 0 to threads - 1).
struct recordreader {
    virtual ~recordreader() = default;
    virtual void item(const unsigned char *record, paintitem &out) const = 0;
    virtual void tally(const unsigned char *record, int w) = 0;
};

// Records 0 to n - 1 of the space painted from the last to the first in
// horizontal bands on up to threads threads, this one among them: each
// thread reads the records back itself, a block at a time from the end,
// and decodes only those that reach its bands, so that no thread hands
// records to another. The same pixels as painting them one after the other.
// own is this thread's raster state. goon is asked on this thread before
// each of its blocks with the share done; false stops every thread (the
// call returns false). Records that could not be read are not painted:
// unread counts them, err says why.
bool paintrecordsinbands(const canvas &target, int threads, rasterstate &own,
                         recordreader &reader, const scratchspace &space, int32_t n,
                         const std::function<bool(double done)> &goon, int32_t &unread,
                         int &err);
constexpr int32_t bandblockrecords = 4096;

// Paints lists of patches, each list far to near after the one before, onto
// a canvas: on the calling thread, or with threads above 1 in horizontal
// bands of rows on up to that many threads, while the next list is being
// filled. The same pixels either way. own is the first band's raster state
// (or the whole picture's). A painter told it gets one list (onelist) paints
// it in one band a thread, their edges set from the list so that the bands
// take about the same time; more lists after it are painted in those bands.
class patchpainter {
public:
    patchpainter(const canvas &target, int threads, rasterstate &own, bool onelist = false);
    ~patchpainter();
    patchpainter(const patchpainter &) = delete;
    patchpainter &operator=(const patchpainter &) = delete;
    // The list to fill next, empty; its patches are not to outlive paint().
    std::vector<paintitem> &list();
    // Paints the list filled since list(), now or on the bands.
    void paint();
    // Waits until every list is painted; an exception of a band is passed on.
    void finish();

private:
    struct bands;
    canvas target;
    rasterstate &own;
    std::vector<paintitem> single;
    std::unique_ptr<bands> shared;
};

// A ramp colour of a number: the pair of neighbouring ramp colours at
// ramp[index] and ramp[index + 1], and level, 0 to ditherlevels, the share
// of pixels that take the second.
constexpr int dithersize = 8;  // the ordered dither's matrix, dithersize x dithersize
constexpr int ditherlevels = dithersize * dithersize;
struct rampshade {
    uint8_t lower, upper;
    int level;
};
// Where t (0 to 1, beyond taken as its end) falls on a ramp of n colours:
// between ramp colours index and index + 1, fraction of the way.
inline void rampplace(int n, double t, int &index, double &fraction)
{
    if (!(t > 0))
        t = 0;
    if (t > 1)
        t = 1;
    const double at = t * (n - 1);
    index = int(at);
    if (index > n - 2)
        index = n - 2;
    fraction = at - index;
}

// The shade of value over lo..hi (lo < hi) on a ramp of n (2 to 16) colours.
rampshade rampof(const std::vector<uint8_t> &ramp, double lo, double hi, double value);
// Whether pixel (x, y) of the picture takes the upper colour at level.
bool ditherupper(int x, int y, int level);
// The ordered dither of a ramp shade as a vector paint: its 8 x 8 tile of
// the two colours, or the one colour at either end.
struct vectorpaint;
void rampdither(const rampshade &shade, vectorpaint &out);

// The region of the edge buffer in a ramp shade: each pixel (x, y) of the
// canvas takes the upper colour where ditherupper says so.
void rampspanswith(const patchpoint *buf, int16_t count, spanrows &rows, const canvas &c,
                   const rampshade &shade);

// A patch quad filled with a ramp shade by the ordered dither, in the same
// two triangles as quadwith, then outlined as s says.
void rampquadwith(rasterstate &r, const canvas &c, int16_t x0, int16_t y0, int16_t x1,
                  int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                  const rampshade &shade, const paintstyle &s);

// The colour bar of a ramp over lo..hi: the bar and its labels inside the
// width colourbar columns from left on, down the canvas's height, labels in
// labelcolour.
void colourbarwith(const canvas &c, int left, int width, const std::vector<uint8_t> &ramp,
                   double lo, double hi, int16_t labelcolour);
// The same bar as shapes on w, a picture height units high, over a
// rectangle of background (none when below 0).
class vectorwriter;
void vectorcolourbarwith(vectorwriter &w, int left, int width, int height, int background,
                         const std::vector<uint8_t> &ramp, double lo, double hi,
                         int16_t labelcolour);
// Round values within lo..hi for a bar's labels, about count of them, the
// ends not among them.
std::vector<double> roundvalues(double lo, double hi, int count);

// ---- Wireframe -----------------------------------------------------------

// The pixels of the origin and of the axes' ends at length along x, y, z.
void axespixels(const viewparams &p, int16_t length, int16_t origin[2], int16_t ends[3][2]);

// The three axes from the origin to length in linecolour, labelled "x", "y",
// "z" at their ends in labelcolour.
void axeswith(const viewparams &p, const canvas &c, int16_t length, int16_t linecolour,
              int16_t labelcolour);

// The axes' labels at their ends (length along each), over everything.
void arrowlabels(const viewparams &p, const canvas &c, int16_t length, int16_t colour,
                 const char *const (&names)[3]);

// A box around the scene with ticks, numbers and labels along its axes.
struct axesbox {
    double lo[3], hi[3];
    const char *labels[3];
    int16_t colour;
};

// The round numbers from lo to hi a box's axis carries ticks at: steps of
// 1, 2 or 5 times a power of ten, about five of them.
std::vector<double> ticksof(double lo, double hi);

// The edges of b that lie on its three faces away from the viewer, drawn
// behind everything; and its three edges nearest the viewer, the ticks,
// numbers and labels, drawn over everything.
void boxbehind(const viewparams &p, const canvas &c, const axesbox &b);
// The pixels a box's numbers and labels need beyond its edges.
int boxroom(const axesbox &b);
void boxinfront(const viewparams &p, const canvas &c, const axesbox &b);
// The same as lines and text on w, a picture width x height units.
class vectorwriter;
void vectorboxbehind(vectorwriter &w, int width, int height, const viewparams &p,
                     const axesbox &b);
void vectorboxinfront(vectorwriter &w, int width, int height, const viewparams &p,
                      const axesbox &b);

// ---- Render pass ---------------------------------------------------------

// A segment of a line in the world, drawn in colour where it lies in front
// of the patches around it: painted in depth order with them.
struct passsegment {
    double x0, y0, z0, x1, y1, z1;
    int16_t colour;
};

struct passsurface {
    surfcall x, y, z;
    surfgrid grid;
    paintstyle front, back;
    // A lit or valued side; the pass sets lo and hi of one not ranged.
    sideshade frontshade = {}, backshade = {};
    cellstore *cells = nullptr;  // kept from walk to walk by the caller, or none
};

// What the paint loop drew (see surfrender::renderstats).
struct passstats {
    long long patches = 0, inside = 0, specks = 0;
};

enum passphase { phasetessellate = 0, phasesort = 1, phasepaint = 2 };

// Told the phase and the fraction of it done (0 to 1); false cancels the
// pass at the next block of work.
using passprogress = std::function<bool(passphase phase, double done)>;

// Where the pass paints when not onto a canvas: every patch in painting
// order, farthest first, with the style it is painted in.
struct patchsink {
    virtual ~patchsink() = default;
    // false stops the pass, which fails with why.
    virtual bool paint(const patchrec &rec, const paintstyle &s, std::string &why) = 0;
    // One of the job's segments in its place in the order, from pixel a to
    // pixel b; none drawn unless the sink draws them.
    virtual bool line(patchpoint, patchpoint, int16_t, std::string &) { return true; }
};

// What a caller that draws one scene again and again (the viewer) lends
// the pass to keep the records in memory: no scratch file, the sort on the
// depth keys alone, the paint list made and painted on all threads. Its
// buffers stay from pass to pass, so a redraw allocates nothing it had
// before. A pass whose records could take more than budget bytes goes
// through the scratch file as ever; the picture is the same either way.
struct passmemory {
    size_t budget = 0;
    std::vector<unsigned char> records;  // as the scratch file would hold them
    std::vector<double> keys;            // their depth keys, sorted with order
    std::vector<int32_t> order;          // the record at each place of the sort
    // The paint list, far to near, a chunk at a time: each chunk's items
    // by the bands of rows they reach, up to binsper copies an item, and
    // where each band's begin.
    static constexpr size_t binsper = 2;
    std::vector<paintitem> binned;
    std::vector<uint32_t> binstart;
    std::vector<std::vector<paintitem>> chunks;  // one a thread: the chunk being made
    std::vector<rasterstate> rasters;             // one a painting thread
    // What a patch takes in memory, all of the above together but for the
    // threads' chunks.
    static constexpr size_t perpatch =
        patchsize + sizeof(double) + sizeof(int32_t) + binsper * sizeof(paintitem);
    // Whether up to patches records fit in the budget.
    bool holds(double patches) const { return patches * double(perpatch) <= double(budget); }
};

struct passjob {
    viewparams view;  // its view direction is set by the pass
    std::vector<passsurface> surfaces;  // surface k (from 1) carries id k
    std::string scratch = patchfilename;  // created exclusively, removed at the end
    // When set, the scratch file is made under a unique name in this folder
    // instead, and scratch is set to that name.
    std::string scratchdir;
    // When set, no file in any folder: the records are held in bytes in
    // memory, with no system call (for the fuzzing of everything but the
    // disk; the count check still applies, the free-space check does not).
    bool scratchinmemory = false;
    // When set and the records fit its budget: held there instead (a
    // picture onto target in painter's order; not for a sink or exact).
    passmemory *memory = nullptr;
    canvas target{nullptr, 0, 0};
    // When set, the patches go here in painting order instead of onto target.
    patchsink *sink = nullptr;
    // With exact set: the visible part of every patch goes here as shapes
    // instead of onto target, whose width and height say the picture's.
    vectorwriter *exactvector = nullptr;
    passprogress progress;  // may be empty
    // Threads that may call the surfaces' coordinate functions at once
    // while tessellating (small grids are walked on one thread anyway), and
    // that sort and paint a large scene.
    int threads = 1;
    cacheshape cache;  // the sort's block cache
    // The paint loop's edge buffer and row tables. When set, the caller's,
    // kept from pass to pass: the tables are then made once rather than
    // for every picture (the same pixels either way). Else the pass's own.
    rasterstate *raster = nullptr;
    // The light of lit and valued sides, in the view's frame.
    double lightright = -1, lightup = 1, lighttoward = 1, ambient = 0.2;
    // Painter's order (far to near, each patch over what lies behind it) or
    // exact visibility: every pixel shows the surface nearest the viewer.
    bool exact = false;
    // Exact visibility: the rows of the picture painted at a time, each band
    // on a thread of its own; 0 lets the pass choose. The pixels are the
    // same whatever the value.
    int bandrows = 0;
    // When set, every surface is cut to it.
    const cellclip *clip = nullptr;
    passstats stats;  // filled in by the paint loop
    // Lines painted among the patches in depth order: their records carry
    // the ids after the surfaces' (one a colour), so the scene must leave
    // 16 ids free. Else they are drawn before everything.
    std::vector<passsegment> segments;
};

// A sink that draws each patch onto w as the paint loop would paint it on
// a canvas height rows high: its dithered fill and its outline as shapes.
class vectorwriter;
std::unique_ptr<patchsink> vectorsink(vectorwriter &w, int height);

// The axes of axeswith as lines and text on w, all in colour.
void vectoraxes(vectorwriter &w, const viewparams &p, int16_t length, int colour);
// The labels of arrowlabels as text on w.
void vectorarrowlabels(vectorwriter &w, const viewparams &p, int16_t length, int colour,
                       const char *const (&names)[3]);

// A convex region in picture units: n x, y pairs, at most 12.
struct vectorregion {
    const double *xy;
    int n;
};
// The regions (of one patch) filled on w with face f as the exact pass
// paints it: the dither anchored to the picture, pixel (x, y) taking bit
// (x + y) & 7 of the pattern; each region grown by growth each way (0 for
// none). Cut into bands of rows of one paint, as vectorsink cuts its
// triangles, each band one element of all the regions' parts, so that no
// seam shows where they meet.
void vectorexactfill(vectorwriter &w, const vectorregion *regions, size_t count,
                     const facestyle &f, double growth);

enum passresult { passfailed = -1, passcancelled = 0, passdone = 1 };

// The threads a render uses unless its caller says otherwise: one a
// processor the system reports, at least 1. The programs' pass and the
// command both take this; the picture is the same whatever the count.
int processorcount();
// ---- Full colour ---------------------------------------------------------

struct rgbcolour {
    uint8_t r, g, b;
};

// A named colour map (viridis, magma, cividis, greys, coolwarm, each also
// with "_r" for the other way) as 256 colours into ramp; false for a name
// there is no map of.
bool namedcolourmap(const std::string &name, std::vector<rgbcolour> &ramp);

// How one side of a surface is painted in full colour. A flat side is one
// colour, unlit; a lit or valued side takes the colour of its number on
// ramp, interpolated between neighbouring ramp colours at every sample.
struct fullside {
    sidekind kind = sideflat;
    valuecall value;              // sidevalue
    std::vector<rgbcolour> ramp;  // 2 or more colours, evenly spaced
    bool ranged = false;          // lo, hi given; otherwise the pass finds them
    double lo = 0, hi = 1;
    bool lit = false;             // a value's colour times the brightness
    double specular = 0, shininess = 20;  // a highlight, added in white
    rgbcolour flat = {255, 255, 255};     // a flat side's colour
    rgbcolour outline = {0, 0, 0};
    bool outlined = true;
};

struct fullsurface {
    surfcall x, y, z;
    surfgrid grid;
    fullside front, back;
};

// One full-colour picture: the surfaces with normals at the grid points,
// their brightness and values interpolated across each patch, hidden
// surfaces removed sample by sample by their depth, 3 x 3 samples a pixel.
struct fulljob {
    viewparams view;  // its view direction is set by the pass
    std::vector<fullsurface> surfaces;
    int width = 640, height = 480;  // the pixels the surfaces are drawn in
    rgbcolour background = {0, 0, 0};
    bool transparent = false;  // a background of alpha 0: RGBA pixels
    double lightright = -1, lightup = 1, lighttoward = 1, ambient = 0.2;
    std::string scratchdir;    // the grid points' scratch file goes here
    bool scratchinmemory = false;
    int threads = 1;
    passprogress progress;     // may be empty
    // Pixels painted under the surfaces, before them (the axes): width x
    // height colours, or empty.
    std::vector<uint8_t> under;        // 1: painted, in undercolour
    std::vector<rgbcolour> undercolour;
    // The picture: width x height pixels of 3 bytes (RGB), or 4 (RGBA)
    // when transparent, row by row, top first.
    std::vector<uint8_t> pixels;
    // Each sample tested on its own, none side by side: the same picture,
    // the slow way, to hold the fast one to.
    bool samplebysample = false;
    // When set, told how many of the picture's rows from the top are final
    // each time that grows (pixels then holds them), from whichever thread
    // finished the band, one call at a time: a writer can take those rows
    // while the rest are drawn.
    std::function<void(const uint8_t *pixels, int rows)> rowsdone;
};

passresult runfullpass(fulljob &job, std::string &error);

// The full-colour pass's grid points for drawing cell by cell elsewhere (a
// vector picture): made as the pass makes them, each cell's corners with
// their colours on the side the pass would show.
struct fullcorner {
    double x, y;  // pixels, not rounded
    double light, highlight, value;  // on the side that shows
    rgbcolour colour;
};
class fullcells {
public:
    fullcells();
    ~fullcells();
    fullcells(const fullcells &) = delete;
    fullcells &operator=(const fullcells &) = delete;
    // The points of every surface of job (which must outlive this) into a
    // scratch file, and the ranges of its sides not given one settled, as
    // runfullpass does before drawing.
    passresult make(fulljob &job, std::string &error);
    // Surface k's (from 0) grid points along u and along v.
    size_t rows(size_t k) const;
    size_t cols(size_t k) const;
    // The cell between rows r, r + 1 and columns c, c + 1 of surface k: 1
    // with its corners (r c, r+1 c, r+1 c+1, r c+1: the pass fills the
    // triangles 0 1 2 and 0 2 3) and the side that shows; 0 for a cell off
    // the grid or with a corner that is not a finite point; -1 when the
    // scratch file could not be read, error saying so.
    int cell(size_t k, size_t r, size_t c, fullcorner out[4], bool &back, std::string &error);
    // The colour of a point of surface k's side (back or not) of that
    // brightness, highlight and value, as the pass colours its samples.
    rgbcolour colourof(size_t k, bool back, double light, double highlight, double value) const;

private:
    struct state;
    std::unique_ptr<state> st;
};

// The colour of t (0 to 1) on ramp, each component interpolated between
// the two ramp colours t falls between, in components of 0 to 255.
void rampcolour(const std::vector<rgbcolour> &ramp, double t, double rgb[3]);

// The colour bar of a full-colour picture, as colourbarwith lays it out, in
// the columns from left on of pixels (width x height x channels), labels in
// label.
void fullcolourbarwith(std::vector<uint8_t> &pixels, int width, int height, int channels,
                       int left, const std::vector<rgbcolour> &ramp, double lo, double hi,
                       rgbcolour label);

// The same bar as shapes on w, a picture height units high, over a
// rectangle of background (none when null), labels in labelcolour.
void vectorfullcolourbarwith(vectorwriter &w, int left, int width, int height,
                             const rgbcolour *background, const std::vector<rgbcolour> &ramp,
                             double lo, double hi, int16_t labelcolour);

// A full-colour picture as shapes on w, in painter's order: the patches
// sorted far to near as the 16-colour pass sorts them (order's view,
// surfaces and sink are set here from job), each patch the pass's two
// triangles shaded between the colours at their corners, then its outline.
passresult vectorfullpass(fulljob &job, passjob &order, vectorwriter &w, std::string &error);

// Refuses, with error saying why, a job whose patches the 32-bit record
// numbers cannot count or whose scratch file the free space of its folder
// cannot hold; the pass refuses it so too, before anything is written.
bool roomforpatches(const passjob &job, std::string &error);

// The most patch records the job's grids and segments can make (a cell
// that has no point makes none): what roomforpatches counts.
double patchbound(const passjob &job);

// The whole picture: tessellate every surface into the scratch file, sort
// it on disk, paint far to near onto the target. The scratch file is gone
// afterwards in every case; error says why when the pass failed.
passresult runpass(passjob &job, std::string &error);

// Every surface of the job tessellated in turn (surface k carrying id k),
// its records (depth records with depths) handed to put in chunks, the
// progress of the phase told between them: passdone, passcancelled when
// the progress said stop, passfailed when put said false. An exception
// from a coordinate function is passed on.
// With place set, flat surfaces walked on several threads put their bands
// themselves at their offset from the start of all the records (place's at);
// put is then told each band with bytes null and its size.
using recordsink = std::function<bool(const unsigned char *bytes, size_t size)>;
passresult tessellatepass(passjob &job, bool depths, const recordsink &put,
                          const std::vector<valuewalk> *shading = nullptr,
                          const chunkplacer *place = nullptr);

// The job's segments as records after the patches (each the record of
// its two ends, its colour in the id after the surfaces') handed to put
// when they go into the depth order (linessorted), else drawn onto the
// target now, under everything. false when put said false.
bool linessorted(const passjob &job);
bool putsegments(passjob &job, const recordsink &put);

// What the paint loop does with one record of the sorted order on one
// thread: counted in the stats and painted onto the target by its side's
// style, or, a segment's record, drawn as its line.
void paintrecord(passjob &job, rasterstate &raster, const patchrec &rec, bool segmentsorted);
// The same record as an item of a banded paint, counted in stats.
void paintitemof(const passjob &job, const patchrec &rec, bool segmentsorted, passstats &stats,
                 paintitem &item);
// Whether the job's patches may be painted in bands (flat sides only).
bool bandable(const passjob &job);

// The pass with the records in job.memory, after runpass's checks: the
// same picture as through the scratch file. Nothing in memory fails but an
// allocation, which throws; error is for the pass's signature.
passresult runmemorypass(passjob &job, const std::vector<valuewalk> &shading,
                         std::string &error);

// The permutation the quicksort of recordsort.h makes of records whose
// depth keys are keys[0..n): afterwards order[p] is the record (its number
// in order before) that sorting the records themselves would put at place
// p, ties included, and keys are in that order. The two parts of a
// partition of at least least records (0: chosen) are sorted side by side
// on up to threads threads; progress as for sortscratch, told on the
// calling thread.
sortresult sortkeys(double *keys, int32_t *order, int32_t n, int threads,
                    const sortprogress &progress, int32_t least = 0);

// The exact pass after the checks and the scratch space are made: tessellate
// every surface into depth records, binned by bands of rows into the space,
// then paint the bands, up to job.threads at once. error says why it failed.
passresult runexactpass(passjob &job, scratchspace &space, std::string &error);

// Surface k (from 1) paints surface k's styles, the side the record says;
// an id no surface has paints like the last surface, as in painter's order.
const paintstyle &depthstyle(const depthrec &rec, const std::vector<passsurface> &surfaces);

// Exact visibility onto shapes holds every patch in memory: at most this
// many grid cells (about 600 bytes each: 120 MB at the limit).
constexpr long long exactvectorpatches = 200000;
// The one line that refuses a scene of more.
std::string exactvectorrefusal(long long patches);
// Why a scene with lit or valued sides, or in full colour, is refused there.
constexpr const char *exactvectorunshaded =
    "exact hidden surfaces in SVG and PDF draw flat sides in 16 colours only, not lit or "
    "valued sides or full colour yet: write a PNG (-o NAME.png), or draw in painter's order "
    "(--hidden painter)";

// The exact pass onto shapes: the visible part of every patch (job.target
// gives only the picture's size) as fills on w, then the outlines where
// they show, as the exact pass's pixels show them. error says why it
// failed.
passresult runexactvector(passjob &job, vectorwriter &w, std::string &error);
