#pragma once

#include <ext/stdio_filebuf.h>

#include <istream>
#include <memory>

// A file the library reads or writes by a path that the host gives. Only a
// regular file is read or written: opening a FIFO waits for a writer or a
// reader that may never come, a directory reads as nothing, and a device
// such as /dev/zero never ends. The path is opened without waiting and the
// opened descriptor is the one tested, so the file tested is the file used.
class RegularFile
{
public:
    explicit RegularFile(const char* path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // True when path names something that exists and is no regular file.
    static bool namesNoRegularFile(const char* path);
    // namesNoRegularFile, after printing the line that refuses the path in
    // the exported function call.
    static bool refusedAsNoRegularFile(const char* call, const char* path);

    // Opens path for writing when it names a regular file, emptied, or
    // nothing, created; the descriptor (blocking, for the caller to close),
    // or -1.
    static int openForWriting(const char* path);
    // Writes `size` bytes as the whole content of the file at path, opened
    // as openForWriting opens it; false unless all were written.
    static bool writeWhole(const char* path, const void* bytes, size_t size);

    // Open on a regular file.
    bool isOpen() const { return descriptor_ >= 0 || buffer_; }

    // The file as a stream, while it is open; the stream owns the descriptor.
    std::istream& stream();
    // Hands the descriptor over to a reader that closes it; -1 unless open.
    int release();

private:
    int descriptor_ = -1;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
    std::unique_ptr<std::istream> stream_;
};
