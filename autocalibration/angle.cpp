/*
 * Converts angles between degrees and radians by scaling with a fixed pi, e.g. 180 degrees to pi.
 */
#include "angle.h"

namespace kvac {

namespace {
const double kPi = 3.141592653589793;
}

double Angle::toRadians(double degrees)
{
    return kPi * degrees / 180.0;
}

double Angle::toDegrees(double radians)
{
    return 180.0 * radians / kPi;
}

} // namespace kvac
