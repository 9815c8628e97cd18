// Surfaces given as data: a grid of points, from arrays or from a CSV file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "surfrender/surfrender.hpp"

// (nu + 1) x (nv + 1) points, row i (along u) after row i - 1: the point
// (i, j) at x[i * (nv + 1) + j], likewise y and z. A value that is not
// finite leaves out the patches touching it.
struct gridpoints {
    int nu = 0, nv = 0;
    std::vector<double> x, y, z;
};

// s drawn through the points of g: u over [0, nu] and v over [0, nv] in
// steps of 1, each coordinate its value at a grid point and the bilinear
// blend of its cell between them, so that the normal about a cell centre
// is that of the cell's mean edge slopes. g must hold at least 2 x 2 points.
void setgridpoints(surfrender::surface &s, std::shared_ptr<const gridpoints> g);

// A CSV file of numbers as a grid; every fault is a sceneerror naming the
// file, and the line and column where there is one. A cell may be empty or
// "nan": the point is then missing. Lines starting with # are comments.
//
// Heights: one row of the file for each y from ylo to yhi, one column for
// each x from xlo to xhi (u along x, v along y, so that the front faces +z).
gridpoints csvheights(const std::string &path, double xlo, double xhi, double ylo, double yhi);
// Points: a header line of column names, then one point a line, taking x,
// y and z from the columns named; a blank line ends each line of the grid
// along v. Without blank lines the grid's lines are the runs of equal
// values of the first named column (or of the second, where the first
// changes at every point).
gridpoints csvpoints(const std::string &path, const std::string columns[3]);

// The same from a data file's text already read, path only naming it in
// the messages.
gridpoints csvheightsin(const std::string &text, const std::string &path, double xlo, double xhi,
                        double ylo, double yhi);
gridpoints csvpointsin(const std::string &text, const std::string &path,
                       const std::string columns[3]);
