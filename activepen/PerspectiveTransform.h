#pragma once

#include "TPolygon.h"
#include "TVector.h"
#include "vintara_export.h"

#include <vector>

// A 3 x 3 projective transform of the plane acting on column vectors
// (x, y, 1): w = m20 x + m21 y + m22, x' = (m00 x + m01 y + m02) / w,
// y' = (m10 x + m11 y + m12) / w.
class PerspectiveTransform
{
public:
    TPolygon srcQuad;
    TPolygon dstQuad;
    double m00 = 1.0, m01 = 0.0, m02 = 0.0;
    double m10 = 0.0, m11 = 1.0, m12 = 0.0;
    double m20 = 0.0, m21 = 0.0, m22 = 1.0;

    // The identity with empty quads.
    PerspectiveTransform() = default;
    PerspectiveTransform(TPolygon src, TPolygon dst);

    // Maps vertex i of src onto vertex i of dst (the first four of each).
    void Init(TPolygon src, TPolygon dst);
    TVector Filter(const TVector& p) const;

    VINTARA_EXPORT static void getSquareToQuad(double x0, double y0, double x1, double y1, double x2, double y2,
                                               double x3, double y3, PerspectiveTransform* tx);
    VINTARA_EXPORT static PerspectiveTransform getSquareToQuad(double x0, double y0, double x1, double y1,
                                                               double x2, double y2, double x3, double y3);
    VINTARA_EXPORT static PerspectiveTransform getQuadToSquare(double x0, double y0, double x1, double y1,
                                                               double x2, double y2, double x3, double y3);
    VINTARA_EXPORT static PerspectiveTransform getQuadToQuad(double x0, double y0, double x1, double y1,
                                                             double x2, double y2, double x3, double y3,
                                                             double x0p, double y0p, double x1p, double y1p,
                                                             double x2p, double y2p, double x3p, double y3p);

    VINTARA_EXPORT void makeAdjoint();
    // This transform first, then T.
    VINTARA_EXPORT void concatenate(PerspectiveTransform T);
    // T first, then this transform.
    VINTARA_EXPORT void preConcatenate(PerspectiveTransform T);

    VINTARA_EXPORT void setToIdentity();
    VINTARA_EXPORT void setToTranslation(double tx, double ty);
    VINTARA_EXPORT void setToRotation(double theta);
    VINTARA_EXPORT void setToRotation(double theta, double x, double y);
    VINTARA_EXPORT void setToScale(double sx, double sy);
    VINTARA_EXPORT void setToShear(double shx, double shy);

    VINTARA_EXPORT void translate(double tx, double ty);
    VINTARA_EXPORT void rotate(double theta);
    VINTARA_EXPORT void rotate(double theta, double x, double y);
    VINTARA_EXPORT void scale(double sx, double sy);
    VINTARA_EXPORT void shear(double shx, double shy);

    // Copies T's matrix, not its quads.
    VINTARA_EXPORT void setTransform(PerspectiveTransform T);
    VINTARA_EXPORT void setTransform(std::vector<std::vector<double>> rows);

    // Not const: a host links these under the decorated names of plain
    // member functions.
    VINTARA_EXPORT double getDeterminant();
    VINTARA_EXPORT bool isIdentity();
    VINTARA_EXPORT void normalize();
    VINTARA_EXPORT std::vector<std::vector<double>> getMatrix();
};
