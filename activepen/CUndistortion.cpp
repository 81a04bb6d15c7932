// Exported lens calibration functions of libactivepen (no handle).
#include "OcvUndistortion.h"
#include "filecheck/RegularFile.h"
#include "vintara_export.h"

#include <algorithm>
#include <exception>

extern "C" {

// Calibrates a camera model from an undistortion points file and copies its
// camera matrix (row by row) and its five coefficients out. The outputs stay
// untouched when the file gives no model.
VINTARA_EXPORT void UDCalibrateCamera(const char* pointsFile, double* cameraMatrix, double* coefficients)
{
    if (!pointsFile || !cameraMatrix || !coefficients)
        return;
    // Its reader would refuse it without a word, or wait for ever on a FIFO.
    if (RegularFile::refusedAsNoRegularFile("UDCalibrateCamera", pointsFile))
        return;
    try {
        OcvUndistortion correction;
        correction.init(pointsFile);
        if (!correction.ready)
            return;
        const cv::Mat& k = correction.intrinsic_matrix;
        const cv::Mat& d = correction.distortion_coeffs;
        std::copy(k.ptr<double>(), k.ptr<double>() + 9, cameraMatrix);
        std::copy(d.ptr<double>(), d.ptr<double>() + 5, coefficients);
    } catch (const std::exception&) {
    }
}

// Writes a camera matrix (nine values row by row) and five coefficients to two
// persistence files. Neither is written when a path names something other
// than a regular file: a FIFO would hold the host for ever.
VINTARA_EXPORT void UDSaveToFile(double* cameraMatrix, double* coefficients, const char* cameraMatrixFile,
                                 const char* coefficientsFile)
{
    if (!cameraMatrix || !coefficients)
        return;
    const char* call = "UDSaveToFile";
    if (RegularFile::refusedAsNoRegularFile(call, cameraMatrixFile) ||
        RegularFile::refusedAsNoRegularFile(call, coefficientsFile))
        return;
    try {
        OcvUndistortion correction;
        correction.init(cameraMatrix, coefficients);
        correction.saveParams(cameraMatrixFile, coefficientsFile);
    } catch (const std::exception&) {
    }
}

} // extern "C"
