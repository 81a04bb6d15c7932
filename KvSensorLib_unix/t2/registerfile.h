#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kvsensor2 {

// One register write of the T2 register file.
struct RegisterWrite {
    unsigned char reg = 0;
    unsigned char value = 0;
    bool operator==(const RegisterWrite& o) const { return reg == o.reg && value == o.value; }
};

// Parses one line of the register file. A line "W" + register (2 hex digits)
// + value (hex, in the next 5 characters, leading blanks allowed) writes the
// value's low 8 bits to the register. Other lines, and "W" lines whose fields
// do not begin with a hex digit, give nothing.
std::optional<RegisterWrite> parseRegisterLine(std::string_view line);

// Reads every register write of the file, in file order. Returns nothing when
// the file cannot be opened.
std::optional<std::vector<RegisterWrite>> readRegisterFile(const char* path);

}  // namespace kvsensor2
