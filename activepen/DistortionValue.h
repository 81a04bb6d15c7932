#pragma once

#include "vintara_export.h"

// One entry of a distortion table: the distortion (a fraction; positive pulls
// points towards the centre) at a field angle.
class VINTARA_EXPORT DistortionValue
{
public:
    double fieldAngle;
    double distortion;

    DistortionValue(double fieldAngle, double distortion);
    ~DistortionValue();
};
