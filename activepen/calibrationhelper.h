#pragma once

#include "TVector.h"
#include "TransformGrid.h"
#include "vintara_export.h"

#include <vector>

// Reads a calibration-points file (the grid of calibration targets and the
// camera positions at which they were seen) and builds calibration grids from
// it. Stateless: every operation is static.
class VINTARA_EXPORT CalibrationHelper
{
public:
    // The camera points of the file, in file order. The header fields the file
    // holds are written to the out-parameters (those given as null are
    // skipped); the others keep what the caller set.
    static std::vector<TVector> loadPoints(const char* path, int* columns, int* rows, double* marginX,
                                           double* marginY);

    // A new grid, owned by the caller, from paired camera and screen points in
    // serpentine order of a columns x columns grid; camera to screen, or
    // screen to camera when inverse. Not ready when the paired points do not
    // make such a grid.
    static TransformGrid* getCalibration(std::vector<TVector> cameraPoints,
                                                         std::vector<TVector> screenPoints, int width, int height,
                                                         int columns, bool inverse);
    // The same with the screen positions of the targets laid out from the
    // margins (fractions of the screen size).
    static TransformGrid* getCalibration2(std::vector<TVector> cameraPoints, int width, int height,
                                                          int columns, int rows, double marginX, double marginY,
                                                          bool inverse);
    // The grid of a calibration-points file, owned by the caller.
    static TransformGrid* loadCalibration(const char* path, int width, int height, bool inverse);
};
