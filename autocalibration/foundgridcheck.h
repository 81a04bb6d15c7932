#pragma once

#include "calibrationhelper.h"

#include <string>

namespace kvac {

// Checks the rows of dots found in the camera frames against the grid they
// belong to, judged from the found points themselves. A frame that still
// shows the picture before the current one (a window that draws late) holds
// real dots at the previous row's place, and a detector that picks a spot of
// noise or a dot's faint tail puts one point off the grid; neither is told
// by the dots' own light.
//
// The rows must follow in the order they are projected, each a good part of
// the row spacing past the row before, and every point must lie where its
// neighbours place it on a smooth grid: inside, near the midpoint of its two
// neighbours; at an end, near the point extrapolated from the two next to it.
// Distances count in the spacing of the neighbours, so the check holds
// whichever way the camera looks at the screen (keystone, upside down).
class FoundGridCheck {
public:
    // A row's dot lies at least this share of the row spacing past the same
    // column's dot of the row before.
    static constexpr double kMinRowStep = 1.0 / 3.0;
    // A point lies at most this share of its neighbours' spacing from their
    // midpoint ...
    static constexpr double kMaxMidpointOffset = 0.125;
    // ... or, at the end of a row or column, from the point the next two
    // extrapolate (both limits bound the same second difference). Correct
    // grids, keystoned and seen through a lens, stay within a quarter of
    // these; a spot taken 30 px beside a dot lies 2.5 times beyond.
    static constexpr double kMaxExtrapolatedOffset = 0.25;

    // screenRows: the screen positions of the segment's dots, row by row as
    // they are projected, each row's points in x order.
    explicit FoundGridCheck(const PointLists& screenRows);

    // Why row, found for the row after those taken (found holds the points
    // taken so far, row after row), does not fit the grid they form, as the
    // text that follows "[AC] row R: "; empty when it fits.
    std::string rowRefusal(const PointList& found, const PointList& row) const;

    // The row of the whole grid of found points (row after row) that fits
    // it worst, -1 when every point fits; why tells the reason as in
    // rowRefusal.
    int misfittingRow(const PointList& found, std::string& why) const;

private:
    struct Misfit {
        double excess = 0.0; // the worst offset over its limit; above 1 refuses
        int row = -1;
        std::string why;
    };

    PointLists foundRows(const PointList& found) const;
    double expectedSecondRowStep(const PointList& firstRow, int column) const;
    static void judgeRowAgainstNeighbours(const PointList& row, int rowIndex, Misfit& worst);
    static void judgeColumns(const PointLists& rows, int firstJudgedRow, bool onlyExtrapolated, Misfit& worst);

    PointLists screenRows_;
    int columns_;
};

} // namespace kvac
