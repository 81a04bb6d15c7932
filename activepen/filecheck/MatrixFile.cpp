#include "MatrixFile.h"

#include "MatrixFileCheck.h"
#include "RegularFile.h"

#include <opencv2/core/persistence.hpp>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <istream>

namespace {

// A camera matrix or a coefficient vector takes a few hundred bytes; a file
// far larger than that is no such file.
constexpr size_t kMaxFileBytes = 1 << 20;

bool endsWith(const std::string& text, const char* tail)
{
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

enum class Reading { Read, Unopened, Refused };

// The text of a persistence file as OpenCV reads it: a name ending in ".gz"
// is read through zlib, compressed or not. Refused, with what was refused,
// when the file cannot be read to its end, a compressed stream is damaged or
// cut short, or the file is too large.
Reading readText(const char* path, std::string& text, std::string& refusal)
{
    RegularFile regular(path);
    if (!regular.isOpen())
        return Reading::Unopened;
    text.clear();
    char buffer[4096];
    if (endsWith(path, ".gz")) {
        const int descriptor = regular.release();
        gzFile file = gzdopen(descriptor, "rb");
        if (!file) {
            close(descriptor);
            return Reading::Unopened;
        }
        int n;
        while ((n = gzread(file, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFileBytes)
            text.append(buffer, (size_t)n);
        int error = Z_OK;
        gzerror(file, &error);
        gzclose(file);
        if (n < 0 || error != Z_OK)
            refusal = "compressed data that is damaged or cut short";
    } else {
        std::istream& in = regular.stream();
        while (in && text.size() <= kMaxFileBytes) {
            in.read(buffer, sizeof buffer);
            text.append(buffer, (size_t)in.gcount());
        }
        if (!in.eof())
            refusal = "a read that failed";
    }
    if (text.size() > kMaxFileBytes)
        refusal = "more than " + std::to_string(kMaxFileBytes) + " bytes";
    return refusal.empty() ? Reading::Read : Reading::Refused;
}

} // namespace

bool MatrixFile::readFirst(const char* path, cv::Mat& m)
{
    m.release();
    std::string text;
    std::string refusal;
    const Reading reading = readText(path, text, refusal);
    if (reading == Reading::Unopened)
        return false;
    if (reading == Reading::Read)
        refusal = MatrixFileCheck::refusalOf(text);
    if (!refusal.empty()) {
        refuse(path, refusal);
        return false;
    }
    try {
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        cv::FileNode root = storage.root();
        if (storage.isOpened() && !root.empty() && root.size() > 0 && (*root.begin()).isMap()) {
            *root.begin() >> m;
            return true;
        }
    } catch (const std::exception&) {
    }
    refuse(path, "a form OpenCV's reader does not read");
    return false;
}

void MatrixFile::refuse(const char* path, const std::string& what)
{
    std::printf("lens file %s: %s\n", path, what.c_str());
    std::fflush(stdout);
}

bool MatrixFile::write(const char* path, const cv::Mat& m)
{
    if (!path)
        return false;
    // OpenCV writes the text, in the format the extension picks; the file is
    // opened here, only when it is a regular file or none.
    std::string text;
    try {
        cv::FileStorage storage(path, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        if (!storage.isOpened())
            return false;
        storage << cv::FileStorage::getDefaultObjectName(path) << m;
        text = storage.releaseAndGetString();
    } catch (const std::exception&) {
        return false;
    }
    if (!endsWith(path, ".gz"))
        return RegularFile::writeWhole(path, text.data(), text.size());
    const int descriptor = RegularFile::openForWriting(path);
    if (descriptor < 0)
        return false;
    gzFile file = gzdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        return false;
    }
    const bool written = gzwrite(file, text.data(), (unsigned)text.size()) == (int)text.size();
    return gzclose(file) == Z_OK && written;
}
