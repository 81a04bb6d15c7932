/*
 * Computes brightness statistics over 8-bit grey images and supplies locale-independent
 * printf-style output, debug image writing and clamped double-to-int conversion. Every statistic
 * walks the same half-resolution sample grid through forEachSample and divides through meanOf. So
 * an empty image, a wrong type or no qualifying pixel yields 0. log and format switch the calling
 * thread to the C locale only for the duration of the call.
 */
#include "utility.h"

#include <opencv2/imgcodecs.hpp>

#include <clocale>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <locale.h>
#include <sys/stat.h>

namespace kvac {

namespace {

// Visits the sampled pixels (every second column of every second row) of an
// 8-bit one-channel image; the image's own size bounds the loops.
template <typename Visit>
void forEachSample(const cv::Mat& img, Visit visit)
{
    if (img.empty() || img.type() != CV_8UC1)
        return;
    // For a 5 by 3 image the samples are columns 0, 2 and 4 of rows 0 and 2, six pixels in all.
    for (int y = 0; y < img.rows; y += 2) {
        const unsigned char* row = img.ptr<unsigned char>(y);
        for (int x = 0; x < img.cols; x += 2)
            visit(x, y, row[x]);
    }
}

bool maskUsable(const cv::Mat& img, const cv::Mat& mask)
{
    return !img.empty() && !mask.empty() && mask.type() == CV_8UC1 && mask.size() == img.size();
}

double meanOf(long double sum, long count)
{
    return count > 0 ? static_cast<double>(sum / count) : 0.0;
}

// Switches the calling thread to the C locale for its lifetime.
class ClassicLocale {
public:
    // uselocale changes only the calling thread, unlike setlocale. If newlocale fails, the current
    // locale stays in force.
    ClassicLocale()
        : classic_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0)))
    {
        if (classic_)
            previous_ = uselocale(classic_);
    }
    ~ClassicLocale()
    {
        if (classic_) {
            uselocale(previous_);
            freelocale(classic_);
        }
    }
    ClassicLocale(const ClassicLocale&) = delete;
    ClassicLocale& operator=(const ClassicLocale&) = delete;

private:
    locale_t classic_;
    locale_t previous_ = static_cast<locale_t>(0);
};

std::string vformat(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // A va_list is used up by one vsnprintf, so the length is measured on a copy. The buffer gets
    // one extra byte for the terminator, which the resize drops: for "%d" with 42, size is 2, the
    // buffer 3 and the text "42".
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0)
        return std::string();
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(size));
    return text;
}

} // namespace

double utility::calcAvg(const cv::Mat& img, int threshold)
{
    long double sum = 0;
    long count = 0;
    forEachSample(img, [&](int, int, unsigned char p) {
        // Strictly above: with threshold 200, a pixel of 200 is left out. A threshold of -1 takes
        // every pixel, since none is negative.
        if (p > threshold) {
            sum += p;
            ++count;
        }
    });
    return meanOf(sum, count);
}

double utility::calcAvg(const cv::Mat& img, const cv::Mat& mask)
{
    if (!maskUsable(img, mask))
        return 0.0;
    long double sum = 0;
    long count = 0;
    forEachSample(img, [&](int x, int y, unsigned char p) {
        if (mask.at<unsigned char>(y, x) > 0) {
            sum += p;
            ++count;
        }
    });
    return meanOf(sum, count);
}

double utility::calcAvgBelow(const cv::Mat& img, int threshold)
{
    long double sum = 0;
    long count = 0;
    forEachSample(img, [&](int, int, unsigned char p) {
        if (p < threshold) {
            sum += p;
            ++count;
        }
    });
    return meanOf(sum, count);
}

double utility::calcVariance(const cv::Mat& img, double mean, int threshold, bool positiveOnly)
{
    // INT_MAX as upper lets every 8-bit value through.
    return calcVarianceMasked(img, mean, threshold, positiveOnly, INT_MAX);
}

double utility::calcVariance(const cv::Mat& img, double mean, const cv::Mat& mask)
{
    if (!maskUsable(img, mask))
        return 0.0;
    long double sum = 0;
    long count = 0;
    forEachSample(img, [&](int x, int y, unsigned char p) {
        if (mask.at<unsigned char>(y, x) > 0) {
            sum += std::fabs(p - mean);
            ++count;
        }
    });
    return meanOf(sum, count);
}

double utility::calcVarianceMasked(const cv::Mat& img, double mean, int threshold,
                                   bool positiveOnly, int upper)
{
    // A threshold of -1 takes every sampled pixel, as it does for calcAvg.
    const bool allPixels = threshold == -1;
    long double sum = 0;
    long count = 0;
    forEachSample(img, [&](int, int, unsigned char p) {
        // With mean 100 and threshold 10, p = 115 gives d = 15 and adds 15, while p = 105 is
        // skipped. With upper 255, saturated pixels are skipped as well.
        const double d = p - mean;
        if (!allPixels && !(d > threshold))
            return;
        if (positiveOnly && !(d > 0.0))
            return;
        if (!(p < upper))
            return;
        sum += std::fabs(d);
        ++count;
    });
    return meanOf(sum, count);
}

int utility::totalBrightness(const cv::Mat& img)
{
    long long sum = 0;
    forEachSample(img, [&](int, int, unsigned char p) { sum += p; });
    // A full 1920 by 1080 screen of 255 samples 518400 pixels and sums to 132192000, well below
    // INT_MAX; only larger images reach the clamp.
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

int utility::getCurrTimestamp()
{
    // std::clock measures the process's processor time, not wall time. POSIX fixes CLOCKS_PER_SEC
    // at one million, so this is milliseconds: 2.5 s of CPU gives 2500.
    const double ms = static_cast<double>(std::clock()) / 1000000.0 * 1000.0;
    return truncToInt(ms);
}

void utility::log(const char* format, ...)
{
    ClassicLocale classic;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Flushed so each line appears at once, even when stdout is a buffered pipe.
    std::fflush(stdout);
}

std::string utility::format(const char* format, ...)
{
    ClassicLocale classic;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

std::string utility::shortNumber(double value)
{
    return format("%g", value);
}

void utility::saveImage(const std::string& path, const cv::Mat& img)
{
    if (img.empty())
        return;
    const size_t slash = path.find_last_of('/');
    // "out/a.png" checks "out/", and a bare "a.png" checks the working directory. A false return
    // from imwrite is ignored, as its exceptions are.
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    try {
        cv::imwrite(path, img);
    } catch (const cv::Exception&) {
        // A debug image that cannot be written is skipped.
    }
}

int utility::truncToInt(double value)
{
    // NaN fails every comparison below, so it is caught first. The clamps keep the cast defined:
    // 3e9 gives INT_MAX and -2.7 gives -2.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace kvac
