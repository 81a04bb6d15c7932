#pragma once

// Synthetic camera data for the lens tests: a planar grid of targets seen
// through a known pinhole camera with lens distortion, and scratch files.

#include "tempdir.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <zlib.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lenstest {

inline cv::Mat cameraMatrix()
{
    return (cv::Mat_<double>(3, 3) << 600.0, 0.0, 376.0, 0.0, 610.0, 240.0, 0.0, 0.0, 1.0);
}

// Moderate barrel distortion with a little tangential part (k1, k2, p1, p2, k3).
inline cv::Mat coefficients()
{
    return (cv::Mat_<double>(5, 1) << -0.25, 0.08, 0.001, -0.0005, 0.0);
}

// Milder distortion, as of a lens a calibration grid is meant for: about 6 px
// off a perspective view at the corners of the grid below.
inline cv::Mat gridCoefficients()
{
    return (cv::Mat_<double>(5, 1) << -0.05, 0.015, 0.001, -0.0005, 0.0);
}

// Where an ideal pinhole camera sees the normalised point (x, y).
inline cv::Point2d idealPixel(const cv::Mat& k, cv::Point2d normalised)
{
    return {k.at<double>(0, 0) * normalised.x + k.at<double>(0, 2),
            k.at<double>(1, 1) * normalised.y + k.at<double>(1, 2)};
}

// Where the distorting camera sees the normalised point (x, y).
inline cv::Point2d distortedPixel(const cv::Mat& k, const cv::Mat& d, cv::Point2d normalised)
{
    std::vector<cv::Point3d> object{{normalised.x, normalised.y, 1.0}};
    std::vector<cv::Point2d> image;
    cv::projectPoints(object, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, d, image);
    return image[0];
}

// A planar n x n grid of targets (unit spacing) seen at a slant through the
// distorting camera: block c holds the n targets of grid line c, forward order.
inline std::vector<cv::Point2f> distortedGrid(int n, const cv::Mat& k, const cv::Mat& d)
{
    std::vector<cv::Point3d> object;
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            object.emplace_back(c - (n - 1) / 2.0, r - (n - 1) / 2.0, 0.0);
    std::vector<cv::Point2d> image;
    cv::projectPoints(object, cv::Vec3d(0.25, -0.3, 0.05), cv::Vec3d(0.2, -0.1, 0.72 * n), k, d, image);
    std::vector<cv::Point2f> grid;
    for (const auto& p : image)
        grid.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    return grid;
}

// The same grid in the stored block order: blocks 0, 2, 4, ... reversed.
inline std::vector<cv::Point2f> serpentine(const std::vector<cv::Point2f>& forward, int n)
{
    std::vector<cv::Point2f> stored;
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            stored.push_back(forward[c * n + (c % 2 == 0 ? n - 1 - r : r)]);
    return stored;
}

// Largest distance of the points from the best homography image of the ideal
// grid: 0 for any perspective view of a plane through a pinhole camera.
inline double homographyResidual(const std::vector<cv::Point2d>& points, int n)
{
    std::vector<cv::Point2d> ideal;
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            ideal.emplace_back(c, r);
    cv::Mat h = cv::findHomography(ideal, points, 0);
    std::vector<cv::Point2d> mapped;
    cv::perspectiveTransform(ideal, mapped, h);
    double worst = 0.0;
    for (size_t i = 0; i < points.size(); ++i)
        worst = std::max(worst, cv::norm(mapped[i] - points[i]));
    return worst;
}

using scratch::TempDir;

// An undistortion points file for a square grid given in stored order.
inline std::string pointsFileText(int n, const std::vector<cv::Point2f>& stored, int width = 752, int height = 480)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(9);
    text << n << ' ' << n << " 0 0 " << width << ' ' << height << '\n';
    for (const auto& p : stored)
        text << p.x << ' ' << p.y << '\n';
    return text.str();
}

// Allocations that the C library keeps for the life of the process are no
// leaks of ours.
struct IgnoredAllocations
{
#ifdef __SANITIZE_ADDRESS__
    IgnoredAllocations() { __lsan_disable(); }
    ~IgnoredAllocations() { __lsan_enable(); }
#endif
};

// Switches the process, C and C++ alike, to a German locale (decimal comma),
// as a Qt or GTK host may do. The locale is compiled into the scratch
// directory; false when that is not possible here.
inline bool switchToCommaLocale(const TempDir& dir)
{
    const std::string command = "localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    setenv("LOCPATH", dir.file("").c_str(), 1);
    // glibc keeps the locale path for the rest of the process.
    IgnoredAllocations ignore;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return false;
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Restores the classic locale for the rest of the process.
struct ClassicLocaleAtExit
{
    ~ClassicLocaleAtExit()
    {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
    }
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes text compressed with zlib, as gzip writes it.
inline void writeCompressed(const std::string& path, const std::string& text)
{
    gzFile file = gzopen(path.c_str(), "wb9");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(gzwrite(file, text.data(), (unsigned)text.size()), (int)text.size());
    gzclose(file);
}

// What a child process wrote to its pipe, and the signal that ended it (0
// when it ended normally).
struct ChildRun
{
    std::string output;
    int signal = 0;
};

// Runs work in a child process that reports through `report(text)`. Work
// that may crash runs there, so that a crash fails the test with what the
// child had reported so far instead of ending the test program. With a time
// limit, work that runs longer ends with SIGALRM (work may call alarm() to
// start the limit afresh).
inline ChildRun runInChild(const std::function<void(const std::function<void(const std::string&)>&)>& work,
                           unsigned timeLimitSeconds = 0)
{
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (timeLimitSeconds > 0)
            alarm(timeLimitSeconds);
        // An exception must not unwind into the test program's copy, whose
        // fixtures would tidy up what the parent still uses.
        try {
            work([&](const std::string& text) {
                size_t done = 0;
                while (done < text.size()) {
                    const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
                    if (n <= 0)
                        _exit(2);
                    done += (size_t)n;
                }
            });
        } catch (...) {
            _exit(3);
        }
        std::fflush(nullptr);
        _exit(0);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.signal = -1;
    return run;
}

// A number that a child process leaves where the parent reads it after the
// child ended, however it ended: how far work that may crash has come,
// without a write to the pipe for each step.
class SharedProgress
{
public:
    SharedProgress()
    {
        void* memory = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::runtime_error("no shared memory");
        value_ = new (memory) std::atomic<int>(-1);
    }
    ~SharedProgress() { munmap(value_, sizeof *value_); }
    SharedProgress(const SharedProgress&) = delete;
    SharedProgress& operator=(const SharedProgress&) = delete;

    void set(int value) { value_->store(value); }
    int get() const { return value_->load(); }

private:
    std::atomic<int>* value_ = nullptr;
};

// Runs call on a thread of its own with a stack of `bytes`, as a host may
// call from a worker thread, and waits for it; false when no such thread can
// be started.
inline bool runOnThreadWithStack(size_t bytes, const std::function<void()>& call)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void* f) -> void* {
                                 (*static_cast<const std::function<void()>*>(f))();
                                 return nullptr;
                             },
                             const_cast<std::function<void()>*>(&call)) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    return started;
}

} // namespace lenstest
