// The lens calibration functions as a host reaches them: through the exports
// of the shared library.
#include "lens_calibration_exports.h"
#include "lenstestsupport.h"

#include <gtest/gtest.h>

using namespace lenstest;

TEST(LensApi, SavedModelReadsBackAndCalibrationFillsTheOutputs)
{
    TempDir dir;
    cv::Mat k = cameraMatrix();
    cv::Mat d = gridCoefficients();
    const std::string kFile = dir.file("intrinsics.xml");
    const std::string dFile = dir.file("distortion.yml");
    // UDSaveToFile stores the matrix under the key intrinsics and the coefficients under
    // distortion, and both read back exactly.
    UDSaveToFile(k.ptr<double>(), d.ptr<double>(), kFile.c_str(), dFile.c_str());
    cv::Mat readK;
    cv::Mat readD;
    cv::FileStorage(kFile, cv::FileStorage::READ)["intrinsics"] >> readK;
    cv::FileStorage(dFile, cv::FileStorage::READ)["distortion"] >> readD;
    EXPECT_EQ(cv::norm(readK, k, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(readD, d, cv::NORM_INF), 0.0);

    // A 9 x 9 grid, distorted with this model and written in serpentine order, lets
    // UDCalibrateCamera recover the model's focal lengths and k1 within the tolerances below.
    const int n = 9;
    const std::string points =
        dir.write("points.txt", pointsFileText(n, serpentine(distortedGrid(n, k, d), n)));
    double outK[9] = {};
    double outD[5] = {};
    UDCalibrateCamera(points.c_str(), outK, outD);
    EXPECT_NEAR(outK[0], 600.0, 0.01);
    EXPECT_NEAR(outK[4], 610.0, 0.01);
    EXPECT_NEAR(outD[0], -0.05, 1e-4);
}

TEST(LensApi, BadArgumentsChangeNothing)
{
    TempDir dir;
    double k[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    double d[5] = {1, 2, 3, 4, 5};
    // A null path, a points file the calibration rejects and null outputs each leave the arrays as
    // they were.
    UDCalibrateCamera(nullptr, k, d);
    UDCalibrateCamera(dir.write("bad.txt", "9 9 0 0 752 480 1 2 3").c_str(), k, d);
    UDCalibrateCamera(dir.file("bad.txt").c_str(), nullptr, nullptr);
    EXPECT_EQ(k[8], 9.0);
    EXPECT_EQ(d[4], 5.0);

    // Null file names, null arrays or a directory that does not exist write no file.
    UDSaveToFile(k, d, nullptr, nullptr);
    UDSaveToFile(nullptr, nullptr, dir.file("k.xml").c_str(), dir.file("d.xml").c_str());
    UDSaveToFile(k, d, dir.file("no/such/dir/k.xml").c_str(), dir.file("no/such/dir/d.xml").c_str());
    EXPECT_FALSE(std::filesystem::exists(dir.file("k.xml")));
}
