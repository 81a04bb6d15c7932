#pragma once

// A corpus of camera frame sequences for the pen interface: ordinary touches,
// many tips, speckle of several densities and spacings, full bright and empty
// frames, in stylus, finger and auto-sense mode, on a calibrated grid, with
// and without lens correction. Everything is generated from fixed seeds, so
// the same sequences come out on every run; randomness is drawn from the raw
// output of std::mt19937, which the standard fixes bit for bit.
//
// Each case is replayed on a fresh pen handle: its setup (mode, calibration,
// lens, scan area) and then its frames in order. The first frames set the
// scene up (the finger background model, tracks to follow); benchmarks time
// the frames of one kind that follow, from firstTimed to endTimed.

#include "pen_api_support.h"
#include "synthetic_frames.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace corpus {

using synthetic::Frame;
constexpr int kHeight = synthetic::kSensorHeight;
constexpr int kT3 = synthetic::kT3Width;
constexpr int kT2 = synthetic::kT2Width;

// AutoSense starts in its stylus sub-mode (APSetLCAutoSenseMode(0)).
enum class Mode { Stylus, Finger, AutoSense };

struct Case
{
    std::string name;
    Mode mode = Mode::Stylus;
    int width = kT3;
    int gridSize = 5;
    bool lens = false;
    bool scanArea = false;
    // The engine keeps its own settings: no noise margin (the host never set
    // the engine's parameters).
    bool engineDefaults = false;
    std::vector<Frame> frames;
    // Benchmarks time frames firstTimed to endTimed - 1, all of one kind.
    size_t firstTimed = 0;
    size_t endTimed = 0;
};

// ---------------------------------------------------------------------------
// The camera and the pen

// The barrel distortion of the lens-corrected cases; the first lens
// correction of the pen gets the same model.
inline cv::Vec<double, 5> lensDistortion() { return {-0.12, 0.03, 0.0, 0.0, 0.0}; }

// The test world's camera; the T2 sensor's narrower frame gets a shorter
// focal length and its own centre, so that the screen fills it alike.
inline penapi::World worldFor(int width, bool lens)
{
    penapi::World world(lens ? lensDistortion() : cv::Vec<double, 5>::all(0.0));
    if (width == kT2)
        world.K = cv::Matx33d(520, 0, 320, 0, 520, 240, 0, 0, 1);
    return world;
}

inline std::vector<cv::Point2d> cameraPoints(const penapi::World& world, const std::vector<cv::Point2d>& screen)
{
    std::vector<cv::Point2d> camera;
    for (const cv::Point2d& s : screen)
        camera.push_back(world.camera(s.x, s.y));
    return camera;
}

// A pen handle set up for the case: callbacks and engine settings, lens
// correction, calibration, scan area and mode.
inline APHandle openPen(const Case& c)
{
    APHandle pen = APCreateReference(c.width, kHeight, 0.3, 0.3, 1.0, false, 0, 0, false, 0.0);
    if (c.engineDefaults) {
        APSetExposureCB(pen, penapi::logExposure);
        APSetModeChangedCB(pen, penapi::logMode);
    } else {
        penapi::setUpEngine(pen);
    }
    const penapi::World world = worldFor(c.width, c.lens);
    if (c.lens) {
        cv::Matx33d k = world.K;
        cv::Vec<double, 5> d = world.coefficients;
        APInitUndistortion(pen, k.val, d.val);
    }
    const std::vector<cv::Point2d> screen = penapi::serpentineScreenGrid(c.gridSize);
    penapi::calibrate(pen, penapi::flatten(cameraPoints(world, screen)), penapi::flatten(screen),
                      (unsigned)c.gridSize);
    if (c.scanArea) {
        const double w = c.width;
        std::vector<double> area{60, 50, w - 60, 50, w - 60, 430, 60, 430};
        APSetBlobFilter(pen, area.data(), (int)area.size());
    }
    switch (c.mode) {
    case Mode::Stylus: APSetLCMode(pen, 0); break;
    case Mode::Finger: APSetLCMode(pen, 1); break;
    case Mode::AutoSense: APSetLCAutoSenseMode(pen, 0); break;
    }
    return pen;
}

// ---------------------------------------------------------------------------
// Frames

// Touch positions on the screen, moved by `step` screen pixels to the right
// per frame: small enough steps for the tracker to follow.
inline std::vector<cv::Point2d> touches(const penapi::World& world, int count, int frame, double step = 6.0)
{
    std::vector<cv::Point2d> screen;
    for (int row = 0; row < 3 && (int)screen.size() < count; ++row)
        for (int column = 0; column < 4 && (int)screen.size() < count; ++column)
            screen.emplace_back(300 + column * 420 + step * frame, 250 + row * 300);
    return cameraPoints(world, screen);
}

// A lattice of columns x rows camera positions over the whole frame.
inline std::vector<cv::Point2d> lattice(int width, int columns, int rows)
{
    std::vector<cv::Point2d> points;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            points.emplace_back(20.3 + (width - 40.0) * (c + 0.5) / columns, 20.6 + (kHeight - 40.0) * (r + 0.5) / rows);
    return points;
}

// Sensor noise of about +-1.5 grey levels from raw generator output.
inline void addNoise(synthetic::Scene& scene, std::mt19937& rng)
{
    for (int y = 0; y < scene.height(); ++y)
        for (int x = 0; x < scene.width(); ++x)
            scene.at(x, y) += ((int)(rng() % 5) + (int)(rng() % 5) - 4) * 0.75;
}

// The laser curtain's glow with sensor noise, as the finger exposure sees it.
inline synthetic::Scene curtainGlow(int width, uint32_t seed)
{
    synthetic::Scene scene(width, kHeight);
    scene.addGlow(30.0, 60.0, 0.01);
    std::mt19937 rng(seed);
    addNoise(scene, rng);
    return scene;
}

// A flat dim background without the curtain's glow.
inline synthetic::Scene flatDim(int width) { return synthetic::Scene(width, kHeight, 12.0); }

inline Frame render(const synthetic::Scene& scene)
{
    Frame frame = scene.render();
    synthetic::writeImageDetails(frame);
    return frame;
}

inline Frame withFingers(synthetic::Scene scene, const std::vector<cv::Point2d>& fingers, double sigma = 2.0,
                         double peak = 120.0)
{
    for (const cv::Point2d& f : fingers)
        scene.addGaussian(f.x, f.y, sigma, peak);
    return render(scene);
}

inline Frame stylusTips(int width, const std::vector<cv::Point2d>& tips)
{
    std::vector<synthetic::Tip> spots;
    for (const cv::Point2d& t : tips)
        spots.push_back({t.x, t.y});
    return synthetic::stylusFrame(width, kHeight, spots);
}

// A white pixel every `spacing` pixels in both directions, from (offset, offset).
inline Frame speckleLattice(Frame frame, int spacing, int offset)
{
    for (int y = offset; y < frame.height; y += spacing)
        for (int x = offset; x < frame.width; x += spacing)
            frame.at(x, y) = 255;
    synthetic::writeImageDetails(frame);
    return frame;
}

// White pixels at random, `perMille` of a thousand of them.
inline Frame speckleRandom(Frame frame, unsigned perMille, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (uint8_t& v : frame.pixels)
        if (rng() % 1000 < perMille)
            v = 255;
    synthetic::writeImageDetails(frame);
    return frame;
}

inline Frame uniform(int width, uint8_t level)
{
    Frame frame(width, kHeight, level);
    synthetic::writeImageDetails(frame);
    return frame;
}

// ---------------------------------------------------------------------------
// The cases

class Builder
{
public:
    Builder(std::string name, Mode mode, int width = kT3, int gridSize = 5, bool lens = false, bool scanArea = false,
            bool engineDefaults = false)
        : world(worldFor(width, lens))
    {
        c.engineDefaults = engineDefaults;
        c.name = std::move(name);
        c.mode = mode;
        c.width = width;
        c.gridSize = gridSize;
        c.lens = lens;
        c.scanArea = scanArea;
    }

    Builder& add(const Frame& frame, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            c.frames.push_back(frame);
        return *this;
    }
    // The frames added between timed() and untimed() are the timed ones.
    Builder& timed()
    {
        c.firstTimed = c.endTimed = c.frames.size();
        return *this;
    }
    Builder& untimed()
    {
        c.endTimed = c.frames.size();
        return *this;
    }
    int width() const { return c.width; }
    Case done()
    {
        if (c.endTimed <= c.firstTimed)
            c.endTimed = c.frames.size();
        return std::move(c);
    }

    penapi::World world;

private:
    Case c;
};

// Stylus: tips moving over the screen, then lifted one by one.
inline Case stylusOrdinary(const std::string& name, int width)
{
    Builder b(name, Mode::Stylus, width);
    b.add(uniform(width, 0), 2);
    for (int f = 0; f < 4; ++f)
        b.add(stylusTips(width, touches(b.world, 5, f)));
    b.timed();
    for (int f = 4; f < 12; ++f)
        b.add(stylusTips(width, touches(b.world, 5, f)));
    b.untimed().add(stylusTips(width, touches(b.world, 1, 12)));
    return b.add(uniform(width, 0), 5).done();
}

// Finger: five spots moving over the curtain's glow, long enough to pass the
// background model's periodic update frame, then lifted.
inline Case fingerOrdinary(const std::string& name, int width)
{
    Builder b(name, Mode::Finger, width);
    std::vector<synthetic::Scene> glow;
    for (uint32_t seed = 1; seed <= 4; ++seed)
        glow.push_back(curtainGlow(width, seed));
    for (int f = 0; f < 4; ++f)
        b.add(render(glow[f % 4]));
    b.timed();
    for (int f = 0; f < 26; ++f)
        b.add(withFingers(glow[f % 4], touches(b.world, 5, f)));
    b.untimed();
    for (int f = 0; f < 6; ++f)
        b.add(render(glow[f % 4]));
    return b.done();
}

// Finger: five wide spots on a flat dim background without the glow.
inline Case fingerFlat(const std::string& name, bool engineDefaults = false)
{
    Builder b(name, Mode::Finger, kT3, 5, false, false, engineDefaults);
    const synthetic::Scene flat = flatDim(b.width());
    b.add(render(flat), 3).timed();
    for (int f = 0; f < 6; ++f)
        b.add(withFingers(flat, touches(b.world, 5, f), 3.0, 202.0));
    return b.untimed().add(render(flat), 4).done();
}

// Stylus tips on a lattice over the whole frame.
inline Case stylusManyTips(const std::string& name, int columns, int rows, int gridSize)
{
    Builder b(name, Mode::Stylus, kT3, gridSize);
    b.add(stylusTips(b.width(), lattice(b.width(), columns, rows))).timed();
    std::vector<cv::Point2d> moved = lattice(b.width(), columns, rows);
    for (cv::Point2d& p : moved)
        p += cv::Point2d(1.5, 0.75);
    b.add(stylusTips(b.width(), moved));
    b.add(stylusTips(b.width(), lattice(b.width(), columns, rows))).untimed();
    return b.add(uniform(b.width(), 0), 2).done();
}

inline Case fingerManySpots(const std::string& name)
{
    Builder b(name, Mode::Finger);
    const synthetic::Scene glow = curtainGlow(b.width(), 5);
    b.add(render(glow), 3).timed();
    b.add(withFingers(glow, lattice(b.width(), 10, 10)), 3).untimed();
    return b.add(render(glow), 4).done();
}

// Speckle on the finger background: white pixels on a lattice or at random,
// over the glow or on a flat dim background.
enum class Background { Glow, Flat };

inline synthetic::Scene backgroundScene(Background background, int width)
{
    return background == Background::Glow ? curtainGlow(width, 9) : flatDim(width);
}

inline Case fingerSpeckleLattice(const std::string& name, int spacing, Background background, bool lens,
                                 int width = kT3, bool engineDefaults = false)
{
    Builder b(name, Mode::Finger, width, 5, lens, false, engineDefaults);
    const Frame plain = render(backgroundScene(background, width));
    b.add(plain, 3).timed();
    b.add(speckleLattice(plain, spacing, 3)).add(speckleLattice(plain, spacing, 4)).untimed();
    return b.add(plain, 4).done();
}

inline Case fingerSpeckleRandom(const std::string& name, unsigned perMille, Background background, bool lens,
                                bool engineDefaults = false)
{
    Builder b(name, Mode::Finger, kT3, 5, lens, false, engineDefaults);
    const Frame plain = render(backgroundScene(background, b.width()));
    b.add(plain, 3).timed();
    b.add(speckleRandom(plain, perMille, 21)).add(speckleRandom(plain, perMille, 22)).untimed();
    return b.add(plain, 4).done();
}

inline Case stylusSpeckleRandom(const std::string& name, unsigned perMille, bool lensAndScanArea = false)
{
    Builder b(name, Mode::Stylus, kT3, 5, lensAndScanArea, lensAndScanArea);
    const Frame dark = uniform(b.width(), 0);
    b.add(stylusTips(b.width(), touches(b.world, 5, 0))).timed();
    b.add(speckleRandom(dark, perMille, 31)).add(speckleRandom(dark, perMille, 32)).untimed();
    return b.add(dark, 2).done();
}

inline Case brightAndEmpty(const std::string& name, Mode mode)
{
    Builder b(name, mode);
    const Frame glow = render(curtainGlow(b.width(), 3));
    if (mode != Mode::Stylus)
        b.add(glow, 3);
    b.timed().add(uniform(b.width(), 255), 2).untimed().add(uniform(b.width(), 0), 2);
    if (mode != Mode::Stylus)
        b.add(glow);
    return b.done();
}

// AutoSense from its stylus sub-mode: tips, then more than 100 empty frames
// (the switch to the finger sub-mode), then finger spots and speckle.
inline Case autoSense(const std::string& name)
{
    Builder b(name, Mode::AutoSense);
    for (int f = 0; f < 6; ++f)
        b.add(stylusTips(b.width(), touches(b.world, 5, f)));
    b.add(uniform(b.width(), 0), 101);
    const synthetic::Scene glow = curtainGlow(b.width(), 4);
    b.add(render(glow), 3);
    for (int f = 0; f < 6; ++f)
        b.add(withFingers(glow, touches(b.world, 5, f)));
    b.timed().add(speckleRandom(render(glow), 5, 41));
    b.add(speckleLattice(render(glow), 6, 2)).untimed();
    return b.add(render(glow), 4).done();
}

struct Entry
{
    const char* name;
    std::function<Case(const std::string&)> build;
};

// Every case of the corpus by name, built on demand. Names are gtest
// parameter names: letters, digits and underscores.
inline const std::vector<Entry>& cases()
{
    using B = Background;
    static const std::vector<Entry> all{
        {"stylus_5_tips", [](auto& n) { return stylusOrdinary(n, kT3); }},
        {"stylus_5_tips_T2", [](auto& n) { return stylusOrdinary(n, kT2); }},
        {"finger_5_spots", [](auto& n) { return fingerOrdinary(n, kT3); }},
        {"finger_5_spots_T2", [](auto& n) { return fingerOrdinary(n, kT2); }},
        {"finger_5_wide_spots_flat", [](auto& n) { return fingerFlat(n); }},
        {"finger_5_wide_spots_flat_engine_defaults", [](auto& n) { return fingerFlat(n, true); }},
        {"stylus_100_tips", [](auto& n) { return stylusManyTips(n, 10, 10, 5); }},
        {"stylus_500_tips_grid_5", [](auto& n) { return stylusManyTips(n, 25, 20, 5); }},
        {"stylus_500_tips_grid_15", [](auto& n) { return stylusManyTips(n, 25, 20, 15); }},
        {"finger_100_spots", [](auto& n) { return fingerManySpots(n); }},
        {"finger_speckle_every_6_glow", [](auto& n) { return fingerSpeckleLattice(n, 6, B::Glow, false); }},
        {"finger_speckle_every_6_flat_lens", [](auto& n) { return fingerSpeckleLattice(n, 6, B::Flat, true); }},
        {"finger_speckle_every_4_flat_lens", [](auto& n) { return fingerSpeckleLattice(n, 4, B::Flat, true); }},
        {"finger_speckle_every_10_flat_lens", [](auto& n) { return fingerSpeckleLattice(n, 10, B::Flat, true); }},
        {"finger_speckle_every_6_glow_T2", [](auto& n) { return fingerSpeckleLattice(n, 6, B::Glow, false, kT2); }},
        {"finger_speckle_every_6_flat_lens_engine_defaults",
         [](auto& n) { return fingerSpeckleLattice(n, 6, B::Flat, true, kT3, true); }},
        {"finger_speckle_random_0_5_percent_glow", [](auto& n) { return fingerSpeckleRandom(n, 5, B::Glow, false); }},
        {"finger_speckle_random_0_5_percent_flat_lens",
         [](auto& n) { return fingerSpeckleRandom(n, 5, B::Flat, true); }},
        {"finger_speckle_random_0_5_percent_flat_lens_engine_defaults",
         [](auto& n) { return fingerSpeckleRandom(n, 5, B::Flat, true, true); }},
        {"finger_speckle_random_5_percent_flat_lens",
         [](auto& n) { return fingerSpeckleRandom(n, 50, B::Flat, true); }},
        {"stylus_speckle_random_0_5_percent", [](auto& n) { return stylusSpeckleRandom(n, 5); }},
        {"stylus_speckle_random_5_percent", [](auto& n) { return stylusSpeckleRandom(n, 50); }},
        {"stylus_speckle_random_50_percent", [](auto& n) { return stylusSpeckleRandom(n, 500); }},
        {"stylus_speckle_random_50_percent_lens_scan_area", [](auto& n) { return stylusSpeckleRandom(n, 500, true); }},
        {"stylus_bright_and_empty", [](auto& n) { return brightAndEmpty(n, Mode::Stylus); }},
        {"finger_bright_and_empty", [](auto& n) { return brightAndEmpty(n, Mode::Finger); }},
        {"auto_sense_bright_and_empty", [](auto& n) { return brightAndEmpty(n, Mode::AutoSense); }},
        {"auto_sense_stylus_then_finger", [](auto& n) { return autoSense(n); }},
    };
    return all;
}

inline Case build(const Entry& entry) { return entry.build(entry.name); }

} // namespace corpus
