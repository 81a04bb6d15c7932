#include "calibrationhelper.h"

#include "GridHelper.h"
#include "filecheck/RegularFile.h"

#include <algorithm>
#include <istream>
#include <iostream>
#include <locale>
#include <sstream>

namespace {

const char* const FileOkMessage = "file ok";
const char* const FileNotOkMessage = "file not ok";
const char* const LoadedMessage = "Calibration file loaded.";

// Positions of the header fields in the file.
enum HeaderPosition { ColumnsField = 0, RowsField = 1, MarginXField = 3, MarginYField = 4, FirstPointField = 9 };

constexpr float CellHitAreaScale = 1.1f;
constexpr int ScaleAboutCentroid = 4;
constexpr float BorderStretch = 10.0f;

// Truncates toward zero; false when the value is no int.
bool truncateToInt(double value, int& out)
{
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return false;
    out = static_cast<int>(value);
    return true;
}

// Stores one header value in its field; false for a count that is no int,
// which ends the reading like a word would.
bool takeHeaderValue(long long position, double value, int* columns, int* rows, double* marginX, double* marginY)
{
    switch (position) {
    case ColumnsField:
    case RowsField: {
        int count = 0;
        if (!truncateToInt(value, count))
            return false;
        if (int* field = position == ColumnsField ? columns : rows)
            *field = count;
        return true;
    }
    case MarginXField:
        if (marginX)
            *marginX = value;
        if (marginY)
            *marginY = value;
        return true;
    case MarginYField:
        if (marginY)
            *marginY = value;
        return true;
    default:
        return true;
    }
}

void printPoints(const std::vector<TVector>& points)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    for (const TVector& p : points)
        text << p.x << ' ' << p.y << '\n';
    text << LoadedMessage << '\n';
    std::cout << text.str() << std::flush;
}

// A grid that maps nothing, for inputs that make no calibration grid.
TransformGrid* emptyGrid(int width, int height)
{
    auto* grid = new TransformGrid();
    grid->width = width;
    grid->height = height;
    return grid;
}

} // namespace

std::vector<TVector> CalibrationHelper::loadPoints(const char* path, int* columns, int* rows, double* marginX,
                                                   double* marginY)
{
    std::vector<TVector> points;
    RegularFile regular(path);
    if (!regular.isOpen()) {
        std::cout << FileNotOkMessage << std::endl;
        return points;
    }
    std::cout << FileOkMessage << std::endl;
    std::istream& in = regular.stream();
    in.imbue(std::locale::classic());

    double value = 0.0;
    double pendingX = 0.0;
    for (long long position = 0; in >> value; ++position) {
        if (position < FirstPointField) {
            if (!takeHeaderValue(position, value, columns, rows, marginX, marginY))
                break;
        } else if ((position - FirstPointField) % 2 == 0) {
            pendingX = value;
        } else {
            points.emplace_back(pendingX, value);
        }
    }
    printPoints(points);
    return points;
}

TransformGrid* CalibrationHelper::getCalibration(std::vector<TVector> cameraPoints,
                                                                 std::vector<TVector> screenPoints, int width,
                                                                 int height, int columns, bool inverse)
{
    // Point i of one list pairs with point i of the other; the shorter list
    // ends the pairing. The grid builder takes exactly columns x columns
    // paired points (columns >= 2) and builds no cell from any other list.
    const size_t paired = std::min(cameraPoints.size(), screenPoints.size());
    if (columns < 2 || static_cast<long long>(columns) * columns != static_cast<long long>(paired))
        return emptyGrid(width, height);
    cameraPoints.resize(paired);
    screenPoints.resize(paired);

    std::vector<TransformArea> cells =
        inverse ? GridHelper::VerticesToAreas(screenPoints, cameraPoints, screenPoints, columns)
                : GridHelper::VerticesToAreas(cameraPoints, screenPoints, cameraPoints, columns);
    for (TransformArea& cell : cells)
        cell.ExtendHitArea(CellHitAreaScale, ScaleAboutCentroid);

    TransformGrid* grid = emptyGrid(width, height);
    grid->SetAreas(std::move(cells));
    grid->ExtendHitAreas(BorderStretch, static_cast<unsigned int>(columns));
    return grid;
}

TransformGrid* CalibrationHelper::getCalibration2(std::vector<TVector> cameraPoints, int width,
                                                                  int height, int columns, int rows, double marginX,
                                                                  double marginY, bool inverse)
{
    // Lay out no more targets than there are camera points for.
    if (columns < 2 || rows != columns ||
        static_cast<long long>(columns) * rows > static_cast<long long>(cameraPoints.size()))
        return emptyGrid(width, height);
    std::vector<TVector> targets =
        GridHelper::CalcVertices(columns, rows, marginX * width, marginY * height, width, height);
    return getCalibration(std::move(cameraPoints), std::move(targets), width, height, columns, inverse);
}

TransformGrid* CalibrationHelper::loadCalibration(const char* path, int width, int height,
                                                                  bool inverse)
{
    int columns = 0;
    int rows = 0;
    double marginX = 0.0;
    double marginY = 0.0;
    std::vector<TVector> points = loadPoints(path, &columns, &rows, &marginX, &marginY);
    return getCalibration2(std::move(points), width, height, columns, rows, marginX, marginY, inverse);
}
