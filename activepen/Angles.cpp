/*
 * Converts degrees to radians and back, and scales a point's distance from the image centre into a
 * field angle.
 */
#include "Angles.h"

#include <cmath>

namespace {
constexpr double Pi = 3.141592653589793;
}

double Angle::toRadians(double degrees) { return degrees * Pi / 180.0; }

double Angle::toDegrees(double radians) { return radians * 180.0 / Pi; }

double Angle::pointToAngle(double x, double y, int width, int height, double maxAngle)
{
    const double cx = width * 0.5;
    const double cy = height * 0.5;
    const double dx = x - cx;
    const double dy = y - cy;
    // For 640x480 and maxAngle 60, point (0,240) lies 320 of 400 pixels out, giving 48.
    return std::sqrt(dx * dx + dy * dy) / std::sqrt(cx * cx + cy * cy) * maxAngle;
}
