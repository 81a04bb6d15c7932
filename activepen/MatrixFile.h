#pragma once

#include <opencv2/core/mat.hpp>

// The persistence files of a lens model: OpenCV's XML, YAML or JSON, read
// through zlib when the name ends in ".gz", each holding named matrices of
// numbers.
//
// OpenCV's reader recurses once per level of nesting, loops for ever on some
// base64 blocks and allocates whatever size a file states, so a file reaches
// it only when it has the shape OpenCV's writer gives a matrix: a top-level
// map of matrices, each with `rows` and `cols` (plain numbers), `dt` (one
// element type) and `data` (a flat list of as many plain numbers as the
// sizes call for). Anything else is refused before OpenCV sees it.
class MatrixFile
{
public:
    // The first matrix of the file, whatever its name (files written by older
    // tools name it after the file); empty when the file is missing, too
    // large, damaged or of any other shape.
    static cv::Mat readFirst(const char* path);
    // Writes m under the name OpenCV derives from the path, in the format
    // its extension picks; false when the file cannot be written.
    static bool write(const char* path, const cv::Mat& m);
};
