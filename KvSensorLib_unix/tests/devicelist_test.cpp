// Reading the device-list file (shared by both libraries; exercised here in
// the T3 library's build).

#include "cyusb.h"
#include "workdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kvsensor3;

namespace {

// Expected fields of one listed device, with the description held as a std::string so that it can
// be compared by content.
struct Listed {
    std::uint16_t vid;
    std::uint16_t pid;
    std::string desc;
};

// One device-list file content, with the status, devices and printed line that readDeviceList must
// give for it.
struct ListCase {
    const char* what;
    std::string content;
    DeviceListStatus status;
    std::vector<Listed> devices;
    std::string message;  // expected on standard output, when not empty
};

// The product ids are written as decimal digits but read as hex: for i = 3 the line "04b4 1003
// dev3" becomes pid 0x1003, which matches firstNine.
std::string tenDevices() {
    std::string block = "<VPD>\n";
    for (int i = 0; i < 10; ++i) {
        block += "04b4 " + std::to_string(1000 + i) + " dev" + std::to_string(i) + "\n";
    }
    return block + "</VPD>\n";
}

// The devices tenDevices should yield: only its first nine entries, because the case expects the
// tenth and everything after it to be dropped.
std::vector<Listed> firstNine() {
    std::vector<Listed> devices;
    for (int i = 0; i < 9; ++i) {
        devices.push_back({0x04B4, static_cast<std::uint16_t>(0x1000 + i), "dev" + std::to_string(i)});
    }
    return devices;
}

// "#" plus 99 x's puts "Foo bar" past the first 100 characters of the line. If a long line were
// split there, "Foo bar" would be read as an unknown token and the list would turn invalid instead
// of read.
const std::string kLongComment = "#" + std::string(99, 'x') + "Foo bar\n";

// Every case runs through the same test in order; an empty message means nothing at all may be
// printed.
const ListCase kCases[] = {
    {"key = value, comment, empty and blank lines, one device",
     "LogFile=/tmp/log\n# a comment\n\n   \t \n<VPD>\n0a0b 0c0d camera\n</VPD>\n",
     DeviceListStatus::read, {{0x0A0B, 0x0C0D, "camera"}}, ""},
    {"hex with 0x prefix, tabs between tokens, PIDFile",
     "PIDFile /tmp/pid\n<VPD>\n0x04B4\t0X00F3\tT3-sensor\n</VPD>\n",
     DeviceListStatus::read, {{0x04B4, 0x00F3, "T3-sensor"}}, ""},
    {"blank and comment lines inside the block",
     "<VPD>\n# first\n\n04b4 00f3 one\n  \n04b4 00f4 two\n</VPD>\n",
     DeviceListStatus::read, {{0x04B4, 0x00F3, "one"}, {0x04B4, 0x00F4, "two"}}, ""},
    {"a description of 40 characters keeps 29",
     "<VPD>\n1 2 " + std::string(40, 'd') + "\n</VPD>\n",
     DeviceListStatus::read, {{1, 2, std::string(29, 'd')}}, ""},
    {"ids wider than 16 bits keep their low 16 bits",
     "<VPD>\n12345 0c0d wide\n</VPD>\n", DeviceListStatus::read, {{0x2345, 0x0C0D, "wide"}}, ""},
    {"ten devices list nine, the rest of the file is skipped",
     tenDevices() + "Foo\n", DeviceListStatus::read, firstNine(), ""},
    {"device lines with fewer than three tokens or ids that are not hex are skipped",
     "<VPD>\n04b4 00f3\n04b4 zz nope\n04b4 00f5 ok\n</VPD>\n",
     DeviceListStatus::read, {{0x04B4, 0x00F5, "ok"}}, ""},
    {"a comment longer than 99 characters stays one line",
     kLongComment + "<VPD>\n1 2 x\n</VPD>\n", DeviceListStatus::read, {{1, 2, "x"}}, ""},
    {"an unknown first token makes the list unreadable",
     "<VPD>\n1 2 x\n</VPD>\nFoo bar\n", DeviceListStatus::invalid, {},
     "Error in config file cyusb.conf. Foo \n"},
    {"an unknown token ended by '='",
     "Colour=blue\n", DeviceListStatus::invalid, {}, "Error in config file cyusb.conf. Colour \n"},
    {"CRLF line ends", "# dos\r\n<VPD>\r\n0a0b 0c0d cam\r\n</VPD>\r\n",
     DeviceListStatus::read, {{0x0A0B, 0x0C0D, "cam"}}, ""},
};

}  // namespace

TEST(DeviceList, ReadsListedDevices) {
    usbsensor::WorkDir dir;
    for (const ListCase& c : kCases) {
        SCOPED_TRACE(c.what);
        dir.write("list.conf", c.content);
        DeviceList list;
        // A default entry stands in for a stale result: the size check below fails unless
        // readDeviceList clears the list first.
        list.devices.push_back(VPD());  // a stale entry from an earlier read must go
        testing::internal::CaptureStdout();
        DeviceListStatus status = readDeviceList("list.conf", list);
        // Flushing pushes buffered stdio output into the capture before it is read back.
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        // ASSERT keeps the loop from indexing past the shorter vector; a failure here ends the
        // whole test, so the remaining cases do not run.
        ASSERT_EQ(list.devices.size(), c.devices.size());
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            EXPECT_EQ(list.devices[i].vid, c.devices[i].vid) << i;
            EXPECT_EQ(list.devices[i].pid, c.devices[i].pid) << i;
            EXPECT_EQ(std::string(list.devices[i].desc), c.devices[i].desc) << i;
        }
        if (c.message.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(out, c.message);
        }
    }
}

TEST(DeviceList, MissingFileIsReportedWithItsPath) {
    usbsensor::WorkDir dir;
    DeviceList list;
    testing::internal::CaptureStdout();
    EXPECT_EQ(readDeviceList("absent.conf", list), DeviceListStatus::missing);
    std::fflush(stdout);
    // The message names cyusb.conf even though the path given is absent.conf; the path is printed
    // as it was passed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cyusb.conf file not found, path: absent.conf. Exiting\n");
    EXPECT_TRUE(list.devices.empty());
}
