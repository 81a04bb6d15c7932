/*
 * Tests OcvUndistortion against points made by a known distorting camera from lenstestsupport. A
 * correction is set up in one of three ways: from a camera matrix and coefficients
 * (modelCorrection), by a plain calibration from a slanted 9 x 9 grid given as a file or as x,y
 * pairs, or by a chain calibration that builds a stack of stages over a number of passes. The
 * checks measure how far the corrected grid is from a perspective view with homographyResidual,
 * compare filterPoints with filter point by point, and use Snapshot to require that a failed init
 * leaves every field as it was. Each test builds its own corrections, so no state carries over
 * between tests.
 */
#include "OcvUndistortion.h"
#include "lenstestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lenstest;

namespace {

// Both grid dimensions use this value (81 targets), because the failure cases expect init to
// reject a grid whose columns differ from its rows.
constexpr int GridSize = 9;
// Equals pointsFileText's default width, and twice the principal point x of cameraMatrix (376).
constexpr int ImageWidth = 752;
// Equals pointsFileText's default height, and twice the principal point y (240).
constexpr int ImageHeight = 480;

// init takes bare double pointers, so clones give it writable copies in the row order ptr<double>
// walks, and the caller's matrices stay untouched. Callers ignore the returned pointer.
OcvUndistortion* modelCorrection(OcvUndistortion& c, const cv::Mat& k = cameraMatrix(),
                                 const cv::Mat& d = coefficients())
{
    cv::Mat kc = k.clone();
    cv::Mat dc = d.clone();
    c.init(kc.ptr<double>(), dc.ptr<double>());
    return &c;
}

// Passes each point through filter with the flag false and widens the result to double, so output
// index i corresponds to input index i, as homographyResidual needs.
std::vector<cv::Point2d> filterAll(OcvUndistortion& c, const std::vector<cv::Point2f>& points)
{
    std::vector<cv::Point2d> out;
    for (const auto& p : points) {
        TVector q = c.filter(TVector(p.x, p.y), false);
        out.emplace_back(q.x, q.y);
    }
    return out;
}

// Widens raw float points so they can be measured with homographyResidual.
std::vector<cv::Point2d> asDouble(const std::vector<cv::Point2f>& points)
{
    return std::vector<cv::Point2d>(points.begin(), points.end());
}

// Everything that a failed operation must leave as it was.
struct Snapshot
{
    bool ready;
    cv::Mat k, d;
    size_t stages;
    int columns, rows, pointCount, width, height;

    // The matrices are cloned because copying a cv::Mat shares its data, and a change made in
    // place to the correction's matrices would then show up in the snapshot as well. Only the
    // stack's size is kept, so the stages themselves are checked through filter results instead.
    explicit Snapshot(const OcvUndistortion& c)
        : ready(c.ready), k(c.intrinsic_matrix.clone()), d(c.distortion_coeffs.clone()), stages(c.stack.size()),
          columns(c.columns), rows(c.rows), pointCount(c.pointCount), width(c.imageWidth), height(c.imageHeight)
    {
    }
    // Matrices must match with a largest absolute difference of exactly zero, not just be close.
    void expectSame(const OcvUndistortion& c) const
    {
        EXPECT_EQ(c.ready, ready);
        EXPECT_EQ(cv::norm(c.intrinsic_matrix, k, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(c.distortion_coeffs, d, cv::NORM_INF), 0.0);
        EXPECT_EQ(c.stack.size(), stages);
        EXPECT_EQ(c.columns, columns);
        EXPECT_EQ(c.rows, rows);
        EXPECT_EQ(c.pointCount, pointCount);
        EXPECT_EQ(c.imageWidth, width);
        EXPECT_EQ(c.imageHeight, height);
    }
};

} // namespace

// The correction is not ready before any init, and filter with true is expected to return the
// input unchanged, extra fields included.
TEST(OcvUndistortion, NotReadyReturnsThePointWithAllItsFields)
{
    OcvUndistortion c;
    TVector p(12.5, 7.25);
    p.blobSize = 33.0;
    p.shiftX = 1.5;
    p.areaIndices = {4, 2};
    TVector q = c.filter(p, true);
    EXPECT_EQ(q.x, 12.5);
    EXPECT_EQ(q.y, 7.25);
    EXPECT_EQ(q.blobSize, 33.0);
    EXPECT_EQ(q.shiftX, 1.5);
    EXPECT_EQ(q.areaIndices, p.areaIndices);
}

// An identity camera with zero coefficients keeps the position within 1e-12. The expected result
// is a new TVector, with blobSize 0 and empty areaIndices, not a copy of the input.
TEST(OcvUndistortion, ReadyReturnsAFreshRecord)
{
    OcvUndistortion c;
    double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double none[5] = {0, 0, 0, 0, 0};
    c.init(identity, none);
    ASSERT_TRUE(c.ready);
    TVector p(12.5, 7.25);
    p.blobSize = 33.0;
    p.areaIndices = {1};
    TVector q = c.filter(p, false);
    EXPECT_NEAR(q.x, 12.5, 1e-12);
    EXPECT_NEAR(q.y, 7.25, 1e-12);
    EXPECT_EQ(q.blobSize, 0.0);
    EXPECT_TRUE(q.areaIndices.empty());
}

// Sweeps normalised x over -0.55..0.55 and y over -0.35..0.35 in steps of 0.05. For example, x =
// 0.55 has its ideal pixel at 600 * 0.55 + 376 = 706. The raw error must exceed 20 px somewhere so
// that the 0.05 px bound on the corrected points means something.
TEST(OcvUndistortion, CorrectsPointsOfAKnownModel)
{
    OcvUndistortion c;
    modelCorrection(c);
    const cv::Mat k = cameraMatrix();
    double worst = 0.0;
    double worstRaw = 0.0;
    for (double x = -0.55; x <= 0.55; x += 0.05) {
        for (double y = -0.35; y <= 0.35; y += 0.05) {
            const cv::Point2d ideal = idealPixel(k, {x, y});
            const cv::Point2d raw = distortedPixel(k, coefficients(), {x, y});
            const TVector q = c.filter(TVector(raw.x, raw.y), false);
            worst = std::max(worst, cv::norm(cv::Point2d(q.x, q.y) - ideal));
            worstRaw = std::max(worstRaw, cv::norm(raw - ideal));
        }
    }
    EXPECT_GT(worstRaw, 20.0) << "the distortion is too small to show anything";
    EXPECT_LT(worst, 0.05);
}

// The raw grid is more than 5 px from any perspective view. Each chain calibration, with 0, 1 or 2
// passes, must bring it below 0.01 px and end with passes + 1 stages.
TEST(OcvUndistortion, CalibrationFromAGridMakesItProjective)
{
    const auto forward = distortedGrid(GridSize, cameraMatrix(), gridCoefficients());
    const double rawResidual = homographyResidual(asDouble(forward), GridSize);
    EXPECT_GT(rawResidual, 5.0) << "the distortion is too small to show anything";

    struct Case
    {
        const char* what;
        int passes;
    };
    const Case cases[] = {{"one stage", 0}, {"two stages", 1}, {"three stages", 2}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        auto stored = serpentine(forward, GridSize);
        // The stored order reverses even blocks, and convert reverses them again, so the points
        // come back in forward order, index for index with `forward`.
        auto points = OcvUndistortion::convert(stored.data(), GridSize * GridSize, GridSize, GridSize);
        ASSERT_EQ(points.size(), forward.size());
        OcvUndistortion c;
        // In order: the points, columns, rows, image size, number of passes, no matrix or
        // coefficients file, and a focal scale of 1.
        ASSERT_TRUE(c.init(points.data(), GridSize, GridSize, ImageWidth, ImageHeight, cs.passes, nullptr, nullptr,
                           1.0));
        EXPECT_TRUE(c.ready);
        EXPECT_EQ(c.stack.size(), static_cast<size_t>(cs.passes + 1));
        EXPECT_LT(homographyResidual(filterAll(c, forward), GridSize), 0.01);
    }
}

// A points file gives a plain calibration whose stack stays empty. The same file with one pass
// gives a two-stage chain. All three set-ups must make the grid projective.
TEST(OcvUndistortion, PlainCalibrationsMakeTheGridProjective)
{
    const auto forward = distortedGrid(GridSize, cameraMatrix(), gridCoefficients());
    const auto stored = serpentine(forward, GridSize);
    TempDir dir;
    const std::string file = dir.write("points.txt", pointsFileText(GridSize, stored));

    OcvUndistortion fromFile;
    fromFile.init(file.c_str());
    ASSERT_TRUE(fromFile.ready);
    EXPECT_TRUE(fromFile.stack.empty());
    EXPECT_EQ(fromFile.columns, GridSize);
    EXPECT_EQ(fromFile.pointCount, GridSize * GridSize);
    EXPECT_EQ(fromFile.imageWidth, ImageWidth);
    EXPECT_EQ(fromFile.imageHeight, ImageHeight);
    EXPECT_LT(homographyResidual(filterAll(fromFile, forward), GridSize), 0.01);

    // x and y alternate for each stored point, so the count passed to init is the number of points
    // (81), not the number of doubles (162).
    std::vector<double> pairs;
    for (const auto& p : stored) {
        pairs.push_back(p.x);
        pairs.push_back(p.y);
    }
    OcvUndistortion fromPairs;
    fromPairs.init(pairs.data(), GridSize * GridSize, GridSize, GridSize, ImageWidth, ImageHeight);
    ASSERT_TRUE(fromPairs.ready);
    EXPECT_LT(homographyResidual(filterAll(fromPairs, forward), GridSize), 0.01);

    OcvUndistortion chainFromFile;
    ASSERT_TRUE(chainFromFile.init(file.c_str(), 1, nullptr, nullptr, 1.0));
    EXPECT_EQ(chainFromFile.stack.size(), 2u);
    EXPECT_EQ(chainFromFile.columns, GridSize);
    EXPECT_LT(homographyResidual(filterAll(chainFromFile, forward), GridSize), 0.01);
}

// With a scale of 1.5, fx and fy of the single stage must be 1.5 times the unscaled ones, within a
// relative 1e-9. The principal point must be identical.
TEST(OcvUndistortion, FocalScaleMultipliesEveryStage)
{
    const auto forward = distortedGrid(GridSize, cameraMatrix(), gridCoefficients());
    auto plainPoints = forward;
    auto scaledPoints = forward;
    OcvUndistortion plain;
    OcvUndistortion scaled;
    ASSERT_TRUE(plain.init(plainPoints.data(), GridSize, GridSize, ImageWidth, ImageHeight, 0, nullptr, nullptr, 1.0));
    ASSERT_TRUE(
        scaled.init(scaledPoints.data(), GridSize, GridSize, ImageWidth, ImageHeight, 0, nullptr, nullptr, 1.5));
    const cv::Mat& a = plain.stack[0]->intrinsic_matrix;
    const cv::Mat& b = scaled.stack[0]->intrinsic_matrix;
    EXPECT_NEAR(b.at<double>(0, 0), 1.5 * a.at<double>(0, 0), 1e-9 * a.at<double>(0, 0));
    EXPECT_NEAR(b.at<double>(1, 1), 1.5 * a.at<double>(1, 1), 1e-9 * a.at<double>(1, 1));
    EXPECT_EQ(b.at<double>(0, 2), a.at<double>(0, 2));

    // A later stage is calibrated from the points the chain corrected so far
    // (left in the array) and then scaled as well.
    auto chainPoints = forward;
    OcvUndistortion chain;
    ASSERT_TRUE(chain.init(chainPoints.data(), GridSize, GridSize, ImageWidth, ImageHeight, 2, nullptr, nullptr, 1.5));
    ASSERT_EQ(chain.stack.size(), 3u);
    // The single-argument init takes the grid and image size from these fields, so they are set
    // first. Calibrated from the points the chain left behind, it gives the unscaled matrix that
    // the last stage should match with 1.5 times the focal lengths.
    OcvUndistortion unscaledLast;
    unscaledLast.columns = unscaledLast.rows = GridSize;
    unscaledLast.pointCount = GridSize * GridSize;
    unscaledLast.imageWidth = ImageWidth;
    unscaledLast.imageHeight = ImageHeight;
    ASSERT_TRUE(unscaledLast.init(chainPoints.data()));
    const cv::Mat& last = chain.stack[2]->intrinsic_matrix;
    const cv::Mat& reference = unscaledLast.intrinsic_matrix;
    EXPECT_NEAR(last.at<double>(0, 0), 1.5 * reference.at<double>(0, 0), 1e-9 * reference.at<double>(0, 0));
    EXPECT_NEAR(last.at<double>(1, 1), 1.5 * reference.at<double>(1, 1), 1e-9 * reference.at<double>(1, 1));
    EXPECT_EQ(last.at<double>(0, 2), reference.at<double>(0, 2));
}

TEST(OcvUndistortion, EachPassCorrectsThePointsThroughTheNewestStage)
{
    // The array given to the chain calibration ends holding the points as the
    // stages corrected them in turn (the scaled stages, each result kept in
    // single precision); the last stage was calibrated from them.
    const auto forward = distortedGrid(GridSize, cameraMatrix(), gridCoefficients());
    auto points = forward;
    OcvUndistortion chain;
    ASSERT_TRUE(chain.init(points.data(), GridSize, GridSize, ImageWidth, ImageHeight, 2, nullptr, nullptr, 1.5));
    ASSERT_EQ(chain.stack.size(), 3u);

    std::vector<cv::Point2f> expected = forward;
    // Replays only stages 0 and 1, rounding each result to float in between. Exact equality with
    // `points` then shows that the array holds the output of the first two stages and not of the
    // third.
    for (size_t stage = 0; stage < 2; ++stage) {
        for (cv::Point2f& p : expected) {
            const TVector q = chain.stack[stage]->filter(TVector(p.x, p.y), false);
            p = cv::Point2f(static_cast<float>(q.x), static_cast<float>(q.y));
        }
    }
    // Without this, a pass that moved nothing would make the equality below trivially true.
    EXPECT_NE(expected, forward);
    EXPECT_EQ(points, expected);
}

TEST(OcvUndistortion, BatchGivesExactlyWhatFilterGives)
{
    const auto forward = distortedGrid(GridSize, cameraMatrix(), gridCoefficients());
    std::vector<cv::Point2d> probes;
    // Probes on a 37 x 29 px lattice over the image: x from 0 to 740 (21 values) and y from 0 to
    // 464 (17 values), 357 probes in all.
    for (int x = 0; x < ImageWidth; x += 37)
        for (int y = 0; y < ImageHeight; y += 29)
            probes.emplace_back(x, y);

    OcvUndistortion notReady;
    OcvUndistortion model;
    modelCorrection(model);
    OcvUndistortion chain;
    auto points = forward;
    ASSERT_TRUE(chain.init(points.data(), GridSize, GridSize, ImageWidth, ImageHeight, 2, nullptr, nullptr, 1.0));
    OcvUndistortion chainWithIdleStage;
    points = forward;
    ASSERT_TRUE(chainWithIdleStage.init(points.data(), GridSize, GridSize, ImageWidth, ImageHeight, 1, nullptr,
                                        nullptr, 1.0));
    // Turning stage 0 off after calibration checks that filterPoints treats an idle stage the same
    // way filter does.
    chainWithIdleStage.stack[0]->ready = false;

    struct Case
    {
        const char* what;
        OcvUndistortion* correction;
    };
    const Case cases[] = {{"not ready", &notReady},
                          {"camera model", &model},
                          {"chain of three", &chain},
                          {"chain with an idle stage", &chainWithIdleStage}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        std::vector<cv::Point2d> batch = probes;
        cs.correction->filterPoints(batch);
        for (size_t i = 0; i < probes.size(); ++i) {
            const TVector one = cs.correction->filter(TVector(probes[i].x, probes[i].y), false);
            // ASSERT_EQ on doubles requires bit-for-bit equality, so the batch path must do the
            // same arithmetic as filter, not merely something close.
            ASSERT_EQ(batch[i].x, one.x) << "probe " << i;
            ASSERT_EQ(batch[i].y, one.y) << "probe " << i;
        }
    }
}

// With 2 blocks of 3 points, block 0 comes back reversed (3, 2, 1) and block 1 unchanged. The pair
// overload does the same with blocks of 2. Asking for 4 x 2 = 8 points out of 6 gives an empty
// result.
TEST(OcvUndistortion, ConvertReversesEvenBlocks)
{
    const std::vector<cv::Point2f> in{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
    const auto out = OcvUndistortion::convert(in.data(), 6, 2, 3);
    const std::vector<cv::Point2f> expected{{3, 0}, {2, 0}, {1, 0}, {4, 0}, {5, 0}, {6, 0}};
    EXPECT_EQ(out, expected);

    const double pairs[] = {1, 10, 2, 20, 3, 30, 4, 40};
    const auto fromPairs = OcvUndistortion::convert(pairs, 4, 2, 2, nullptr);
    const std::vector<cv::Point2f> expectedPairs{{2, 20}, {1, 10}, {3, 30}, {4, 40}};
    EXPECT_EQ(fromPairs, expectedPairs);

    EXPECT_TRUE(OcvUndistortion::convert(in.data(), 6, 4, 2).empty()) << "blocks do not cover the points";
}

// cx and cy become the mean of the whole x,y pairs among count doubles. For example, {0,0,10,20}
// gives (5, 10), and a trailing odd value is ignored. With no complete pair, the model's 376, 240
// stay, and fx is never touched.
TEST(OcvUndistortion, PrincipalPointFromPointMean)
{
    struct Case
    {
        const char* what;
        std::vector<double> points;
        int count;
        double cx, cy;
    };
    const Case cases[] = {
        {"two points", {0, 0, 10, 20}, 4, 5, 10},
        {"odd count uses whole pairs", {0, 0, 10, 20, 99}, 5, 5, 10},
        {"no pair leaves it", {7}, 1, 376, 240},
        {"nothing leaves it", {}, 0, 376, 240},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        OcvUndistortion c;
        modelCorrection(c);
        std::vector<double> points = cs.points;
        c.correctIntrinsicFileCenter(points.data(), cs.count);
        EXPECT_EQ(c.intrinsic_matrix.at<double>(0, 2), cs.cx);
        EXPECT_EQ(c.intrinsic_matrix.at<double>(1, 2), cs.cy);
        EXPECT_EQ(c.intrinsic_matrix.at<double>(0, 0), 600.0);
    }
    // On a correction with no model the matrix is expected to stay empty rather than be created.
    OcvUndistortion empty;
    double points[] = {1, 2};
    empty.correctIntrinsicFileCenter(points, 2);
    EXPECT_TRUE(empty.intrinsic_matrix.empty());
}

// Each case starts from a ready correction that has its own model and a two-stage chain, and
// records a Snapshot and the correction of (50, 60). The failing chain init must leave both
// exactly as they were. The cases cover grid shape, image size, degenerate points, NaN, unreadable
// files, a later pass failing after a valid model was read, bad focal scales and 1 << 30 passes.
TEST(OcvUndistortion, FailedChainCalibrationChangesNothing)
{
    TempDir dir;
    const auto good = distortedGrid(GridSize, cameraMatrix(), gridCoefficients());
    const std::string matrixFile = dir.file("k.yml");
    const std::string coefficientsFile = dir.file("d.yml");
    {
        // Writes the known model to the two files that the case where a later pass fails reads
        // back.
        OcvUndistortion writer;
        modelCorrection(writer);
        ASSERT_TRUE(writer.saveParams(matrixFile.c_str(), coefficientsFile.c_str()));
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        std::vector<cv::Point2f> points;
        int columns, rows, width, height, passes;
        std::string matrixFile, coefficientsFile;
        double focalScale;
    };
    const std::vector<cv::Point2f> coincident(GridSize * GridSize, cv::Point2f(100, 100));
    std::vector<cv::Point2f> withNan = good;
    // Index 40 is the centre target of the 9 x 9 grid (row 4, column 4).
    withNan[40].x = nan;
    const Case cases[] = {
        {"columns differ from rows", good, 9, 4, ImageWidth, ImageHeight, 0, "", "", 1.0},
        {"zero columns", good, 0, 0, ImageWidth, ImageHeight, 0, "", "", 1.0},
        {"zero image width", good, 9, 9, 0, ImageHeight, 0, "", "", 1.0},
        {"zero image height", good, 9, 9, ImageWidth, 0, 0, "", "", 1.0},
        {"fewer than four points", good, 1, 1, ImageWidth, ImageHeight, 0, "", "", 1.0},
        {"coincident points", coincident, 9, 9, ImageWidth, ImageHeight, 0, "", "", 1.0},
        {"a point is not a number", withNan, 9, 9, ImageWidth, ImageHeight, 0, "", "", 1.0},
        {"unreadable files", good, 9, 9, ImageWidth, ImageHeight, 0, dir.file("none.yml"), dir.file("none2.yml"),
         1.0},
        {"readable model, later pass fails", coincident, 9, 9, ImageWidth, ImageHeight, 1, matrixFile,
         coefficientsFile, 1.0},
        {"focal scale zero", good, 9, 9, ImageWidth, ImageHeight, 0, "", "", 0.0},
        {"focal scale not a number", good, 9, 9, ImageWidth, ImageHeight, 0, "", "", std::nan("")},
        {"endless passes", good, 9, 9, ImageWidth, ImageHeight, 1 << 30, "", "", 1.0},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        // A correction already running a chain of two stages and a model of its own.
        OcvUndistortion c;
        modelCorrection(c);
        auto points = good;
        // A fresh correction for each case, so that one case's attempt cannot affect the next.
        ASSERT_TRUE(c.init(points.data(), GridSize, GridSize, ImageWidth, ImageHeight, 1, nullptr, nullptr, 1.0));
        const Snapshot before(c);
        const TVector probe = c.filter(TVector(50, 60), false);

        auto input = cs.points;
        const char* k = cs.matrixFile.empty() ? nullptr : cs.matrixFile.c_str();
        const char* d = cs.coefficientsFile.empty() ? nullptr : cs.coefficientsFile.c_str();
        // Each case gets its own copy of the points, since a chain calibration overwrites the
        // array it is given.
        EXPECT_FALSE(c.init(input.data(), cs.columns, cs.rows, cs.width, cs.height, cs.passes, k, d, cs.focalScale));
        before.expectSame(c);
        const TVector after = c.filter(TVector(50, 60), false);
        EXPECT_EQ(after.x, probe.x);
        EXPECT_EQ(after.y, probe.y);
    }
}

// With no points and no passes, the chain is built from the saved files alone. Its single stage
// must correct exactly as the model that wrote them, while c's own matrix stays empty.
TEST(OcvUndistortion, ChainFromFilesWithoutPasses)
{
    TempDir dir;
    const std::string k = dir.file("k.xml");
    const std::string d = dir.file("d.xml");
    OcvUndistortion writer;
    modelCorrection(writer);
    ASSERT_TRUE(writer.saveParams(k.c_str(), d.c_str()));

    OcvUndistortion c;
    ASSERT_TRUE(c.init(nullptr, 3, 3, ImageWidth, ImageHeight, 0, k.c_str(), d.c_str(), 1.0));
    ASSERT_EQ(c.stack.size(), 1u);
    EXPECT_TRUE(c.intrinsic_matrix.empty()) << "the chain leaves the correction's own model alone";
    const TVector a = c.filter(TVector(100, 80), false);
    const TVector b = writer.filter(TVector(100, 80), false);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);

    // The focal scale applies to the focal lengths read from the files too.
    OcvUndistortion scaled;
    ASSERT_TRUE(scaled.init(nullptr, 3, 3, ImageWidth, ImageHeight, 0, k.c_str(), d.c_str(), 1.5));
    ASSERT_EQ(scaled.stack.size(), 1u);
    const cv::Mat& m = scaled.stack[0]->intrinsic_matrix;
    // 600 * 1.5 = 900 and 610 * 1.5 = 915, while the principal point keeps 376, 240.
    EXPECT_EQ(m.at<double>(0, 0), 900.0);
    EXPECT_EQ(m.at<double>(1, 1), 915.0);
    EXPECT_EQ(m.at<double>(0, 2), 376.0);
    EXPECT_EQ(m.at<double>(1, 2), 240.0);
}

// init's return value is ignored here: only the state matters. The failing inputs are a file of 81
// coincident points, a file with a 1 x 1 grid, 81 coincident pairs, and 81 pairs declared as a 9 x
// 8 grid (72 points).
TEST(OcvUndistortion, PlainCalibrationFailuresChangeNothing)
{
    TempDir dir;
    const std::vector<cv::Point2f> coincident(GridSize * GridSize, cv::Point2f(100, 100));
    const std::string coincidentFile = dir.write("same.txt", pointsFileText(GridSize, coincident));
    // The header declares a 1 x 1 grid in a 752 x 480 image, followed by a single point at (10,
    // 10).
    const std::string tinyFile = dir.write("tiny.txt", "1 1 0 0 752 480 10 10\n");

    OcvUndistortion c;
    modelCorrection(c);
    const Snapshot before(c);
    c.init(coincidentFile.c_str());
    before.expectSame(c);
    c.init(tinyFile.c_str());
    before.expectSame(c);
    std::vector<double> pairs(2 * GridSize * GridSize, 100.0);
    c.init(pairs.data(), GridSize * GridSize, GridSize, GridSize, ImageWidth, ImageHeight);
    before.expectSame(c);
    c.init(pairs.data(), GridSize * GridSize, GridSize, GridSize - 1, ImageWidth, ImageHeight);
    before.expectSame(c);
}

// A model whose distortion folds, radially only (the radius r (1 + k1 r^2 +
// k2 r^4) turns back where 1 + 3 k1 r^2 + 5 k2 r^4 first reaches 0),
// corrects every camera point up to the fold, in every direction, with
// OpenCV's correction, even where OpenCV's few steps stop far short of the
// exact one; a point just beyond the fold has no correction, also where the
// distortion turns outward again farther out and lands there on it, and
// also when the model replaced one that did not fold.
TEST(OcvUndistortion, APointHasACorrectionExactlyUpToTheModelsFold)
{
    struct Case
    {
        const char* what;
        double fx, fy, k1, k2;
    };
    const Case cases[] = {{"k1 -4 at f 1500", 1500, 1500, -4, 0},
                          {"k1 -0.6 at f 600", 600, 600, -0.6, 0},
                          {"k1 -1 at f 637 x 560", 637, 560, -1, 0},
                          {"k1 -1, k2 0.3 at f 700: folds, then turns outward again", 700, 700, -1, 0.3}};
    const cv::Point2d principal(376, 240);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        const cv::Mat k = (cv::Mat_<double>(3, 3) << cs.fx, 0, principal.x, 0, cs.fy, principal.y, 0, 0, 1);
        const cv::Mat d = (cv::Mat_<double>(5, 1) << cs.k1, cs.k2, 0, 0, 0);
        // The model replaces one without distortion that corrected a point.
        OcvUndistortion c;
        // A distortion-free model first filters the principal point, so `missed` is filled and a
        // non-folding model has been in use before the folding one replaces it.
        modelCorrection(c, k, cv::Mat::zeros(5, 1, CV_64F));
        std::vector<cv::Point2d> before{principal};
        std::vector<bool> missed;
        c.filterPoints(before, missed);
        modelCorrection(c, k, d);
        ASSERT_EQ(c.distortion_coeffs.at<double>(0), cs.k1) << "the model is taken";
        // The fold's squared radius u solves 1 + 3 k1 u + 5 k2 u^2 = 0.
        const double u = cs.k2 == 0.0 ? -1.0 / (3.0 * cs.k1)
                                      : (-3.0 * cs.k1 - std::sqrt(9.0 * cs.k1 * cs.k1 - 20.0 * cs.k2)) /
                                            (10.0 * cs.k2);
        // For example, with k1 = -0.6 and k2 = 0, u = 1 / 1.8 ≈ 0.556 and sqrt(u) ≈ 0.745, so the
        // fold is at 0.745 * (1 - 0.333) ≈ 0.497 normalised, about 298 px from the centre at f =
        // 600.
        const double fold = std::sqrt(u) * (1.0 + cs.k1 * u + cs.k2 * u * u); // normalised, distorted
        // The shares straddle 1. Points inside the fold must be corrected, and points outside it
        // must be reported missed.
        for (const double share : {0.5, 0.99, 0.9999, 1.0001, 1.01, 1.5}) {
            SCOPED_TRACE(testing::Message() << share << " of the way to the fold");
            std::vector<cv::Point2d> points;
            // 24 directions 15 degrees apart. x and y are scaled by fx and fy separately, so the
            // normalised distorted radius equals share * fold in every direction.
            for (int degrees = 0; degrees < 360; degrees += 15) {
                const double a = degrees * CV_PI / 180.0;
                points.push_back(principal +
                                 cv::Point2d(cs.fx * std::cos(a), cs.fy * std::sin(a)) * (share * fold));
            }
            std::vector<cv::Point2d> byOpenCv;
            // Passing k again as the new projection matrix makes OpenCV return pixels, which can
            // be compared directly with filterPoints' output.
            cv::undistortPoints(points, byOpenCv, k, d, cv::noArray(), k);
            std::vector<cv::Point2d> corrected = points;
            c.filterPoints(corrected, missed);
            for (size_t i = 0; i < points.size(); ++i) {
                // A point must be reported missed exactly when it lies beyond the fold. Inside it,
                // the correction must equal OpenCV's bit for bit.
                EXPECT_EQ(missed[i], share > 1.0) << "the point at " << points[i];
                if (share < 1.0) {
                    EXPECT_EQ(corrected[i], byOpenCv[i]) << "the point at " << points[i];
                }
            }
        }
    }
}
