#pragma once

#include <string>
#include <string_view>

// The check of a lens file's XML text (see MatrixFileCheck): empty when it
// passes, otherwise what was refused in it and where.
std::string xmlRefusal(std::string_view text);
