// Perspective transform: construction from quads, composition and the
// elementary transforms.
#include "PerspectiveTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Takes exactly four corners through a reference to a fixed-size array, so a call with the wrong
// number of corners does not compile.
TPolygon quad(const TVector (&c)[4]) { return TPolygon({c[0], c[1], c[2], c[3]}); }

// Intersection of the diagonals 0-2 and 1-3 of a quad.
TVector diagonalIntersection(const TPolygon& q)
{
    // Solves p + r t = s0 + s u for the diagonals 0-2 and 1-3; crossing both sides with s removes
    // u, so t = (s0 - p) × s / (r × s). For the unit square, p = (0,0), r = (1,1), s0 = (1,0) and
    // s = (-1,1) give t = 1 / 2, so the point is (0.5, 0.5).
    const TVector p = q[0], r = q[2] - q[0];
    const TVector s0 = q[1], s = q[3] - q[1];
    const double t = (s0 - p).cross(s) / r.cross(s);
    return p + r * t;
}

// A random convex quad: four points at increasing angles around a centre.
TPolygon randomConvexQuad(std::mt19937& rng)
{
    std::uniform_real_distribution<double> centre(-500.0, 1500.0);
    std::uniform_real_distribution<double> radius(50.0, 400.0);
    std::uniform_real_distribution<double> jitter(-0.6, 0.6);
    const double cx = centre(rng), cy = centre(rng);
    std::vector<TVector> v;
    for (int i = 0; i < 4; ++i) {
        // Each angle stays within 0.6 rad of its quadrant's middle, which is 45°, 135°, 225° or
        // 315°. Because 0.6 is less than π/4, the four angles keep increasing within one turn. The
        // corners therefore go round the centre in order and the quad never crosses itself.
        const double a = (i + 0.5) * M_PI / 2 + jitter(rng);
        const double r = radius(rng);
        v.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return TPolygon(v);
}

void expectNear(const TVector& actual, const TVector& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// Scales the tolerance by the size of the quad's 0-2 diagonal and how far its first corner lies
// from the origin, with a floor of 1. For example, q[0] = (1000, -200) and a diagonal of 500 give
// 1700, so a relative 1e-9 becomes 1.7e-6.
double scaleOf(const TPolygon& q) { return std::max(1.0, (q[2] - q[0]).length() + std::fabs(q[0].x) + std::fabs(q[0].y)); }

} // namespace

TEST(PerspectiveTransform, RandomQuadsMapCornersAndDiagonalIntersections)
{
    // A fixed seed makes a failing trial repeat from run to run, and SCOPED_TRACE names the trial
    // that failed.
    std::mt19937 rng(20260101);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const TPolygon src = randomConvexQuad(rng);
        const TPolygon dst = randomConvexQuad(rng);
        const PerspectiveTransform t(src, dst);
        const double tol = 1e-9 * scaleOf(dst);
        for (int i = 0; i < 4; ++i)
            expectNear(t.Filter(src[i]), dst[i], tol);
        // A projective map carries lines to lines, so the crossing of the diagonals must map to
        // the crossing of the mapped diagonals. This checks one point that is not a corner.
        expectNear(t.Filter(diagonalIntersection(src)), diagonalIntersection(dst), tol);
        // Quads are kept as given.
        EXPECT_EQ(t.srcQuad[2].x, src[2].x);
        EXPECT_EQ(t.dstQuad[3].y, dst[3].y);
    }
}

TEST(PerspectiveTransform, QuadToSquareUndoesSquareToQuad)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE(trial);
        const TPolygon q = randomConvexQuad(rng);
        // getSquareToQuad sends the unit square's corners (0,0), (1,0), (1,1), (0,1) to q[0]..q[3]
        // in that order, and getQuadToSquare sends them back.
        const auto toQuad = PerspectiveTransform::getSquareToQuad(q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y,
                                                                  q[3].x, q[3].y);
        const auto toSquare = PerspectiveTransform::getQuadToSquare(q[0].x, q[0].y, q[1].x, q[1].y, q[2].x,
                                                                    q[2].y, q[3].x, q[3].y);
        const TVector unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            expectNear(toQuad.Filter(unit[i]), q[i], 1e-9 * scaleOf(q));
            expectNear(toSquare.Filter(q[i]), unit[i], 1e-9);
        }
        // Transforms built from eight coordinates store no quads; only the constructor that takes
        // polygons keeps them.
        EXPECT_TRUE(toQuad.srcQuad.vertices.empty());
        EXPECT_TRUE(toQuad.dstQuad.vertices.empty());
    }
}

TEST(PerspectiveTransform, ParallelogramsTakeTheAffineBranch)
{
    struct Case { const char* what; TVector c[4]; };
    const Case cases[] = {
        {"unit square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {"rectangle", {{0, 0}, {640, 0}, {640, 480}, {0, 480}}},
        {"sheared parallelogram", {{10, 20}, {110, 30}, {130, 90}, {30, 80}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = PerspectiveTransform::getSquareToQuad(c.c[0].x, c.c[0].y, c.c[1].x, c.c[1].y, c.c[2].x,
                                                             c.c[2].y, c.c[3].x, c.c[3].y);
        // For a parallelogram the bottom row must be exactly 0, 0, 1, so the map is affine. The
        // square's centre then goes to the midpoint of diagonal 0-2, e.g. ((10+130)/2, (20+90)/2)
        // = (70, 55) for the sheared case.
        EXPECT_EQ(t.m20, 0.0);
        EXPECT_EQ(t.m21, 0.0);
        EXPECT_EQ(t.m22, 1.0);
        expectNear(t.Filter(TVector(0.5, 0.5)), (c.c[0] + c.c[2]) / 2.0, 1e-12);
    }
    // A trapezoid is not a parallelogram.
    const auto trapezoid = PerspectiveTransform::getSquareToQuad(0, 0, 10, 0, 8, 5, 2, 5);
    // Passes when at least one of m20 and m21 is non-zero, which is the projective branch.
    EXPECT_NE(trapezoid.m20 == 0.0 && trapezoid.m21 == 0.0, true);
}

TEST(PerspectiveTransform, InitExamples)
{
    const TVector square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const TVector rectangle[4] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
    const TVector general[4] = {{12, 7}, {300, 40}, {280, 260}, {-20, 230}};
    // The centre of the unit square lands on the centre of the 640 x 480 rectangle.
    expectNear(PerspectiveTransform(quad(square), quad(rectangle)).Filter(TVector(0.5, 0.5)), TVector(320, 240), 1e-12);

    // Mapping a quad onto itself must give the identity everywhere, including at points outside
    // the quad.
    const PerspectiveTransform identity(quad(general), quad(general));
    for (const TVector& p : {TVector(0, 0), TVector(100, 100), TVector(-50, 400)})
        expectNear(identity.Filter(p), p, 1e-9);

    // A fifth vertex is ignored.
    TPolygon five = quad(square);
    five.vertices.emplace_back(100, 100);
    // Only the first four vertices count, so corner (1,1) still goes to (640, 480).
    expectNear(PerspectiveTransform(five, quad(rectangle)).Filter(TVector(1, 1)), TVector(640, 480), 1e-12);
}

TEST(PerspectiveTransform, InitWithTooFewCornersLeavesIdentity)
{
    const TPolygon three({TVector(0, 0), TVector(1, 0), TVector(1, 1)});
    const TVector rectangle[4] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
    // With fewer than four corners the matrix stays the identity, but the given polygon is still
    // stored as it came.
    PerspectiveTransform t(three, quad(rectangle));
    EXPECT_TRUE(t.isIdentity());
    EXPECT_EQ(t.srcQuad.vertices.size(), 3u);
}

TEST(PerspectiveTransform, FilterReturnsOnlyCoordinates)
{
    PerspectiveTransform t;
    // A translation by (5, 6) sends (1, 2) to (6, 8). The measurement fields set next must not
    // reach the result.
    t.setToTranslation(5, 6);
    TVector p(1, 2);
    p.blobSize = 30;
    p.areaIndices = {1};
    p.isStylus = true;
    const TVector r = t.Filter(p);
    EXPECT_EQ(r.x, 6);
    EXPECT_EQ(r.y, 8);
    EXPECT_EQ(r.blobSize, 0);
    EXPECT_TRUE(r.areaIndices.empty());
    EXPECT_FALSE(r.isStylus);
}

TEST(PerspectiveTransform, ConcatenateAppliesThisFirstPreConcatenateLast)
{
    std::mt19937 rng(3);
    const TPolygon a0 = randomConvexQuad(rng), a1 = randomConvexQuad(rng);
    const TPolygon b0 = randomConvexQuad(rng), b1 = randomConvexQuad(rng);
    const PerspectiveTransform A(a0, a1), B(b0, b1);
    const TVector p(123.0, 456.0);

    // concatenate(B) makes the result apply A first and B last; preConcatenate(B) puts B first.
    // The tolerance grows with the size of the result because random quads can give large outputs.
    PerspectiveTransform thenB = A;
    thenB.concatenate(B);
    const TVector viaAThenB = B.Filter(A.Filter(p));
    expectNear(thenB.Filter(p), viaAThenB, 1e-6 * (1 + viaAThenB.length()));

    PerspectiveTransform bFirst = A;
    bFirst.preConcatenate(B);
    const TVector viaBThenA = A.Filter(B.Filter(p));
    expectNear(bFirst.Filter(p), viaBThenA, 1e-6 * (1 + viaBThenA.length()));
}

TEST(PerspectiveTransform, ElementaryTransformsComposeInCallOrder)
{
    // Each elementary call acts after the steps already added, so a point passes through them in
    // call order, as the trace on the right follows.
    PerspectiveTransform t;
    t.setToIdentity();
    t.translate(10, 0);       // (1, 0) -> (11, 0)
    t.rotate(M_PI / 2);       // -> (0, 11)
    t.scale(2, 3);            // -> (0, 33)
    t.shear(1, 0);            // x += y -> (33, 33)
    expectNear(t.Filter(TVector(1, 0)), TVector(33, 33), 1e-12);

    PerspectiveTransform about;
    // A rotation about (5, 5) leaves that centre fixed and turns (6, 5) a quarter turn to (5, 6).
    about.setToRotation(M_PI / 2, 5, 5);
    expectNear(about.Filter(TVector(5, 5)), TVector(5, 5), 1e-12);
    expectNear(about.Filter(TVector(6, 5)), TVector(5, 6), 1e-12);

    PerspectiveTransform r;
    // A half turn about (1, 1) takes (2, 1) to (0, 1).
    r.rotate(M_PI, 1, 1);
    expectNear(r.Filter(TVector(2, 1)), TVector(0, 1), 1e-12);
}

TEST(PerspectiveTransform, MatrixQueries)
{
    PerspectiveTransform t;
    // Multiplying every entry by 2 leaves the mapping unchanged once the homogeneous divide is
    // done, so isIdentity still holds. The determinant is 2³ = 8.
    t.setTransform({{2, 0, 0}, {0, 2, 0}, {0, 0, 2}});
    EXPECT_TRUE(t.isIdentity());
    EXPECT_DOUBLE_EQ(t.getDeterminant(), 8.0);
    t.m22 = 0;
    EXPECT_FALSE(t.isIdentity());
    t.setToScale(1, 1);
    // Even 1e-300 off the identity counts, so isIdentity compares entries exactly.
    t.m02 = 1e-300;
    EXPECT_FALSE(t.isIdentity());

    // Expanding along the first row gives 1·(50−48) − 2·(40−42) + 3·(32−35) = 2 + 4 − 9 = −3.
    t.setTransform({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}});
    EXPECT_DOUBLE_EQ(t.getDeterminant(), -3.0);
    EXPECT_TRUE(t.getMatrix().empty());

    // Short rows change only what they hold.
    t.setTransform({{9}, {}});
    // The entries that the short rows leave out keep their values from the previous matrix.
    EXPECT_EQ(t.m00, 9);
    EXPECT_EQ(t.m01, 2);
    EXPECT_EQ(t.m22, 10);

    PerspectiveTransform n;
    n.setTransform({{2, 4, 6}, {8, 10, 12}, {1, 3, 4}});
    const TVector before = n.Filter(TVector(3, 7));
    // Divides every entry by m22 = 4, so m00 goes from 2 to 0.5 and m22 becomes 1, while the
    // mapping stays the same.
    n.normalize();
    EXPECT_EQ(n.m22, 1.0);
    EXPECT_DOUBLE_EQ(n.m00, 0.5);
    expectNear(n.Filter(TVector(3, 7)), before, 1e-12);

    PerspectiveTransform copy;
    // Copying from another transform takes its matrix but not its quads.
    copy.setTransform(n);
    EXPECT_EQ(copy.m12, n.m12);
    EXPECT_TRUE(copy.srcQuad.vertices.empty());
}

TEST(PerspectiveTransform, AdjointMapsLikeTheInverse)
{
    std::mt19937 rng(11);
    PerspectiveTransform t(randomConvexQuad(rng), randomConvexQuad(rng));
    PerspectiveTransform inverse = t;
    // The adjoint is the inverse times the determinant. That scalar cancels in the homogeneous
    // divide, so the adjoint maps points back like the inverse. For a 3 x 3 matrix, det(adj M) =
    // det(M)².
    inverse.makeAdjoint();
    const TVector p(250.0, 610.0);
    expectNear(inverse.Filter(t.Filter(p)), p, 1e-7);
    const double det = t.getDeterminant();
    EXPECT_NEAR(inverse.getDeterminant(), det * det, 1e-9 * std::fabs(det * det));
}
