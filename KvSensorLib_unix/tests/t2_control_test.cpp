// Register control, initialisation and EEPROM of the T2 sensor through the
// exported functions, read back as the simulated sensor's request log.

#include "t2_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace t2test;
using usbsensor::ControlRequest;
using usbsensor::T2EepromTransfer;
using usbsensor::T2RegisterWrite;
using usbsensor::T2Sensor;

// (bank selected when the write came, register, value)
struct Write {
    // The bank comes from the log entry, so the same register written under two banks counts as
    // two different writes.
    int bank;
    int reg;
    int value;
};

// Renders writes as "bank:reg=value " items, e.g. {2, 0x9B, 0x20} becomes "2:9B=20 ". A mismatch
// then shows both whole sequences side by side, not one differing field.
std::string describe(const std::vector<Write>& writes) {
    std::string text;
    char item[32];
    for (const Write& w : writes) {
        std::snprintf(item, sizeof item, "%d:%02X=%02X ", w.bank, w.reg, w.value);
        text += item;
    }
    return text;
}

// Drops each log entry's other fields, such as its time, so a log can be compared with a plain
// expected list.
std::vector<Write> writesOf(const std::vector<T2RegisterWrite>& log) {
    std::vector<Write> writes;
    for (const T2RegisterWrite& w : log) writes.push_back({w.bank, w.reg, w.value});
    return writes;
}

// Because whole texts are compared, a missing, extra or reordered write fails the check as well as
// a wrong value.
void expectWrites(const std::vector<T2RegisterWrite>& log, const std::vector<Write>& expected) {
    EXPECT_EQ(describe(writesOf(log)), describe(expected));
}

// Keeps only the writes to reg, in log order, whatever bank each came under.
std::vector<T2RegisterWrite> writesTo(const std::vector<T2RegisterWrite>& log, int reg) {
    std::vector<T2RegisterWrite> out;
    for (const T2RegisterWrite& w : log) {
        if (w.reg == reg) out.push_back(w);
    }
    return out;
}

// duration_cast truncates to whole milliseconds, so 99.9 ms reads as 99 and fails a 100 ms bound.
long long msBetween(usbsensor::Clock::time_point a, usbsensor::Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// The writes a start makes before the register file, in order; the start tests extend this list.
// After each write to register 0x03, the entries that follow carry the bank that value selected:
// 0x01 gives 1, 0x03 gives 3, 0x00 gives 0 and 0x02 gives 2.
const std::vector<Write> initialisation = {
    {0, 0x03, 0x00},
    {0, 0x03, 0x01}, {1, 0x9B, 0x20}, {1, 0x03, 0x03}, {3, 0x6D, 0xA5}, {3, 0x6E, 0xA5},
    {3, 0x03, 0x00}, {0, 0x15, 0x11},
    {0, 0x03, 0x02}, {2, 0x04, 0x99}, {2, 0x25, 0x00}, {2, 0x26, 0x00}, {2, 0x27, 0x00}, {2, 0x28, 0x02},
};

// Each test gets one reference already connected to device 0, with the register log emptied after
// the connect. Expectations then list only what the test's own calls wrote.
class T2Control : public T2Fixture {
protected:
    void SetUp() override {
        T2Fixture::SetUp();
        r = newReference();
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // against an unconnected reference.
        ASSERT_TRUE(lib.connect(r, 0));
        host.attach(r);
        // Cleared after connect so whatever connecting wrote stays out of every test's
        // expectations.
        sensor->clearWrites();
    }

    // Starts, lets the sensor stream briefly and stops again.
    void startAndStop() {
        // Waiting for one frame makes sure the start requests and the reader ran before stop is
        // asked for.
        ASSERT_TRUE(lib.start(r));
        EXPECT_TRUE(host.waitForFrames(1));
        lib.stop(r);
        // Once the stop has finished, the request log the caller reads afterwards no longer
        // changes.
        ASSERT_TRUE(host.waitForStopped());
    }

    void* r = nullptr;
};

// The one listed sensor gives a count of 1, and the connect in SetUp left the reference connected.
TEST_F(T2Control, CountsTheListedSensor) {
    EXPECT_EQ(lib.getSensorCount(r), 1);
    EXPECT_TRUE(lib.isConnected(r));
}

// The expected writes show which lines count: an upper-case W at line start, two hex digits of
// register, an optional space, two of value, with a trailing \r accepted. Comments, a leading
// space, lower case, blank lines, a bare W, non-hex digits and the short final W28 write nothing.
TEST_F(T2Control, StartInitialisesTheSensorAndWritesTheRegisterFile) {
    dir.write("config.ccf",
              "# register file\n"
              "W9B20\n"
              "W15 11\n"
              " W1511\n"
              "w1511\n"
              "\n"
              "W\n"
              "WZZ11\n"
              "W0301\n"
              "W2C 7F\r\n"
              "W28");
    startAndStop();

    // File writes come under the bank the initialisation left selected (2) until W0301 selects
    // bank 1, so W2C 7F lands in bank 1. The closing {1, 0x03, 0x02} selects bank 2 again after
    // the file.
    std::vector<Write> expected = initialisation;
    expected.insert(expected.end(), {{2, 0x9B, 0x20}, {2, 0x15, 0x11}, {2, 0x03, 0x01}, {1, 0x2C, 0x7F},
                                     {1, 0x03, 0x02}});
    expectWrites(sensor->registerWrites(), expected);

    // The two start requests come around the register writes.
    const std::vector<ControlRequest> log = sensor->controlLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().request, T2Sensor::slaveAddressRequest);
    EXPECT_EQ(log.front().value, 0x66);
    EXPECT_EQ(log.back().request, T2Sensor::streamRequest);
    // Every register write is one control request, plus the slave-address request first and the
    // stream request last: 19 writes give 21 requests.
    EXPECT_EQ(log.size(), expected.size() + 2);
}

TEST_F(T2Control, StartWithoutRegisterFileStillInitialises) {
    startAndStop();
    std::vector<Write> expected = initialisation;
    // Without a file, only the final bank-2 selection follows the initialisation.
    expected.push_back({2, 0x03, 0x02});
    expectWrites(sensor->registerWrites(), expected);
}

TEST_F(T2Control, ExposureGoesToFourRegistersOfBank2) {
    struct Case {
        int exposure;
        std::vector<int> bytes;
    };
    // Each exposure is split big-endian over registers 0x25 to 0x28: 45000 is 0xAFC8, giving 00 00
    // AF C8, and 16909060 is 0x01020304.
    const Case cases[] = {
        {16909060, {0x01, 0x02, 0x03, 0x04}},
        {2, {0x00, 0x00, 0x00, 0x02}},
        {45000, {0x00, 0x00, 0xAF, 0xC8}},
        {0x7FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposure);
        sensor->clearWrites();
        lib.setExposure(r, c.exposure);
        // The first write is the bank-2 selection, logged under whatever bank was selected before,
        // so its bank is read from the log rather than fixed. An empty log makes it 0, and the
        // comparison then fails on length.
        expectWrites(sensor->registerWrites(),
                     {{sensor->registerWrites().empty() ? 0 : sensor->registerWrites()[0].bank, 0x03, 0x02},
                      {2, 0x04, 0x99},
                      {2, 0x25, c.bytes[0]},
                      {2, 0x26, c.bytes[1]},
                      {2, 0x27, c.bytes[2]},
                      {2, 0x28, c.bytes[3]}});
    }
}

TEST_F(T2Control, FilterSwitchPulsesBank3Register) {
    struct Case {
        bool on;
        int pulse;
    };
    for (const Case c : {Case{true, 0x82}, Case{false, 0x84}}) {
        SCOPED_TRACE(c.on);
        // Starting from bank 2 each time makes the first expected write, the selection of bank 0,
        // come under bank 2 in both cases.
        lib.setExposure(r, 2);  // leaves bank 2 selected
        sensor->clearWrites();
        lib.switchFilter(r, c.on);
        const auto log = sensor->registerWrites();
        // The pulse value goes to 0x86 in bank 3 twice, each time followed by 0x80: 0x82 for on,
        // 0x84 for off.
        expectWrites(log, {{2, 0x03, 0x00}, {0, 0x2C, 0x80}, {0, 0x03, 0x03},
                           {3, 0x86, c.pulse}, {3, 0x86, 0x80}, {3, 0x86, c.pulse}, {3, 0x86, 0x80}});
        const auto pulses = writesTo(log, 0x86);
        ASSERT_EQ(pulses.size(), 4u);
        // Gaps between the four 0x86 writes, from the log's timestamps: at least 100 ms, then 50
        // ms, then 100 ms.
        EXPECT_GE(msBetween(pulses[0].time, pulses[1].time), 100);
        EXPECT_GE(msBetween(pulses[1].time, pulses[2].time), 50);
        EXPECT_GE(msBetween(pulses[2].time, pulses[3].time), 100);
    }
}

TEST_F(T2Control, AStalledBankSelectStopsExposureAndFilter) {
    // Every write to register 0x03 now fails, so each call's first step, its bank selection,
    // fails.
    sensor->stallRegister(0x03);
    lib.setExposure(r, 1000);
    // Only the filter call's output is captured. The expected text has step 1, the failure and
    // step 2, and no step 3.
    testing::internal::CaptureStdout();
    lib.switchFilter(r, true);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Switched filter true 1:\nWriting to the device failed!\nSwitched filter true 2:\n");
    lib.switchFilter(r, false);
    // No write succeeded, so the register log stays empty. The request log still holds the three
    // failed attempts: exposure, filter on and filter off.
    EXPECT_TRUE(sensor->registerWrites().empty());
    // Each call tried its bank selection once and nothing after it.
    EXPECT_EQ(sensor->controlLog().size(), 3u);
}

TEST_F(T2Control, EepromIsWrittenAndReadIn32ByteChunks) {
    std::vector<unsigned char> data(70);
    // Bytes 1 to 70, so a chunk stored at the wrong address shows up in the comparison.
    std::iota(data.begin(), data.end(), 1);
    const auto before = usbsensor::Clock::now();
    // 70 bytes go as 32 + 32 + 6 at 0x00, 0x20 and 0x40, and the return is the last chunk's byte
    // count, 6.
    EXPECT_EQ(lib.saveEEPROM(r, data.data(), int(data.size())), 6) << "the last chunk's byte count";

    const auto transfers = sensor->eepromTransfers();
    ASSERT_EQ(transfers.size(), 3u);
    const int addresses[] = {0x00, 0x20, 0x40};
    const int lengths[] = {32, 32, 6};
    // The first pause is measured from before the call, each later one from the previous chunk's
    // timestamp.
    auto previous = before;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(transfers[i].write);
        EXPECT_EQ(transfers[i].address, addresses[i]);
        EXPECT_EQ(transfers[i].length, lengths[i]);
        EXPECT_GE(msBetween(previous, transfers[i].time), 10) << "the pause before each chunk";
        previous = transfers[i].time;
    }
    // The simulated sensor's stored bytes must equal what was sent.
    const std::vector<std::uint8_t> stored = sensor->eeprom(0, 70);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), data.begin()));

    std::vector<unsigned char> readBack(70, 0);
    sensor->clearWrites();
    // Reading back uses the same chunking: three transfers and a result of 6.
    EXPECT_EQ(lib.loadEEPROM(r, readBack.data(), int(readBack.size())), 6);
    EXPECT_EQ(readBack, data);
    EXPECT_EQ(sensor->eepromTransfers().size(), 3u);
}

TEST_F(T2Control, EepromLengthsUpToOneChunkAndNothing) {
    struct Case {
        int length;
        int result;
        size_t chunks;
    };
    std::vector<unsigned char> data(64, 0x5A);
    // 33 bytes take two chunks, 32 and 1, so the result is 1. Zero and negative lengths, INT_MIN
    // included, return 0 without any transfer.
    for (const Case c : {Case{32, 32, 1}, Case{33, 1, 2}, Case{1, 1, 1}, Case{0, 0, 0}, Case{-5, 0, 0},
                         Case{INT_MIN, 0, 0}}) {
        SCOPED_TRACE(c.length);
        sensor->clearWrites();
        EXPECT_EQ(lib.loadEEPROM(r, data.data(), c.length), c.result);
        EXPECT_EQ(sensor->eepromTransfers().size(), c.chunks);
        sensor->clearWrites();
        EXPECT_EQ(lib.saveEEPROM(r, data.data(), c.length), c.result);
        EXPECT_EQ(sensor->eepromTransfers().size(), c.chunks);
    }
}

TEST_F(T2Control, AStallInTheSecondChunkFailsAndKeepsTheFirst) {
    std::vector<unsigned char> data(70, 0x33);
    // The transfer at address 0x20, the second chunk, fails, while the first, at 0x00, goes
    // through.
    sensor->stallEepromAt(0x20);
    EXPECT_LT(lib.saveEEPROM(r, data.data(), int(data.size())), 0);

    const auto stored = sensor->eeprom(0, 70);
    EXPECT_TRUE(std::all_of(stored.begin(), stored.begin() + 32, [](std::uint8_t b) { return b == 0x33; }));
    // Past the first chunk the store still holds 0xFF, so nothing of the failed chunk was kept.
    EXPECT_TRUE(std::all_of(stored.begin() + 32, stored.end(), [](std::uint8_t b) { return b == 0xFF; }));
    // No third chunk was sent after the failure.
    EXPECT_EQ(sensor->controlLog().size(), 2u);

    std::vector<unsigned char> readBack(70, 0);
    sensor->clearWrites();
    // The read also fails on its second chunk, after the first 32 bytes have arrived. Bytes from
    // 32 onwards are not checked.
    EXPECT_LT(lib.loadEEPROM(r, readBack.data(), int(readBack.size())), 0);
    EXPECT_TRUE(std::all_of(readBack.begin(), readBack.begin() + 32, [](unsigned char b) { return b == 0x33; }));
    EXPECT_EQ(sensor->controlLog().size(), 2u);
}

TEST_F(T2Control, EepromTransfersBeyondTheAddressRangeAreRefused) {
    // wValue is 16 bits: a chunk at 0x1000 + 0xF000 would wrap round to 0.
    std::vector<unsigned char> data(0xF001, 0);
    // Both the 0xF001-byte length and INT_MAX return -1 from save and from load. The empty request
    // log shows the refusal comes before any transfer.
    for (const int length : {int(data.size()), INT_MAX}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(lib.saveEEPROM(r, data.data(), length), -1);
        EXPECT_EQ(lib.loadEEPROM(r, data.data(), length), -1);
    }
    EXPECT_TRUE(sensor->controlLog().empty());
}

// The output with the number after each of these prefixes (an address) replaced by "#".
std::string withoutAddresses(std::string out) {
    // The number after each prefix is the address the existing comment mentions; it is masked so
    // the expected text can be fixed.
    for (const std::string prefix : {"h1: ", "cexport load EEprom "}) {
        for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
            const std::size_t first = at + prefix.size();
            // When the digits run to the end, last is npos and replace clamps its count to the
            // rest of the string. A prefix followed by no digits still gets a "#" inserted.
            const std::size_t last = out.find_first_not_of("-0123456789", first);
            out.replace(first, last - first, "#");
        }
    }
    return out;
}

TEST_F(T2Control, ReportsItsStepsInItsOwnWords) {
    struct Case {
        const char* what;
        std::function<void(void*)> call;
        std::string output;  // whole, or its beginning when ending in "..."
    };
    unsigned char data[40] = {};
    // The cases run in this order on one reference, each seeing the state the earlier ones left.
    const Case cases[] = {
        {"connect", [&](void* ref) { EXPECT_TRUE(lib.connect(ref, 0)); },
         "h1: #\nKernel driver not active.\nInterface claimed.\nConfig descriptor loaded.\nNumber of endpoints: 1\n"},
        {"exposure", [&](void* ref) { lib.setExposure(ref, 5); }, "Setting exposure: \n"},
        {"filter on", [&](void* ref) { lib.switchFilter(ref, true); },
         "Switching filter:\nSwitched filter true 1:\nSwitched filter true 2:\nSwitched filter true 3:\n"
         "Switched filter:\n"},
        {"filter off", [&](void* ref) { lib.switchFilter(ref, false); }, "Switching filter:\nOr else\nSwitched filter:\n"},
        {"EEPROM write", [&](void* ref) { lib.saveEEPROM(ref, data, 40); }, "saving to eeprom, amount of data: 40\n"},
        {"EEPROM read", [&](void* ref) { lib.loadEEPROM(ref, data, 40); },
         "T2: cexport load EEprom # \nT2: sensor load EEprom 1 \nh1: #\n"},
        // The threads print their own lines once they run.
        {"start",
         [&](void* ref) {
             EXPECT_TRUE(lib.start(ref));
             // The reader prints its lines before it submits its first transfer.
             const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             // Polls every 10 ms for up to 20 s until a bulk transfer is in flight or done, so the
             // reader's opening lines fall inside this case's capture.
             while (sensor->bulkInFlight() == 0 && sensor->bulkCompletions() == 0 &&
                    std::chrono::steady_clock::now() < deadline) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
         },
         "T2: starting the sensor\nChanging the slave addr.\nInitializing...\n"
         "Writing sensor control init register...\nSetting exposure: \n"
         "Reading from config.ccf and writing values to USB.\nT2 Error: Could not read configuration file.\n"
         "Changing the slave addr2.\n..."},
        {"delete", [&](void* ref) { lib.stop(ref); deleteReference(ref); },  // waits for the clean-up
         "..."},
    };
    testing::internal::CaptureStdout();
    void* ref = newReference(true);
    std::fflush(stdout);
    char created[64];
    // The creation message prints the reference pointer cast to int, rebuilt here the same way.
    std::snprintf(created, sizeof created, "T2: Reference Created in library %d \n",
                  static_cast<int>(reinterpret_cast<std::intptr_t>(ref)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), created);
    std::string streamOutput;  // from start to the end of the clean-up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        c.call(ref);
        std::fflush(stdout);
        // Start and delete output is also kept for the order check after the loop, since the
        // reader's lines may land in either capture.
        const std::string out = withoutAddresses(testing::internal::GetCapturedStdout());
        if (std::string(c.what) == "start" || std::string(c.what) == "delete") streamOutput += out;
        const std::string ellipsis = "...";
        // An expected text ending in "..." is only a prefix, so the delete case's bare "..."
        // matches any output.
        if (c.output.size() >= ellipsis.size() && c.output.compare(c.output.size() - 3, 3, ellipsis) == 0) {
            EXPECT_EQ(out.substr(0, c.output.size() - 3), c.output.substr(0, c.output.size() - 3)) << out;
        } else {
            EXPECT_EQ(out, c.output);
        }
        // The clean-up lines may appear anywhere in the delete output, so they are searched for
        // rather than compared.
        if (std::string(c.what) == "delete") {
            EXPECT_NE(out.find("outside readusb2 loop\nWait for all transfers to finish\nAll transfers are finished\n"),
                      std::string::npos) << out;
            EXPECT_NE(out.find("Freeing previous reference\n"), std::string::npos) << out;
        }
    }
    // The reader reports the packet size once it runs, after the start requests.
    std::size_t at = 0;
    // Each line is searched from where the previous one was found, so they must appear in this
    // order across the start and delete output.
    for (const char* line : {"Changing the slave addr2.\n", "Readusb2 Entered\n", "Max packet size: 512\n",
                             "outside readusb2 loop\n"}) {
        SCOPED_TRACE(line);
        const std::size_t found = streamOutput.find(line, at);
        ASSERT_NE(found, std::string::npos) << streamOutput;
        at = found;
    }
}

// No fixture here: with no device list nothing can connect, and every call must fail or do
// nothing.
TEST(T2WithoutDevice, CallsFailWithoutTouchingADevice) {
    const T2Library& lib = T2Library::get();
    usbsensor::WorkDir dir;  // no device list: nothing can be connected
    Host host;
    // Deleted by hand at the end, since no fixture keeps this reference.
    void* r = lib.createReference(true);
    host.attach(r);
    unsigned char data[40] = {};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lib.connect(r, 0));
    EXPECT_EQ(lib.getSensorCount(r), 0);
    std::fflush(stdout);
    // connect and getSensorCount each try to open the library and print the same two lines.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cyusb.conf file not found. Exiting\nError opening library\n"
              "cyusb.conf file not found. Exiting\nError opening library\n");
    EXPECT_FALSE(lib.start(r));
    EXPECT_EQ(lib.saveEEPROM(r, data, 40), -1);
    EXPECT_EQ(lib.loadEEPROM(r, data, 40), -1);
    EXPECT_EQ(lib.getImage(r), nullptr);
    lib.setExposure(r, 1000);
    lib.switchFilter(r, true);
    testing::internal::CaptureStdout();
    // stop on a never-started reference still returns true. It reports one stop to the host, on
    // the calling thread, and prints nothing.
    EXPECT_TRUE(lib.stop(r));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a stop on a stopped reference prints nothing";
    EXPECT_EQ(host.stoppedCount(), 1);
    EXPECT_EQ(host.stoppedThread(), std::this_thread::get_id());
    lib.deleteReference(r);

    // A null reference is refused as well.
    EXPECT_FALSE(lib.start(nullptr));
    EXPECT_EQ(lib.saveEEPROM(nullptr, data, 40), -1);
    EXPECT_EQ(lib.getImage(nullptr), nullptr);
}

}  // namespace
