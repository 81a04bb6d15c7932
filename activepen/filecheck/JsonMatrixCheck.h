#pragma once

#include <string>
#include <string_view>

// The check of a lens file's JSON text (see MatrixFileCheck): empty when it
// passes, otherwise what was refused in it and where.
std::string jsonRefusal(std::string_view text);
