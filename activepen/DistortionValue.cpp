/*
 * Defines the constructor and default destructor of a distortion table entry.
 */
#include "DistortionValue.h"

DistortionValue::DistortionValue(double fieldAngle, double distortion) : fieldAngle(fieldAngle), distortion(distortion)
{
}

DistortionValue::~DistortionValue() = default;
