#pragma once

#include "TVector.h"

#include <opencv2/core/types.hpp>

// A lens correction of camera points. The eight operations keep this order.
// Corrections are owned and destroyed as their concrete type, never through
// this interface (hence the protected, non-virtual destructor).
class ICorrection
{
public:
    virtual void correctIntrinsicFileCenter(double* points, int count) = 0;
    virtual TVector filter(TVector point, bool flag) = 0;
    virtual void init(double* points, int pointCount, int columns, int rows, int imageWidth, int imageHeight) = 0;
    virtual void init(const char* pointsFile) = 0;
    virtual bool init(const char* cameraMatrixFile, const char* coefficientsFile) = 0;
    virtual void init(double* cameraMatrix, double* coefficients) = 0;
    virtual bool init(const char* pointsFile, int passes, const char* cameraMatrixFile,
                      const char* coefficientsFile, double focalScale) = 0;
    virtual bool init(cv::Point2f* points, int columns, int rows, int imageWidth, int imageHeight, int passes,
                      const char* cameraMatrixFile, const char* coefficientsFile, double focalScale) = 0;

protected:
    ~ICorrection() = default;
};
