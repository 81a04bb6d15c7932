#pragma once

#include "TVector.h"

// An extra radial and tangential correction of camera points about a centre,
// and a zoom about the same centre by k1.
class BlobCorrectionByFormula
{
public:
    TVector centre{320.0, 240.0};
    double k1 = 0.0;
    double k2 = 0.0;
    double k3 = 0.0;
    double p1 = 0.0;
    double p2 = 0.0;

    BlobCorrectionByFormula();

    void config(TVector centre, double k1, double k2, double k3, double p1, double p2);
    TVector filter(TVector p) const;
    static TVector filter(TVector p, TVector c, double k1, double k2, double k3, double p1, double p2);
    TVector zoom(TVector p) const;
};
