#pragma once

// Synthetic 8-bit grey camera frames with known truth: stylus tips as
// symmetric discs, finger spots as Gaussians over a glow gradient, seeded
// noise, slow drift, and the 11-byte statistics header of the sensor drivers.
// Light is composed in doubles and quantised once by render().

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace synthetic {

constexpr int kT2Width = 640;
constexpr int kT3Width = 752;
constexpr int kSensorHeight = 480;

// One frame as the sensor library hands it over: width x height bytes,
// rows back to back.
struct Frame
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Frame() = default;
    Frame(int w, int h, uint8_t level = 0) : width(w), height(h), pixels((size_t)w * h, level) {}

    unsigned char* data() { return pixels.data(); }
    const unsigned char* data() const { return pixels.data(); }
    uint8_t& at(int x, int y) { return pixels[(size_t)y * width + x]; }
    uint8_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

// Writes the drivers' statistics record over the first 11 bytes: byte 0 = 11,
// frames and defective frames per second, horizontal blanking and the bytes
// received (little-endian).
inline void writeImageDetails(Frame& frame, uint16_t fps = 60, uint16_t defectiveFps = 0, uint16_t blanking = 94)
{
    if (frame.pixels.size() < 11)
        return;
    const uint32_t received = (uint32_t)frame.pixels.size();
    uint8_t* p = frame.pixels.data();
    p[0] = 11;
    p[1] = fps & 0xFF;
    p[2] = fps >> 8;
    p[3] = defectiveFps & 0xFF;
    p[4] = defectiveFps >> 8;
    p[5] = blanking & 0xFF;
    p[6] = blanking >> 8;
    for (int i = 0; i < 4; ++i)
        p[7 + i] = (received >> (8 * i)) & 0xFF;
}

// Light falling on the sensor, in grey levels before quantisation. Pixel
// (x, y) has its centre at (x, y).
class Scene
{
public:
    Scene(int width, int height, double level = 0.0) : w(width), h(height), light((size_t)width * height, level) {}

    int width() const { return w; }
    int height() const { return h; }
    double& at(int x, int y) { return light[(size_t)y * w + x]; }

    // A stylus tip: flat at `peak` out to `radius`, then a cosine fall-off
    // to 0 over `edge` pixels; each pixel is the mean of 8 x 8 samples, so
    // the intensity-weighted centre of the spot is (cx, cy).
    void addDisc(double cx, double cy, double radius, double peak, double edge = 1.5)
    {
        const double outer = radius + edge;
        forBox(cx, cy, outer, [&](int x, int y) {
            double sum = 0.0;
            const int n = 8;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    const double px = x - 0.5 + (sx + 0.5) / n;
                    const double py = y - 0.5 + (sy + 0.5) / n;
                    sum += discProfile(std::hypot(px - cx, py - cy), radius, edge);
                }
            }
            at(x, y) += peak * sum / (n * n);
        });
    }

    // A finger spot on the laser curtain: a Gaussian of the given sigma,
    // cut off at 4 sigma.
    void addGaussian(double cx, double cy, double sigma, double peak)
    {
        forBox(cx, cy, 4.0 * sigma, [&](int x, int y) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            at(x, y) += peak * std::exp(-r2 / (2.0 * sigma * sigma));
        });
    }

    // A flat rectangle of light (a saturated plateau, a line).
    void addRect(int x0, int y0, int rectWidth, int rectHeight, double level)
    {
        for (int y = std::max(y0, 0); y < std::min(y0 + rectHeight, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x0 + rectWidth, w); ++x)
                at(x, y) += level;
    }

    // The curtain's glow: a linear gradient from `top` at row 0 to `bottom`
    // at the last row, plus `slopeX` per column.
    void addGlow(double top, double bottom, double slopeX = 0.0)
    {
        for (int y = 0; y < h; ++y) {
            const double row = top + (bottom - top) * y / std::max(h - 1, 1);
            for (int x = 0; x < w; ++x)
                at(x, y) += row + slopeX * x;
        }
    }

    // Seeded Gaussian sensor noise.
    void addNoise(std::mt19937& rng, double sigma)
    {
        std::normal_distribution<double> noise(0.0, sigma);
        for (double& v : light)
            v += noise(rng);
    }

    // Quantised to 8 bits (rounded, clipped to 0..255).
    Frame render() const
    {
        Frame frame(w, h);
        for (size_t i = 0; i < light.size(); ++i)
            frame.pixels[i] = (uint8_t)std::clamp(std::lround(light[i]), 0L, 255L);
        return frame;
    }

private:
    static double discProfile(double r, double radius, double edge)
    {
        if (r <= radius)
            return 1.0;
        if (r >= radius + edge)
            return 0.0;
        return 0.5 * (1.0 + std::cos(M_PI * (r - radius) / edge));
    }

    template <typename F>
    void forBox(double cx, double cy, double reach, F f)
    {
        const int x0 = std::max(0, (int)std::floor(cx - reach - 1));
        const int x1 = std::min(w - 1, (int)std::ceil(cx + reach + 1));
        const int y0 = std::max(0, (int)std::floor(cy - reach - 1));
        const int y1 = std::min(h - 1, (int)std::ceil(cy + reach + 1));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                f(x, y);
    }

    int w;
    int h;
    std::vector<double> light;
};

// Adds a Gaussian spot onto an already rendered frame (rounded, clipped).
inline void addGaussian(Frame& frame, double cx, double cy, double sigma, double peak)
{
    const double reach = 4.0 * sigma + 1.0;
    const int x0 = std::max(0, (int)std::floor(cx - reach));
    const int x1 = std::min(frame.width - 1, (int)std::ceil(cx + reach));
    const int y0 = std::max(0, (int)std::floor(cy - reach));
    const int y1 = std::min(frame.height - 1, (int)std::ceil(cy + reach));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const double v = frame.at(x, y) + peak * std::exp(-r2 / (2.0 * sigma * sigma));
            frame.at(x, y) = (uint8_t)std::clamp(std::lround(v), 0L, 255L);
        }
    }
}

// Pre-rendered noisy backgrounds handed out round robin: rendering fresh
// noise for every frame of a run of hundreds costs far more than the code
// under test. Each frame carries the statistics header.
class BackgroundBank
{
public:
    template <typename Paint>
    BackgroundBank(int width, int height, int count, double noiseSigma, uint32_t seed, Paint paint)
    {
        std::mt19937 rng(seed);
        for (int k = 0; k < count; ++k) {
            Scene scene(width, height);
            paint(scene);
            scene.addNoise(rng, noiseSigma);
            frames.push_back(scene.render());
        }
    }

    // The next background, `offset` grey levels brighter (rounded, clipped).
    Frame next(double offset = 0.0)
    {
        Frame frame = frames[cursor];
        cursor = (cursor + 1) % frames.size();
        const long shift = std::lround(offset);
        if (shift != 0)
            for (uint8_t& v : frame.pixels)
                v = (uint8_t)std::clamp((long)v + shift, 0L, 255L);
        writeImageDetails(frame);
        return frame;
    }

private:
    std::vector<Frame> frames;
    size_t cursor = 0;
};

// A dark stylus-exposure frame with tips at the given centres and the
// statistics header in place.
struct Tip
{
    double x;
    double y;
    double radius = 2.5;
    double peak = 255.0;
};

inline Frame stylusFrame(int width, int height, const std::vector<Tip>& tips)
{
    Scene scene(width, height);
    for (const Tip& t : tips)
        scene.addDisc(t.x, t.y, t.radius, t.peak);
    Frame frame = scene.render();
    writeImageDetails(frame);
    return frame;
}

} // namespace synthetic
