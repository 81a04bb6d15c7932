#pragma once

#include <string>
#include <string_view>

// The check a lens file's text passes before OpenCV's reader sees it.
//
// OpenCV's reader recurses once per level of nesting, loops for ever on some
// base64 blocks and allocates whatever size a file states. A text passes
// when it is XML, YAML or JSON whose top-level map begins with a matrix
// (`rows`, `cols`, `dt` and a flat list of as many plain numbers as the sizes
// call for) and otherwise holds only further matrices, plain values (numbers,
// strings, flat lists of them) and comments. The check reads the text once,
// front to back, without recursion; nothing in a passing text nests deeper
// than a matrix's data.
class MatrixFileCheck
{
public:
    // Empty when the text passes; otherwise what was refused in it and where,
    // as in "nesting deeper than a matrix at line 7".
    static std::string refusalOf(std::string_view text);
};
