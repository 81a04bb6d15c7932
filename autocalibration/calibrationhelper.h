/*
 * Declares PointList and PointLists, the flat and nested point vectors passed between the
 * calibration steps, and CalibrationHelper, whose static functions transform them without keeping
 * any state.
 */
#pragma once

#include "tvector.h"

#include <QString>
#include <opencv2/core.hpp>

#include <vector>

namespace kvac {

using PointList = std::vector<CalibPoint>;
using PointLists = std::vector<PointList>;

// Grid geometry of the calibration run: where a segment's dots go on the
// screen, grouping of points into rows and columns, the serpentine column
// order of the result file, mirroring, and the hand-tuned corrections.
class CalibrationHelper {
public:
    CalibrationHelper() {}

    // Returns columns * rows points in column-major order, or none when columns or rows is below
    // 2. rightOut, leftOut and verticalOut may each be null.
    static PointList calcCalibrationPoints(int columns, int rows, int width, int height,
                                           int dotWidth, int dotHeight, double rightMargin,
                                           double leftMargin, int verticalMargin, int offsetX,
                                           int offsetY, double* rightOut, double* leftOut,
                                           double* verticalOut);

    static PointLists extractRows(const PointList& points, int columns, int rows, bool sortByY);
    // Same as the four-argument form with sortByY false: the input must already be grouped row by
    // row.
    static PointLists extractRows(const PointList& points, int columns, int rows);
    static PointLists extractCols(const PointLists& rowsList, int columns, int rows);
    static PointLists extractCols(const PointList& points, int columns, int rows);
    static PointLists extractColsZickZack(const PointLists& cols, int columns, int rows);
    static PointLists extractColsZickZack(const PointList& points, int columns, int rows);
    static PointLists invertColsHorizontally(const PointLists& cols);
    static PointLists invertColsVertically(const PointLists& cols);
    static bool isInvertedCMOS(const PointList& points);
    static PointList flattenCols(const PointLists& lists);

    // These three and correctCornersTowardsCenter edit the given lists in place and return without
    // change on a null pointer.
    static void correctSideCols(PointLists* cols, double shift);
    static void correctOneSideYPositionWithRatio(PointLists* lists, bool first, double ratio);
    static void correctOneSideXPositionWithRatio(PointLists* lists, bool first, double ratio);
    static void correctCornersTowardsCenter(PointLists* cols, double factor, int mode);

    static QString toString(const PointList& points);
    static QString toString(const std::vector<cv::Point>& points);
};

} // namespace kvac
