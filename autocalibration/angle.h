#pragma once

namespace kvac {

// Degree and radian conversion of the auto-calibration.
class Angle {
public:
    static double toRadians(double degrees);
    static double toDegrees(double radians);
};

} // namespace kvac
