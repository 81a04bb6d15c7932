#pragma once

#include "TVector.h"

#include <cstddef>
#include <vector>

class TransformGrid;
class ICorrection;
class PointCells;

// Cleans the finger-candidate list of one frame of the laser-curtain engine:
// drops candidates too small for their place on the screen (unless the
// previous frame had a blob close by), drops non-stylus candidates near a
// stylus candidate and merges candidates that land on almost the same screen
// point. The candidates that survive the size and noise rules become the
// history the next frame is compared with.
//
// The engine drives it on each finger frame in this order: sizeFilter,
// removeNoiseNearStylus, addBlobs (with a copy), MergeStylus.
class BlobFilter
{
public:
    BlobFilter();

    // Stores grid, lens and frame size and allocates both size arrays
    // (width x height, zero until populateSizeArrays fills them). The device
    // model is accepted without effect.
    void setParams(TransformGrid* grid, ICorrection* lens, int width, int height, int deviceModel);
    // Replaces grid and lens correction (neither is owned).
    void updateParams(TransformGrid* grid, ICorrection* lens);
    // Accepted without effect.
    void setUserMode(int mode);
    // Fills both size arrays from the laser geometry: largest minimum at the
    // laser origin, smallest at and beyond the far-corner distance.
    void populateSizeArrays(TVector origin, TVector farCorner, double distance);

    void sizeFilter(std::vector<TVector>* candidates);
    void removeNoiseNearStylus(std::vector<TVector>* candidates);
    void MergeStylus(std::vector<TVector>* candidates);
    void addBlobs(std::vector<TVector> candidates);

    // Minimum blobSize at a camera pixel; 0 outside the frame.
    int fingerMinSizeAt(int x, int y) const;
    int stylusMinSizeAt(int x, int y) const;
    int frameWidth() const { return width; }
    int frameHeight() const { return height; }
    const std::vector<TVector>& fingerCandidatesOfLastFrame() const { return fingerHistory; }
    const std::vector<TVector>& stylusCandidatesOfLastFrame() const { return stylusHistory; }

private:
    bool pixelOf(const TVector& candidate, size_t* index) const;
    static bool nearHistory(const TVector& candidate, const std::vector<TVector>& history, const PointCells& cells);
    TVector screenPosition(const TVector& candidate) const;
    std::vector<TVector> screenPositions(const std::vector<TVector>& candidates) const;

    std::vector<int> fingerMinSize;
    std::vector<int> stylusMinSize;
    int width = 0;
    int height = 0;
    TransformGrid* grid = nullptr;
    ICorrection* undistortion = nullptr;
    int distanceUnit = 11;
    std::vector<TVector> fingerHistory;
    std::vector<TVector> stylusHistory;
    int fingerSizeBase = 1;
    int fingerSizeTop = 35;
    int stylusSizeBase = 5;
    int stylusSizeTop = 50;
};
