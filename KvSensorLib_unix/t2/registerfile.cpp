#include "registerfile.h"

#include <fstream>
#include <locale>
#include <string>

namespace kvsensor2 {

namespace {

constexpr char writeMarker = 'W';
constexpr std::size_t registerStart = 1, registerLength = 2;
constexpr std::size_t valueStart = 3, valueLength = 5;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The characters of field [start, start + length) that the line has.
std::string_view field(std::string_view line, std::size_t start, std::size_t length) {
    if (start >= line.size()) return {};
    return line.substr(start, length);
}

// Reads a hexadecimal number as stream extraction would (an optional "0x"
// prefix, digits up to the first other character). The field must begin with
// a digit; nothing is read beyond the field.
std::optional<unsigned long> parseHex(std::string_view text) {
    if (text.empty() || hexDigit(text[0]) < 0) return std::nullopt;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0) {
        text.remove_prefix(2);
    }
    unsigned long value = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned long>(d);
    }
    return value;
}

std::string_view skipBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace

std::optional<RegisterWrite> parseRegisterLine(std::string_view line) {
    if (line.empty() || line[0] != writeMarker) return std::nullopt;
    const auto reg = parseHex(field(line, registerStart, registerLength));
    const auto value = parseHex(skipBlanks(field(line, valueStart, valueLength)));
    if (!reg || !value) return std::nullopt;
    return RegisterWrite{static_cast<unsigned char>(*reg & 0xFF), static_cast<unsigned char>(*value & 0xFF)};
}

std::optional<std::vector<RegisterWrite>> readRegisterFile(const char* path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    file.imbue(std::locale::classic());
    std::vector<RegisterWrite> writes;
    std::string line;
    while (std::getline(file, line)) {
        if (auto write = parseRegisterLine(line)) writes.push_back(*write);
    }
    return writes;
}

}  // namespace kvsensor2
