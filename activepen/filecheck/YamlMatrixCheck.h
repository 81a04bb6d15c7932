#pragma once

#include <string>
#include <string_view>

// The check of a lens file's YAML text (see MatrixFileCheck): empty when it
// passes, otherwise what was refused in it and where.
std::string yamlRefusal(std::string_view text);
