#pragma once

#include "ICorrection.h"
#include "TVector.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

class BlobCorrectionByFormula;

// Lens correction with an OpenCV camera model (3 x 3 camera matrix, five
// distortion coefficients k1, k2, p1, p2, k3), optionally replaced by a chain
// of refinement stages that are applied in order.
//
// Whenever the correction sets `ready` itself, both matrices are in place.
// Failed calibrations and unreadable files leave it as it was.
class OcvUndistortion final : public ICorrection
{
public:
    // Upper bound on the points of one calibration grid (files and callers).
    static constexpr long long MaxGridPoints = 1 << 20;
    // The line that refuses a model that fails correctsMiddleOfFrame or
    // correctsAreaOf, after the name of the call that brought it.
    static constexpr const char* RefusedFoldingModel =
        "%s: refused a lens model that does not correct the frame to distinct finite points in order\n";

    bool ready = false;
    cv::Mat intrinsic_matrix;  // 3 x 3, CV_64F; empty while absent
    cv::Mat distortion_coeffs; // 5 x 1, CV_64F; empty while absent
    std::vector<std::unique_ptr<OcvUndistortion>> stack; // refinement stages
    int columns = 0;
    int rows = 0;
    int pointCount = 0;
    int imageWidth = 0;
    int imageHeight = 0;

    OcvUndistortion();
    ~OcvUndistortion();
    OcvUndistortion(const OcvUndistortion&) = delete;
    OcvUndistortion& operator=(const OcvUndistortion&) = delete;

    // The principal point becomes the mean of count/2 (x, y) pairs.
    void correctIntrinsicFileCenter(double* points, int count) override;
    // Not ready: the point itself. Otherwise the undistorted point, in pixels
    // of the same camera matrix, as a fresh record. The flag has no effect.
    TVector filter(TVector point, bool flag) override;
    // Calibrates from count (x, y) pairs in serpentine block order.
    void init(double* points, int pointCount, int columns, int rows, int imageWidth, int imageHeight) override;
    // Calibrates from an undistortion points file.
    void init(const char* pointsFile) override;
    // Reads the camera matrix and the coefficients from two persistence files;
    // false (and nothing changed) unless both are read.
    bool init(const char* cameraMatrixFile, const char* coefficientsFile) override;
    // Nine camera-matrix values row by row and five coefficients: setModel,
    // without its answer.
    void init(double* cameraMatrix, double* coefficients) override;
    // Chain calibration from an undistortion points file.
    bool init(const char* pointsFile, int passes, const char* cameraMatrixFile, const char* coefficientsFile,
              double focalScale) override;
    // Chain calibration: stage 1 from the files (both given) or the points,
    // then one more stage per pass calibrated from the points corrected so
    // far. The points are corrected in place. False, and nothing changed, when
    // any stage fails or more than 100 passes are asked for (each costs a
    // calibration now and a stage on every later point).
    bool init(cv::Point2f* points, int columns, int rows, int imageWidth, int imageHeight, int passes,
              const char* cameraMatrixFile, const char* coefficientsFile, double focalScale) override;

    // The model from nine camera-matrix values row by row and five
    // coefficients. False, and nothing changed, when they are missing or are
    // no model that can correct points (as a model read from files).
    bool setModel(const double* cameraMatrix, const double* coefficients);
    // The model of `other` (which has one), with its grid and image members;
    // ready. The chain stays as it is.
    void takeModel(const OcvUndistortion& other);
    // True when the correction (its chain, or its own model) corrects the
    // middle of a width x height frame, the disc about its centre whose
    // radius is half its shorter side, to finite points in the same order: a
    // lattice over the disc corrects to points strictly increasing along
    // every row and column, each of which the model takes back near its
    // lattice point, and the own model does not fold anywhere in the disc.
    // Finite values can still be too extreme for that (a focal length of
    // 1e-300, k1 = 1e300 folding the frame onto one point, k1 = -4 with a
    // ring that corrects to no number).
    bool correctsMiddleOfFrame(int width, int height) const;
    // The same over the part of a width x height frame that the points of a
    // calibration grid cover (their convex hull), and for the points
    // themselves.
    bool correctsAreaOf(const std::vector<cv::Point2f>& gridPoints, int width, int height) const;

    // Calibrates the model from `pointCount` points (the grid and image
    // members must be set). False, and nothing changed, on failure.
    bool init(const cv::Point2f* points);

    // Serpentine reorder: blocks 0, 2, 4, ... of blockLength points are
    // reversed. Empty when n is not blocks * blockLength.
    static std::vector<cv::Point2f> convert(const cv::Point2f* points, int n, int blocks, int blockLength);
    // The same from n (x, y) pairs of doubles; the formula has no effect.
    static std::vector<cv::Point2f> convert(const double* points, int n, int blocks, int blockLength,
                                            BlobCorrectionByFormula* formula);

    // Reads an undistortion points file and returns its points in forward
    // block order, setting the grid and image members from its header. An
    // unreadable file, an absurd header or fewer points than the header
    // promises give an empty list and leave the members as they were.
    std::vector<cv::Point2f> loadPoints(const char* pointsFile);

    // Writes the camera matrix and the coefficients to two persistence files
    // (XML or YAML by extension). False when there is no model or a file
    // cannot be written.
    bool saveParams(const char* cameraMatrixFile, const char* coefficientsFile) const;

    // Corrects many points at once with exactly the result of `filter` on
    // each: chain stages in order (a stage that is not ready passes points
    // through), or the correction's own model; unchanged while not ready.
    void filterPoints(std::vector<cv::Point2d>& points) const;
    // filterPoints, telling which points the correction cannot correct: those
    // that have no correction, because they lie beyond the model's fold
    // (where the distortion stops being one-to-one, OpenCV hands a point back
    // uncorrected or a value of no use), and those corrected to no number.
    // The points that have one get OpenCV's correction all the same, even
    // where its few steps stop short of the exact one.
    void filterPoints(std::vector<cv::Point2d>& points, std::vector<bool>& missed) const;
    // Positions corrected as `correction` corrects the points (x, y) one by
    // one (filter with `flag`): in one batch when it is a camera model,
    // unchanged without one.
    static void filterPositions(ICorrection* correction, std::vector<cv::Point2d>& positions, bool flag = false);
    // filterPositions, telling which positions are not corrected: those of a
    // camera model's correction that it cannot correct, or any other
    // correction's that are no number.
    static void filterPositions(ICorrection* correction, std::vector<cv::Point2d>& positions, bool flag,
                                std::vector<bool>& missed);

private:
    // The radius (normalised) within which the own model does not fold, and
    // the coefficients and walking step it was found with.
    struct FoldFreeRadius
    {
        cv::Vec<double, 5> coefficients;
        double step = 0.0;
        double radius = 0.0;
    };
    mutable FoldFreeRadius foldFree;

    bool hasModel() const;
    // True when the own model folds (stops being one-to-one) at a camera
    // point within `radius` of `centre`: a camera point there would have no
    // correction, or two.
    bool foldsWithin(const cv::Point2d& centre, double radius) const;
    // Corrects the points with the own model, and marks in `missed` each
    // point that corrects to no number or to a point that the model does not
    // take back within `tolerance` pixels of it (marks already set stay).
    void undistortChecked(std::vector<cv::Point2d>& points, std::vector<bool>& missed, double tolerance) const;
    // Corrects the points with the own model, and marks in `missed` each
    // point that has no correction: one whose correction, run from OpenCV's
    // answer to convergence, does not land on it, or lands on it only beyond
    // the model's fold (marks already set stay).
    void undistortMarkingUncorrectable(std::vector<cv::Point2d>& points, std::vector<bool>& missed) const;
    // True when the correction (its chain, or its own model) corrects every
    // point, within `tolerance` as above; the points are corrected.
    bool correctsAll(std::vector<cv::Point2d>& points, double tolerance) const;
    void undistortInPlace(std::vector<cv::Point2d>& points) const;
    void setGrid(int columns, int rows, int imageWidth, int imageHeight);
};
