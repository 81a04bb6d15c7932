// Lines of the T2 register file "config.ccf".

#include "t2/registerfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace {

using kvsensor2::RegisterWrite;

struct LineCase {
    const char* line;
    std::optional<RegisterWrite> expected;
};

TEST(T2RegisterFile, ParsesWriteLinesAndSkipsTheRest) {
    const LineCase cases[] = {
        {"W9B20", RegisterWrite{0x9B, 0x20}},
        {"W15 11", RegisterWrite{0x15, 0x11}},
        {"W15    11", RegisterWrite{0x15, 0x01}},  // the value field ends after 5 characters
        {"W2c0a", RegisterWrite{0x2C, 0x0A}},
        {"W151ff", RegisterWrite{0x15, 0xFF}},      // low 8 bits of 0x1FF
        {"W1512345678", RegisterWrite{0x15, 0x45}},  // only 0x12345 is read
        {"W15 11\r", RegisterWrite{0x15, 0x11}},
        {"W1511 ; comment", RegisterWrite{0x15, 0x11}},
        {"W150x7f", RegisterWrite{0x15, 0x7F}},
        {"W1 22", RegisterWrite{0x01, 0x22}},        // register field "1 "
        {" W1511", std::nullopt},
        {"w1511", std::nullopt},
        {"# W1511", std::nullopt},
        {"", std::nullopt},
        {"W", std::nullopt},
        {"W1", std::nullopt},
        {"W15", std::nullopt},
        {"W15   ", std::nullopt},
        {"WZZ11", std::nullopt},
        {"W 1511", std::nullopt},
        {"W15ZZ", std::nullopt},
        {"W15-11", std::nullopt},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = kvsensor2::parseRegisterLine(c.line);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(int(got->reg), int(c.expected->reg));
            EXPECT_EQ(int(got->value), int(c.expected->value));
        }
    }
}

TEST(T2RegisterFile, ShortLinesAreNotReadPastTheirEnd) {
    // Each line lives in a buffer of exactly its own length, so that the
    // address sanitizer sees any read beyond it.
    const char* lines[] = {"W", "W1", "W15", "W151", "W15 "};
    for (const char* text : lines) {
        SCOPED_TRACE(text);
        const std::string_view view(text);
        std::unique_ptr<char[]> exact(new char[view.size()]);
        std::copy(view.begin(), view.end(), exact.get());
        const auto got = kvsensor2::parseRegisterLine(std::string_view(exact.get(), view.size()));
        EXPECT_EQ(got.has_value(), view == "W151");
    }
}

TEST(T2RegisterFile, AMissingFileIsReported) {
    EXPECT_FALSE(kvsensor2::readRegisterFile("no/such/config.ccf").has_value());
}

}  // namespace
