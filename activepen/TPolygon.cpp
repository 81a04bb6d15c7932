#include "TPolygon.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace {
// Hit distances never exceed this, however deep the point lies.
constexpr double MaxHitDistance = 1000.0;
}

TPolygon::TPolygon(std::vector<TVector> vertices) : vertices(std::move(vertices)) {}

TVector& TPolygon::operator[](int index) { return vertices[index]; }

const TVector& TPolygon::operator[](int index) const { return vertices[index]; }

double TPolygon::HitTest(TVector p) const
{
    if (vertices.size() < 3)
        return 0.0;

    bool inside = false;
    double best = MaxHitDistance;
    const TVector* prev = &vertices.back();
    for (const TVector& cur : vertices) {
        // a is the endpoint with the smaller x (cur when both are equal).
        const TVector& a = prev->x < cur.x ? *prev : cur;
        const TVector& b = prev->x < cur.x ? cur : *prev;

        // Even-odd crossing test with a vertical ray from p.
        if ((p.x <= cur.x) != (p.x <= prev->x) && (b.y - a.y) * (p.x - a.x) > (p.y - a.y) * (b.x - a.x))
            inside = !inside;

        // Distance to the edge's infinite line; a zero-length edge gives NaN,
        // which never compares below best.
        const double edgeLength = std::hypot(b.x - a.x, b.y - a.y);
        const double d = std::fabs((b.y - a.y) * p.x - (b.x - a.x) * p.y + b.x * a.y - b.y * a.x) / edgeLength;
        if (d < best)
            best = d;

        prev = &cur;
    }
    return inside ? best : -1.0;
}

double TPolygon::getArea() const
{
    if (vertices.size() < 3)
        return 0.0;
    double sum = 0.0;
    const TVector* prev = &vertices.back();
    for (const TVector& cur : vertices) {
        sum += (cur.x - prev->x) * (prev->y + cur.y) * 0.5;
        prev = &cur;
    }
    return std::fabs(sum);
}

void TPolygon::CropImage(cv::Mat& image, cv::Mat& mask) const { cv::bitwise_and(image, mask, image); }

TPolygon TPolygon::Clone() const
{
    TPolygon copy;
    copy.vertices.reserve(vertices.size());
    for (const TVector& v : vertices)
        copy.vertices.push_back(v.Clone());
    return copy;
}
