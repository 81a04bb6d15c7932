#pragma once

#include "DistortionValue.h"
#include "TVector.h"
#include "vintara_export.h"

#include <vector>

// Lens correction from a distortion table (distortion as a function of the
// field angle, applied radially about the moved image centre), or from a
// radial and tangential formula that the same file selects.
class VINTARA_EXPORT BlobCorrectionByMetrics
{
public:
    std::vector<DistortionValue> table; // ascending field angles
    TVector centre;
    double formulaK1 = 0.0;
    double formulaK2 = 0.0;
    double formulaP1 = 0.0;
    double formulaP2 = 0.0;
    bool useFormula = false;
    int imageWidth = 0;
    int imageHeight = 0;
    int maxFieldAngle = 0;
    double xShiftLeft = 0.0;
    double xShiftRight = 0.0;
    double offsetX = 0.0;
    double offsetY = 0.0;

    BlobCorrectionByMetrics(char* fileName, int imageWidth, int imageHeight);
    ~BlobCorrectionByMetrics();

    // Reads the distortion-table file. A missing or unreadable file leaves the
    // table empty and every value 0.
    void loadFile(char* fileName);
    // The corrected point as a fresh record; with shift, the x shift of the
    // image half it lands in is added.
    TVector filter(TVector p, bool shift);
    // The table's distortion at the point's field angle.
    double pointToDistortion(TVector p);
    TVector formulaCorrect(TVector p);
};
