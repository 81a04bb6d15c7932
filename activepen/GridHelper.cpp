/*
 * Builds calibration point grids, turns column-ordered point lists into quad cells and transform
 * areas, interpolates shift tables, and walks frame borders through a TransformGrid. Vertex lists
 * come in serpentine or plain column order, and VerticesToQuads undoes the serpentine order before
 * pairing neighbours. The shift look-ups find a segment on [0, 1] with locate and blend the two
 * samples around it, nesting once more for a two-dimensional table. CorrectBlobFilter chains a
 * correction, a formula and the grid to place each polygon vertex, then shifts it by the tables at
 * its screen position.
 */
#include "GridHelper.h"

#include "ICorrection.h"
#include "TransformGrid.h"
#include "blobcorrectionbyformula.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

namespace {

const char* const QuadCountMismatchMessage = "srcQuads.size() != dstQuads.size()";
const char* const QuadSizeMessage = "srcQuads[i].size() != 4 || dstQuads[i].size() != 4";

// Step of the border walks, added up repeatedly along each edge.
constexpr double BorderStep = 0.1;
// A calibration border walk longer than this many steps per edge comes from
// a margin far outside the frame; it is not walked.
constexpr double MaxBorderSteps = 10000.0;

void printLine(const char* text) { std::cout << text << std::endl; }

// Position of index i of count points spread from margin to extent - margin.
double gridCoordinate(int i, int count, double margin, double extent)
{
    // The first and last indices are pinned to the exact margins rather than computed, so rounding
    // cannot move the ends; with count 3, margin 10 and extent 100 the positions are 10, 50 and
    // 90.
    if (i == 0)
        return margin;
    if (i == count - 1)
        return extent - margin;
    return margin + i * (extent - 2.0 * margin) / (count - 1);
}

GridHelper::VertexList layOut(int columns, int rows, double marginX, double marginY, double width, double height,
                              bool serpentine)
{
    GridHelper::VertexList vertices;
    // Fewer than two points in either direction gives an empty list, since count - 1 divides the
    // spacing.
    if (columns < 2 || rows < 2)
        return vertices;
    vertices.reserve(static_cast<size_t>(columns) * rows);
    for (int c = 0; c < columns; ++c) {
        // With serpentine order and three rows, column 1 is emitted as rows 2, 1, 0, matching the
        // order VerticesToQuads turns back.
        const bool reversed = serpentine && c % 2 == 1;
        for (int r = 0; r < rows; ++r) {
            const int row = reversed ? rows - 1 - r : r;
            vertices.emplace_back(gridCoordinate(c, columns, marginX, width), gridCoordinate(row, rows, marginY, height));
        }
    }
    return vertices;
}

// Finds the segment of n equally spaced samples on [0, 1] that holds t
// (clamped): its upper index k >= 1 and the weight w of sample k.
void locate(double t, size_t n, size_t& k, double& w)
{
    // Callers pass n >= 2. Clamping keeps k within 1..n-1 and w within [0, 1]; with n = 5 and t =
    // 0.6, k stops at 3 (0.75 is not below 0.6) and w = (0.6 - 0.5) * 4 = 0.4.
    t = std::clamp(t, 0.0, 1.0);
    const double last = static_cast<double>(n - 1);
    k = 1;
    while (k < n - 1 && static_cast<double>(k) / last < t)
        ++k;
    w = (t - static_cast<double>(k - 1) / last) * last;
}

} // namespace

GridHelper::VertexList GridHelper::CalcVertices(int columns, int rows, double marginX, double marginY, double width,
                                                double height)
{
    return layOut(columns, rows, marginX, marginY, width, height, true);
}

GridHelper::VertexList GridHelper::CalcVerticesNormal(int columns, int rows, double marginX, double marginY,
                                                      double width, double height)
{
    return layOut(columns, rows, marginX, marginY, width, height, false);
}

GridHelper::QuadList GridHelper::VerticesToQuads(VertexList vertices, int n)
{
    QuadList quads;
    // Only a square grid of n x n points (n >= 2) has a known layout; any
    // other list would be read and written past its end.
    if (n < 2 || vertices.size() != static_cast<size_t>(n) * static_cast<size_t>(n))
        return quads;

    const size_t line = static_cast<size_t>(n);
    // Odd columns run bottom to top: turn them back to top to bottom.
    for (size_t c = 1; c < line; c += 2)
        std::reverse(vertices.begin() + c * line, vertices.begin() + (c + 1) * line);

    // Cell c * (n - 1) + r has the corners (c, r), (c+1, r), (c+1, r+1), (c, r+1).
    quads.reserve((line - 1) * (line - 1));
    for (size_t c = 0; c + 1 < line; ++c) {
        for (size_t r = 0; r + 1 < line; ++r) {
            // With n = 3, cell 0 takes vertices 0, 3, 4 and 1 after the reversal.
            const size_t i = c * line + r;
            quads.push_back({vertices[i], vertices[i + line], vertices[i + line + 1], vertices[i + 1]});
        }
    }
    return quads;
}

std::vector<TransformArea> GridHelper::VerticesToAreas(VertexList src, VertexList dst, VertexList hit, int n)
{
    return QuadsToAreas(VerticesToQuads(std::move(src), n), VerticesToQuads(std::move(dst), n),
                        VerticesToQuads(std::move(hit), n));
}

std::vector<TransformArea> GridHelper::QuadsToAreas(QuadList srcQuads, QuadList dstQuads, QuadList hitQuads)
{
    std::vector<TransformArea> areas;
    // Every source quad needs its destination and its hit quad.
    if (srcQuads.size() != dstQuads.size() || hitQuads.size() < srcQuads.size()) {
        printLine(QuadCountMismatchMessage);
        return areas;
    }
    areas.reserve(srcQuads.size());
    for (size_t i = 0; i < srcQuads.size(); ++i) {
        // A quad with other than four corners is skipped with a message, so the result can be
        // shorter than srcQuads and later cells move down in index.
        if (srcQuads[i].size() != 4 || dstQuads[i].size() != 4) {
            printLine(QuadSizeMessage);
            continue;
        }
        // Hit quads past srcQuads.size() are never used.
        areas.emplace_back(TPolygon(std::move(srcQuads[i])), TPolygon(std::move(dstQuads[i])),
                           TPolygon(std::move(hitQuads[i])));
    }
    return areas;
}

std::vector<TPolygon> GridHelper::VerticesToPolygons(VertexList vertices, int n)
{
    std::vector<TPolygon> polygons;
    for (std::vector<TVector>& quad : VerticesToQuads(std::move(vertices), n))
        if (quad.size() == 4)
            polygons.emplace_back(std::move(quad));
    return polygons;
}

double GridHelper::calcShiftsLinear(std::vector<double> values, double t)
{
    // Both calcShiftsLinear overloads take their tables by value and only forward to shiftAt.
    return shiftAt(values, t);
}

double GridHelper::calcShiftsLinear(ShiftTable rows, double u, double v)
{
    return shiftAt(rows, u, v);
}

double GridHelper::shiftAt(const std::vector<double>& values, double t)
{
    // An empty table answers 0 and a single value answers itself for any t; a NaN t answers 0
    // because clamping would not tame it. With values {0, 10} and t = 0.25, k is 1, w is 0.25 and
    // the result is 2.5.
    if (values.empty())
        return 0.0;
    if (values.size() == 1)
        return values[0];
    if (std::isnan(t))
        return 0.0;
    size_t k;
    double w;
    locate(t, values.size(), k, w);
    return values[k - 1] * (1.0 - w) + values[k] * w;
}

double GridHelper::shiftAt(const ShiftTable& rows, double u, double v)
{
    if (rows.empty())
        return 0.0;
    // u picks the rows to blend and v is interpolated within each row on its own, so rows may have
    // different lengths; a single row ignores u.
    if (rows.size() == 1)
        return shiftAt(rows[0], v);
    if (std::isnan(u))
        return 0.0;
    size_t k;
    double w;
    locate(u, rows.size(), k, w);
    const double before = shiftAt(rows[k - 1], v);
    const double after = shiftAt(rows[k], v);
    return before * (1.0 - w) + after * w;
}

namespace {
void mapThrough(TransformGrid* grid, GridHelper::VertexList& walk)
{
    // Without a grid the walk stays in frame coordinates.
    if (!grid)
        return;
    for (TVector& v : walk)
        v = grid->Filter(v);
}
} // namespace

GridHelper::VertexList GridHelper::CalcCalibrationBorder(double width, double height, TransformGrid* grid,
                                                         double margin)
{
    VertexList walk;
    // margin is a fraction of width and height. A NaN or infinite margin, one above 0.5 (end <
    // margin) or one far below 0 gives an empty walk.
    const double end = 1.0 - margin;
    if (!std::isfinite(margin) || end < margin || (end - margin) / BorderStep > MaxBorderSteps)
        return walk;

    // The edges run top left to right, right top to bottom, bottom right to left, then left bottom
    // to top. Each t is a running sum of steps, so how many points an edge gets depends on how
    // that sum compares with end.
    for (double t = margin; t <= end; t += BorderStep)
        walk.emplace_back(t * width, margin * height);
    for (double t = margin; t <= end; t += BorderStep)
        walk.emplace_back(end * width, t * height);
    for (double t = margin; t <= end; t += BorderStep)
        walk.emplace_back((1.0 - t) * width, end * height);
    for (double t = margin; t <= end; t += BorderStep)
        walk.emplace_back(margin * width, (1.0 - t) * height);
    mapThrough(grid, walk);
    return walk;
}

GridHelper::VertexList GridHelper::calcBorder(int width, int height, TransformGrid* grid)
{
    // Counting by index gives each edge exactly 11 points whatever the summed steps round to; each
    // corner appears twice, as the last point of one edge and the first of the next. With width
    // 640 the top edge runs x = 0, 64, ..., about 640.
    constexpr int VerticesPerEdge = 11;
    VertexList walk;
    walk.reserve(4 * VerticesPerEdge);
    double t = 0.0;
    for (int i = 0; i < VerticesPerEdge; ++i, t += BorderStep)
        walk.emplace_back(t * width, 0.0);
    t = 0.0;
    for (int i = 0; i < VerticesPerEdge; ++i, t += BorderStep)
        walk.emplace_back(static_cast<double>(width), t * height);
    t = 1.0;
    for (int i = 0; i < VerticesPerEdge; ++i, t -= BorderStep)
        walk.emplace_back(t * width, static_cast<double>(height));
    t = 1.0;
    for (int i = 0; i < VerticesPerEdge; ++i, t -= BorderStep)
        walk.emplace_back(0.0, t * height);
    mapThrough(grid, walk);
    return walk;
}

GridHelper::VertexList* GridHelper::CorrectBlobFilter(TPolygon* polygon, TransformGrid* grid, ICorrection* correction,
                                                      BlobCorrectionByFormula* formula, ShiftTable xShifts,
                                                      ShiftTable yShifts, bool invert, int width, int height)
{
    auto* corrected = new VertexList();
    // Any null input still gives a new empty list, owned by the caller like a filled one.
    if (!polygon || !grid || !correction || !formula)
        return corrected;

    const double sign = invert ? -1.0 : 1.0;
    for (const TVector& p : polygon->vertices) {
        // The vertex passes through the correction (second argument false) and then the formula;
        // the grid maps that result to the screen only to find where to read the shift tables. The
        // shift is added to the corrected point b, not to the screen point.
        TVector b = formula->filter(correction->filter(p, false));
        const TVector screen = grid->Filter(b);
        // u and v scale the screen point into the tables' [0, 1] range, and points outside are
        // clamped by locate. With a width of 0, u becomes infinite (clamped) or NaN (shift 0).
        const double u = screen.x / width;
        const double v = screen.y / height;
        b.x += sign * calcShiftsLinear(xShifts, u, v);
        b.y += sign * calcShiftsLinear(yShifts, u, v);
        corrected->push_back(std::move(b));
    }
    return corrected;
}
