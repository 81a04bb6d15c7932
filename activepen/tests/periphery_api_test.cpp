// A host drives the first laser-curtain engine, the run-length blob finder
// and the classifier's test cell through libactivepen's exports alone.

#include "synthetic_frames.h"

#include "Blob.h"
#include "BlobList.h"
#include "TPolygon.h"
#include "TVector.h"
#include "TrackingEngine.h"
#include "classifierblock.h"
#include "lasercurtaintrackingengine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Built field by field: the host needs no geometry code of the library.
TVector point(double x, double y)
{
    TVector p;
    p.x = x;
    p.y = y;
    return p;
}

std::vector<int>& modes()
{
    static std::vector<int> log;
    return log;
}
void onExposure(int) {}
void onMode(int mode) { modes().push_back(mode); }

} // namespace

TEST(PeripheryApi, RunLengthEngineFindsAndLendsBlobs)
{
    synthetic::Scene scene(synthetic::kT2Width, synthetic::kSensorHeight);
    scene.addDisc(200.4, 120.7, 3.0, 240.0);
    synthetic::Frame frame = scene.render();
    TrackingEngine engine(frame.width, frame.height, 100, 1, true);
    engine.Clip(0, frame.width, 100, frame.height);
    BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_NEAR(blobs[0]->x, 200.4, 0.02);
    EXPECT_NEAR(blobs[0]->y, 120.7, 0.02);
    blobs[0]->inUse = false; // handed back to the engine
}

TEST(PeripheryApi, FirstEngineFindsAStylusTip)
{
    const int width = synthetic::kT3Width;
    const int height = synthetic::kSensorHeight;
    // A 2 x 2 calibration grid: the screen seen upright in the frame.
    std::vector<TVector> camera{point(50, 40), point(50, 440), point(700, 440), point(700, 40)};
    std::vector<TVector> screen{point(0, 0), point(0, 1080), point(1920, 1080), point(1920, 0)};
    TPolygon scan;
    scan.vertices = {point(0, 0), point(width, 0), point(width, height), point(0, height)};

    LaserCurtainTrackingEngine engine(width, height);
    engine.SetExposureCallback(onExposure);
    engine.SetModeChangedCallback(onMode);
    engine.setUserMode(0);
    engine.scanPolygon = &scan;
    engine.Init(camera, screen, 2, 1920, 1080);
    modes().clear();

    synthetic::Frame frame = synthetic::stylusFrame(width, height, {{300.5, 200.25}});
    BlobList blobs = engine.ProcessImage(frame.data());
    ASSERT_EQ(blobs.size(), 1u);
    std::unique_ptr<Blob> blob(blobs[0]);
    EXPECT_NEAR(blob->x, 300.5, 0.05);
    EXPECT_NEAR(blob->y, 200.25, 0.05);
    EXPECT_EQ(blob->kind, StylusBlob);
    EXPECT_TRUE(modes().empty());
}

TEST(PeripheryApi, ClassifierBlockHitTest)
{
    ClassifierBlock block(point(10, 10), 20);
    EXPECT_DOUBLE_EQ(block.HitTest(point(15, 20)), 5.0);
    EXPECT_DOUBLE_EQ(block.HitTest(point(40, 40)), -1.0);
}
