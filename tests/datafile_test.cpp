// Surfaces from CSV data in scene files: heights over x and y, points of a
// grid by column names, holes where a cell is empty or nan, and faults that
// name the data file with the line and column.
#include <algorithm>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "scenefile.h"
#include "testutil.h"

namespace {

// Checks that surfaces given as CSV numbers come out as the same pictures, grids and holes as the
// formulas they stand for, and that faulty data is refused with a message naming the place. A
// scene is parsed from text or read from a file, and draw then validates it, works out the scale
// if the scene leaves that to be fitted, and renders it. The scale has to be stored before
// rendering, so draw takes the scene by value and changes its own copy.
surfrender::image draw(loadedscene f)
{
    surfrender::validate(f.scene);
    if (f.fitscale)
        f.scene.view.scale = surfrender::fitscale(f.scene);
    return surfrender::render(f.scene);
}

// z = x*y on a 5 x 4 grid over x in [-1, 1] and y in [0, 3], as the
// expressions the data stands for.
const char *const formula = "[[surface]]\nx = \"-1 + u*0.5\"\ny = \"v\"\nz = \"(-1 + u*0.5)*v\"\n"
                            "u = [0, 4]\nv = [0, 3]\ngrid = [4, 3]\n";

// Rows run over y from 0 to 3 and columns over x from -1 to 1 in steps of 0.5, so the last row is
// -3, -1.5, 0, 1.5, 3. These values are exact in the six decimals of to_string, so rounding cannot
// move a pixel. The first line also shows that a comment is skipped.
std::string heights()
{
    std::string csv = "# z = x*y, one row for each y\n";
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 5; ++i)
            csv += (i ? "," : "") + std::to_string((-1 + i * 0.5) * j);
        csv += "\n";
    }
    return csv;
}

}  // namespace

TEST(datafile, heightsandpointsdrawastheformulas)
{
    tempfolder t;
    writefile(t.file("h.csv"), heights());
    writefile(t.file("h.toml"), "[[surface]]\ndata = \"h.csv\"\nx = [-1, 1]\ny = [0, 3]\n");
    // The same points by columns: one grid line along v (y) per x, blank
    // lines between them, and in one run without them.
    std::string lines = "y, z ,x\n", run = lines;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            double x = -1 + i * 0.5;
            // The fields follow the header, y then z then x, so the columns must be found by name:
            // i = 4 and j = 3 give 3,3.000000,1.000000.
            std::string row = std::to_string(j) + "," + std::to_string(x * j) + "," +
                              std::to_string(x) + "\n";
            lines += row;
            run += row;
        }
        lines += "\n";
    }
    writefile(t.file("p.csv"), lines);
    writefile(t.file("r.csv"), run);
    const std::string bycolumns = "[[surface]]\ncolumns = [\"x\", \"y\", \"z\"]\ndata = ";
    writefile(t.file("p.toml"), bycolumns + "\"p.csv\"\n");
    // This scene names its data by the path from t.file; the other two use a bare name, which is
    // looked up beside the scene file.
    writefile(t.file("r.toml"), bycolumns + "\"" + t.file("r.csv") + "\"\n");

    surfrender::image expected = draw(parsescene(formula, "f.toml"));
    // Blank pictures would also be equal, so the expected one must have more than 1000 pixels of
    // colour 15.
    ASSERT_GT(std::count(expected.pixels.begin(), expected.pixels.end(), 15), 1000);
    for (const char *name : {"h.toml", "p.toml", "r.toml"}) {
        SCOPED_TRACE(name);
        loadedscene f = readscene(t.file(name));
        ASSERT_EQ(f.scene.surfaces.size(), 1u);
        // nu and nv count cells, one fewer than the 5 x 4 points.
        EXPECT_EQ(f.scene.surfaces[0].nu, 4);
        EXPECT_EQ(f.scene.surfaces[0].nv, 3);
        EXPECT_EQ(draw(std::move(f)).pixels, expected.pixels);
    }
}

TEST(datafile, emptyandnancellsleavetheirpatchesout)
{
    tempfolder t;
    // The empty cell is the middle of 3 x 3 points. The NaN in the corner adds no further hole
    // here, but the reader has to accept that spelling.
    writefile(t.file("h.csv"), "0,0,0\n0,,0\n0,0,NaN\n");
    writefile(t.file("h.toml"), "[[surface]]\ndata = \"h.csv\"\nx = [0, 2]\ny = [0, 2]\n");
    loadedscene f = readscene(t.file("h.toml"));
    std::vector<surfrender::surfacesurvey> s = surfrender::survey(f.scene);
    EXPECT_EQ(s[0].cells, 4);
    EXPECT_EQ(s[0].patches, 0);  // the middle point touches all four cells
    // A corner point touches one cell only, so 3 of the 4 stay. The scene is read again to pick up
    // the new data.
    writefile(t.file("h.csv"), "0,0,0\n0,0,0\n0,0,nan\n");
    EXPECT_EQ(surfrender::survey(readscene(t.file("h.toml")).scene)[0].patches, 3);
}

TEST(datafile, faultsnamethefilelineandcolumn)
{
    tempfolder t;
    // Columns count characters from 1, blanks included: x5 starts at the fourth, and the message
    // quotes it without the blanks around it.
    writefile(t.file("bad.csv"), "1,2,3\n4, x5 ,6\n");
    writefile(t.file("short.csv"), "1,2,3\n4,5\n");
    writefile(t.file("one.csv"), "1,2,3\n");
    writefile(t.file("cols.csv"), "a,b,c\n1,2,3\n");
    writefile(t.file("ragged.csv"), "x,y,z\n0,0,0\n0,1,0\n\n1,0,0\n\n");
    // 1e999 is beyond the range of a double and must be refused, not taken as infinity or as a
    // hole.
    writefile(t.file("inf.csv"), "1,2\n3,1e999\n");
    // Neither is read: a FIFO with no writer would hold the reader forever.
    ASSERT_EQ(::mkfifo(t.file("fifo.csv").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(t.file("folder.csv").c_str(), 0700), 0);
    const std::string heights = "[[surface]]\nx = [0, 1]\ny = [0, 1]\ndata = ";
    const std::string points = "[[surface]]\ncolumns = [\"x\", \"y\", \"z\"]\ndata = ";
    // h.csv and p.csv are not written in this test: faults in the scene's own keys must be
    // reported before the data file is opened, or the message would be that it cannot be read.
    struct fault {
        std::string scene, message;
    } faults[] = {
        {heights + "\"bad.csv\"\n", t.file("bad.csv") + ":2:4: not a finite number: \"x5\""},
        {heights + "\"inf.csv\"\n", t.file("inf.csv") + ":2:3: not a finite number: \"1e999\""},
        {heights + "\"short.csv\"\n",
         t.file("short.csv") + ":2:1: a row of 2 numbers; the first has 3"},
        {heights + "\"one.csv\"\n",
         t.file("one.csv") + ": a grid of heights needs at least 2 rows of 2 numbers"},
        {heights + "\"none.csv\"\n",
         t.file("none.csv") + ": cannot read the data file: No such file or directory"},
        {points + "\"cols.csv\"\n",
         t.file("cols.csv") + ":1:1: no column \"x\" (the header has a, b, c)"},
        {points + "\"ragged.csv\"\n",
         t.file("ragged.csv") + ":5:1: a grid line of 1 points; the first has 2"},
        {"[[surface]]\ndata = \"h.csv\"\n",
         t.file("s.toml") + ":2:8: surface 1: heights from data need x = [min, max]"},
        {heights + "\"h.csv\"\ngrid = 4\n",
         t.file("s.toml") + ":5:1: unknown key \"grid\" in surface 1 (heights)"},
        {points + "\"p.csv\"\nx = [0, 1]\n",
         t.file("s.toml") + ":4:1: unknown key \"x\" in surface 1 (points from columns)"},
        {"[[surface]]\ncolumns = [\"x\", \"y\"]\ndata = \"p.csv\"\n",
         t.file("s.toml") + ":2:11: surface 1 columns must name three columns"},
        {"[[surface]]\ndata = 3\n", t.file("s.toml") + ":2:8: surface 1 data must be the name"},
        {heights + "\"/dev/zero\"\n", "/dev/zero: the data file is not a regular file"},
        {heights + "\"fifo.csv\"\n", t.file("fifo.csv") + ": the data file is not a regular file"},
        {heights + "\"folder.csv\"\n",
         t.file("folder.csv") + ": the data file is not a regular file"},
    };
    for (const fault &f : faults) {
        SCOPED_TRACE(f.scene);
        writefile(t.file("s.toml"), f.scene);
        try {
            readscene(t.file("s.toml"));
            // Reached only if nothing was thrown; without it a fault that went unnoticed would
            // pass.
            ADD_FAILURE() << "read without a fault";
        } catch (const sceneerror &e) {
            // Only the start of the message is compared, so an expected text may stop before its
            // end.
            EXPECT_EQ(std::string(e.what()).substr(0, f.message.size()), f.message);
        }
    }
}
