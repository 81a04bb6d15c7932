// pendemo: a host of libactivepen that needs no camera and no display.
//
// A simulated camera looks at a 1920 x 1080 screen. The demo calibrates the
// pen with a 5 x 5 grid touched by the stylus, draws a stroke with the
// stylus, then taps twice with a finger on the laser curtain. Every frame
// goes through APConvert; the touch records are printed as a table and the
// reported screen positions are plotted against the true ones into
// "pendemo.png" in the working directory.

#include "pen_api_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>

using namespace penapi;

namespace {

const char* const kPlotFile = "pendemo.png";
constexpr int kHoldFrames = 2;
constexpr double kPlotScale = 0.5; // plot pixels per screen pixel

// One printed table line: the frame it came from, the touch kind, the pen's record and the true
// screen position it is measured against.
struct Row
{
    int frame;
    const char* what;
    Record record;
    cv::Point2d truth;
    bool touching; // false once the touch has left (held or released records)
};

// A lost touch keeps state 2 (tracked) while the pen holds it.
const char* stateName(double state, bool touching)
{
    // Values 0 and 1 name a new and a released touch. Any other state shows as tracked while the
    // touch is present and as held after it has left.
    if (state == 0.0)
        return "new";
    if (state == 1.0)
        return "released";
    return touching ? "tracked" : "held";
}

void onExposure(int exposure)
{
    std::printf("  host: set the sensor exposure to %d\n", exposure);
}

void onModeChanged(int mode)
{
    std::printf("  host: the pen is now in mode %d\n", mode);
}

class Demo
{
public:
    Demo() : pen(createPen()) {}

    bool run()
    {
        // The handle is checked before any other call, and a null handle ends the run with
        // failure.
        if (!pen) {
            std::printf("APCreateReference failed\n");
            return false;
        }
        std::printf("Registering the callbacks, the engine settings and stylus mode:\n");
        // Callbacks and engine settings go in before the first frame. Mode 0 covers calibration
        // and the stylus stroke; mode 1 covers the finger taps.
        APSetExposureCB(pen, onExposure);
        APSetModeChangedCB(pen, onModeChanged);
        APSetEngineParams(pen, 0, 0, kStylusExposure, kFingerExposure, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0,
                          kNoiseMargin, nullptr, 0, 0, nullptr, 0, 0, false, false, 0);
        APSetLCMode(pen, 0);

        calibrateWithTheStylus();
        stylusStroke();
        std::printf("Finger mode:\n");
        APSetLCMode(pen, 1);
        settleCurtain();
        fingerTap({600, 700});
        fingerTap({1350, 420});

        printTable();
        // The exit status follows the plot alone: a plot that cannot be written makes the demo
        // fail even after the table has printed.
        return plot();
    }

private:
    void calibrateWithTheStylus()
    {
        // The calibration gets the screen points flattened; calibrationPoints keeps them only for
        // the plot.
        const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
        const std::vector<double> camera = detectedCalibrationPoints(pen, world, screen);
        calibrate(pen, camera, flatten(screen), 5);
        calibrationPoints = screen;
        std::printf("Calibrated with %zu points touched by the stylus.\n", screen.size());
    }

    void stylusStroke()
    {
        const int frames = 90;
        for (int k = 0; k < frames; ++k) {
            // t runs from 0 to 1 inclusive, so x goes from 500 to 1400 and y swings from 540 to
            // 290 at t = 0.25, to 790 at t = 0.75, and back to 540.
            const double t = (double)k / (frames - 1);
            const cv::Point2d s(500 + 900 * t, 540 - 250 * std::sin(2 * M_PI * t));
            synthetic::Frame frame = stylusAt({world.camera(s.x, s.y)});
            record("stylus", convert(pen, frame, kHoldFrames), s, true);
            stroke.push_back(s);
        }
        // After the last stroke frame, empty frames are fed until the pen reports nothing; those
        // rows keep the stroke's end as their truth.
        synthetic::Frame empty = stylusAt({});
        liftOff("stylus", empty, stroke.back());
    }

    void settleCurtain()
    {
        // These ten frames are converted but not recorded, so neither the frame counter nor the
        // table sees them.
        synthetic::Frame glow = curtain({});
        for (int k = 0; k < 10; ++k)
            convert(pen, glow, kHoldFrames);
    }

    void fingerTap(cv::Point2d s)
    {
        const cv::Point2d c = world.camera(s.x, s.y);
        // Six frames with the finger at the camera position of s, each recorded against s.
        for (int k = 0; k < 6; ++k) {
            synthetic::Frame frame = curtain({c});
            record("finger", convert(pen, frame, kHoldFrames), s, true);
        }
        taps.push_back(s);
        synthetic::Frame glow = curtain({});
        liftOff("finger", glow, s);
    }

    // Frames after the touch left, until the pen reports nothing.
    void liftOff(const char* what, synthetic::Frame& empty, cv::Point2d last)
    {
        // Every frame that still yields records is recorded with touching false, so it is printed
        // but left out of the error statistics and the plot.
        for (;;) {
            const std::vector<Record> records = convert(pen, empty, kHoldFrames);
            if (records.empty())
                break;
            record(what, records, last, false);
        }
    }

    void record(const char* what, const std::vector<Record>& records, cv::Point2d truth, bool touching)
    {
        // Records of one frame share its frame number. The counter advances once per call, also
        // when records is empty.
        for (const Record& r : records)
            rows.push_back({frame, what, r, truth, touching});
        ++frame;
    }

    void printTable() const
    {
        std::printf("\n%5s %-6s %4s %-8s %8s %8s %8s %8s %8s %8s %6s\n", "frame", "touch", "id", "state", "raw x",
                    "raw y", "screen x", "screen y", "true x", "true y", "error");
        double stylusSum = 0, stylusMax = 0, fingerMax = 0;
        int stylusCount = 0;
        for (const Row& row : rows) {
            const Record& r = row.record;
            // Euclidean distance in screen pixels between the reported and the true position.
            const double error = cv::norm(screenPosition(r) - row.truth);
            std::printf("%5d %-6s %4.0f %-8s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %6.1f\n", row.frame, row.what,
                        r[Field::SessionId], stateName(r[Field::State], row.touching), r[Field::RawX], r[Field::RawY],
                        r[Field::ScreenX], r[Field::ScreenY], row.truth.x, row.truth.y, error);
            // Held and released rows after lift-off are printed but kept out of the stylus mean
            // and both maxima.
            if (!row.touching)
                continue;
            if (std::string(row.what) == "stylus") {
                stylusSum += error;
                stylusMax = std::max(stylusMax, error);
                ++stylusCount;
            } else {
                fingerMax = std::max(fingerMax, error);
            }
        }
        std::printf("\n%zu records. Stylus: mean error %.1f px, largest %.1f px (the smoothing trails a moving "
                    "pen by about a frame). Finger taps: largest error %.1f px.\n",
                    rows.size(), stylusCount ? stylusSum / stylusCount : 0.0, stylusMax, fingerMax);
    }

    // Coordinates are scaled by kPlotScale and truncated, so screen (1350, 420) lands on plot
    // pixel (675, 210).
    static cv::Point toPlot(cv::Point2d s) { return cv::Point((int)(s.x * kPlotScale), (int)(s.y * kPlotScale)); }

    bool plot() const
    {
        cv::Mat image((int)(kScreenHeight * kPlotScale), (int)(kScreenWidth * kPlotScale), CV_8UC3,
                      cv::Scalar::all(255));
        // cv::Scalar colours are in blue, green, red order.
        const cv::Scalar grey(170, 170, 170), blue(200, 80, 0), red(0, 0, 220), green(0, 150, 0);
        for (const cv::Point2d& p : calibrationPoints)
            cv::drawMarker(image, toPlot(p), grey, cv::MARKER_CROSS, 12, 1);
        for (size_t k = 1; k < stroke.size(); ++k)
            cv::line(image, toPlot(stroke[k - 1]), toPlot(stroke[k]), blue, 2, cv::LINE_AA);
        for (const cv::Point2d& t : taps)
            cv::circle(image, toPlot(t), 10, green, 2, cv::LINE_AA);
        // Reported positions are drawn last, so they lie on top of the true stroke, the taps and
        // the calibration crosses.
        for (const Row& row : rows)
            if (row.touching)
                cv::circle(image, toPlot(screenPosition(row.record)), 3, red, cv::FILLED, cv::LINE_AA);
        const std::pair<const char*, cv::Scalar> legend[] = {
            {"true stroke", blue}, {"true taps", green}, {"reported positions", red}, {"calibration points", grey}};
        // Legend lines at y 430, 452, 474 and 496 fit within the 540-pixel-high plot of a
        // 1080-pixel screen.
        for (int i = 0; i < 4; ++i)
            cv::putText(image, legend[i].first, {70, 430 + 22 * i}, cv::FONT_HERSHEY_SIMPLEX, 0.6, legend[i].second, 1,
                        cv::LINE_AA);
        bool written = false;
        // A failure by exception and a false return from imwrite both leave written false.
        try {
            written = cv::imwrite(kPlotFile, image);
        } catch (const cv::Exception&) {
        }
        std::printf(written ? "Plot written to %s\n" : "Could not write %s\n", kPlotFile);
        return written;
    }

    World world;
    APHandle pen;
    CurtainFrames curtain{2024};
    // Index of the next recorded frame; the frames of settleCurtain do not advance it.
    int frame = 0;
    std::vector<Row> rows;
    std::vector<cv::Point2d> calibrationPoints;
    std::vector<cv::Point2d> stroke;
    std::vector<cv::Point2d> taps;
};

} // namespace

int main()
{
    Demo demo;
    return demo.run() ? 0 : 1;
}
