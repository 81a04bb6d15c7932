/*
 * Opens host-given paths only when they name a regular file, testing the path before the open and
 * the descriptor after it. The constructor keeps a read-only descriptor; stream() then wraps it in
 * a stdio_filebuf that owns it, or release() hands it on, and the destructor closes it only when
 * neither happened. openForWriting and writeWhole apply the same two tests for writing and empty
 * the file only after fstat shows a regular file.
 */
#include "RegularFile.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool RegularFile::namesNoRegularFile(const char* path)
{
    struct stat status;
    // False for a null path and for one stat cannot reach, leaving a missing file to the open that
    // follows.
    return path && stat(path, &status) == 0 && !S_ISREG(status.st_mode);
}

bool RegularFile::refusedAsNoRegularFile(const char* call, const char* path)
{
    if (!namesNoRegularFile(path))
        return false;
    std::printf("%s: refused %s, which is no regular file\n", call, path);
    // Flushed so that the refusal line reaches standard output at once.
    std::fflush(stdout);
    return true;
}

int RegularFile::openForWriting(const char* path)
{
    // Tested before opening as well: opening some devices already acts.
    if (!path || namesNoRegularFile(path))
        return -1;
    // Emptied only once known to be a regular file.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    // Clearing O_NONBLOCK lets the caller's writes block as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool RegularFile::writeWhole(const char* path, const void* bytes, size_t size)
{
    const int fd = openForWriting(path);
    if (fd < 0)
        return false;
    const char* next = static_cast<const char*>(bytes);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = write(fd, next, left);
        // An interrupted write is retried; a zero-length write or any other error stops with bytes
        // left, so the result is false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        next += n;
        left -= (size_t)n;
    }
    // A failing close also fails the write, since buffered data may not have reached the file.
    return close(fd) == 0 && left == 0;
}

RegularFile::RegularFile(const char* path)
{
    if (!path)
        return;
    // Tested before opening as well: opening some devices already acts.
    if (namesNoRegularFile(path))
        return;
    struct stat status;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return;
    }
    // A regular file never waits; reads go on as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    descriptor_ = fd;
}

RegularFile::~RegularFile()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

std::istream& RegularFile::stream()
{
    // Built once: after the first call descriptor_ is -1 and the filebuf owns the descriptor; with
    // none to wrap, the stream gets badbit so that reads fail at once.
    if (!stream_) {
        if (descriptor_ >= 0)
            buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(descriptor_, std::ios::in | std::ios::binary);
        descriptor_ = -1;
        stream_ = std::make_unique<std::istream>(buffer_.get());
        if (!buffer_)
            stream_->setstate(std::ios::badbit);
    }
    return *stream_;
}

int RegularFile::release()
{
    const int fd = descriptor_;
    descriptor_ = -1;
    return fd;
}
