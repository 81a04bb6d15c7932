#pragma once

// Calibration grids with a known camera-to-screen map, for tests that measure
// distances on the screen.

#include "TPolygon.h"
#include "TVector.h"
#include "TransformArea.h"
#include "TransformGrid.h"

#include <memory>
#include <vector>

// One cell that maps camera (x, y) to screen (scale x, scale y), or to
// (scale x, screenHeight - scale y) when flipY is set. Its hit area covers far
// more than any camera frame.
inline std::unique_ptr<TransformGrid> makeScaleGrid(double scale, double screenWidth, double screenHeight,
                                                    bool flipY = false)
{
    const double size = 1000.0;
    const std::vector<TVector> camera{{0, 0}, {size, 0}, {size, size}, {0, size}};
    std::vector<TVector> screen;
    for (const TVector& c : camera)
        screen.emplace_back(scale * c.x, flipY ? screenHeight - scale * c.y : scale * c.y);
    const std::vector<TVector> hit{{-1e5, -1e5}, {1e5, -1e5}, {1e5, 1e5}, {-1e5, 1e5}};

    auto grid = std::make_unique<TransformGrid>();
    grid->SetAreas({TransformArea(TPolygon(camera), TPolygon(screen), TPolygon(hit))});
    grid->width = screenWidth;
    grid->height = screenHeight;
    return grid;
}
