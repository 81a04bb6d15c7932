#pragma once

// Conversions between degrees, radians and the field angle of an image point.
class Angle
{
public:
    static double toRadians(double degrees);
    static double toDegrees(double radians);
    // 0 at the image centre, maxAngle at each image corner.
    static double pointToAngle(double x, double y, int width, int height, double maxAngle);
};
