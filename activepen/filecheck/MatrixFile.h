#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

// The persistence files of a lens model: OpenCV's XML, YAML or JSON, read
// through zlib when the name ends in ".gz", each beginning with a matrix of
// numbers. A file reaches OpenCV's reader only when it passes
// MatrixFileCheck: a matrix first, then only further matrices, plain values
// and comments.
class MatrixFile
{
public:
    // Reads the file's first object, a matrix whatever its name (files
    // written by older tools name it after the file), into m. False when the
    // file is missing or cannot be opened, and when it is refused: too large,
    // damaged, or of another shape; a refused file is named in one line on
    // standard output with what was refused in it.
    static bool readFirst(const char* path, cv::Mat& m);
    // Prints the line that refuses the lens file at path for `what`.
    static void refuse(const char* path, const std::string& what);
    // Writes m under the name OpenCV derives from the path, in the format
    // its extension picks; false when the file cannot be written.
    static bool write(const char* path, const cv::Mat& m);
};
