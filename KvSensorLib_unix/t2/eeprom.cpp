/*
 * Moves bytes between a buffer and the controller's EEPROM area with control transfers of at most
 * 32 bytes, each addressed at 0x1000 plus its offset in the buffer. Writing and reading share one
 * loop and differ only in request type and request code.
 */
#include "eeprom.h"

#include "cyusb.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace kvsensor2 {

namespace {

constexpr std::uint8_t writeRequestType = 0x40;
constexpr std::uint8_t writeRequest = 0xF4;
constexpr std::uint8_t readRequestType = 0xC5;
constexpr std::uint8_t readRequest = 0xF3;
constexpr int chunkSize = 32;
constexpr int areaStart = 0x1000;
// The request's address is 16 bits wide; nothing may wrap round to the
// controller's own data below the area.
constexpr int areaEnd = 0x10000;
constexpr unsigned timeoutMs = 2000;
constexpr auto pauseBeforeChunk = std::chrono::milliseconds(10);

constexpr const char* savingMessage = "saving to eeprom, amount of data: %d\n";
constexpr const char* outOfAreaMessage = "T2: EEPROM transfer of %d bytes does not fit the EEPROM area\n";

int transferInChunks(libusb_device_handle* handle, std::uint8_t requestType, std::uint8_t request,
                     unsigned char* data, int length) {
    // Zero or negative lengths return 0 before the handle or data is looked at; a null handle or
    // buffer then gives -1.
    if (length <= 0) return 0;
    if (handle == nullptr || data == nullptr) return -1;
    // Lengths above 0xF000 are refused before any chunk moves, so the last address stays below
    // 0x10000 and survives the 16-bit cast.
    if (length > areaEnd - areaStart) {
        std::printf(outOfAreaMessage, length);
        return -1;
    }
    int result = 0;
    for (int offset = 0; offset < length; offset += chunkSize) {
        std::this_thread::sleep_for(pauseBeforeChunk);
        // For 70 bytes the chunks are 32, 32 and 6 at addresses 0x1000, 0x1020 and 0x1040, after
        // at least 30 ms of pauses.
        const int chunk = std::min(chunkSize, length - offset);
        result = cyusb_control_transfer(handle, requestType, request,
                                        static_cast<std::uint16_t>(areaStart + offset), 0,
                                        data + offset, static_cast<std::uint16_t>(chunk), timeoutMs);
        if (result < 0) return result;
    }
    // Only the final chunk's result is returned, e.g. that of the 6-byte transfer above.
    return result;
}

}  // namespace

int cyusb_writeToEeprom2(libusb_device_handle* handle, unsigned char* data, int length) {
    std::printf(savingMessage, length);
    return transferInChunks(handle, writeRequestType, writeRequest, data, length);
}

int cyusb_readFromEeprom2(libusb_device_handle* handle, unsigned char* data, int length) {
    return transferInChunks(handle, readRequestType, readRequest, data, length);
}

}  // namespace kvsensor2
