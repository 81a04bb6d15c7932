/*
 * Drives one T2 sensor reference: connecting through its DeviceLink, setting up the sensor with
 * register writes and streaming frames on two threads. start2 checks that a transfer can hold a
 * frame, sends the start requests and register set-up, allocates the image buffers and transfer
 * slots, then starts a joinable processor and a detached reader. The reader keeps its bulk
 * transfers submitted, pumps USB events and swaps each completed transfer's buffer into a free
 * image buffer; the processor seeks a frame in each filled one, stamps the statistics record over
 * its start and calls the image callback. A stop raises isStopped2; the reader then joins the
 * processor, drains and frees its transfers, ends the connection, calls the stopped callback and
 * clears readerRunning_, which release, connect2 and start2 wait on.
 */
#include "sensor.h"

#include "eeprom.h"
#include "framesync.h"
#include "imagedetails.h"
#include "registerfile.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

namespace kvsensor2 {

namespace {

constexpr char kDeviceListFile[] = "cyusb.conf";
constexpr char kRegisterFile[] = "config.ccf";

constexpr int kImageBufferCount = 6;
constexpr int kTransferCount = 4;
constexpr int kPacketsPerTransfer = 640;
constexpr unsigned kTransferTimeoutMs = 1500;
constexpr unsigned kControlTimeoutMs = 2000;
constexpr int kStreamingInterface = 0;

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kRegisterWriteRequest = 0xFE;
constexpr std::uint8_t kSlaveAddressRequest = 0xFA;
constexpr std::uint16_t kSlaveAddressValue = 0x66;
constexpr std::uint8_t kSecondStartRequest = 0xF5;

constexpr unsigned char kBankRegister = 0x03;
constexpr unsigned char kBank0 = 0x00, kBank1 = 0x01, kBank2 = 0x02, kBank3 = 0x03;
// The same value is written to the sensor in writeSensCtrlInitRegister and becomes both start
// codes the frame parser seeks (init2).
constexpr unsigned char kStartCode = 0xA5;
constexpr int kInitialExposure = 2;

// Streaming messages.
constexpr char kStartingMessage[] = "T2: starting the sensor";
constexpr char kNotConnectedMessage[] = "T2: cannot start, no sensor connected";
constexpr char kStillStreamingMessage[] = "T2: cannot start, the sensor is still streaming";
constexpr char kConnectWhileStreamingMessage[] = "T2: cannot connect while the sensor is streaming";
constexpr char kMaxPacketMessage[] = "Max packet size: %d\n";
constexpr char kNoPacketSizeMessage[] = "T2: cannot start, no packet size for the streaming endpoint (%d)\n";
constexpr char kBadPacketMessage[] =
    "T2: cannot start, transfers of %d x %d bytes cannot hold a frame of %ld bytes\n";
constexpr char kThreadFailedMessage[] = "T2: cannot start the streaming threads";
constexpr char kSlaveAddrMessage[] = "Changing the slave addr.";
constexpr char kSlaveAddr2Message[] = "Changing the slave addr2.";
constexpr char kThreadsReadyMessage[] = "Thread created, all ready!.";
constexpr char kReaderEnteredMessage[] = "Readusb2 Entered";
constexpr char kDisconnectedMessage[] = "Device disconnected";
constexpr char kSubmitErrorMessage[] = "libusb error, status = %d\n";
constexpr char kProcessorTidMessage[] = "[imgTransfer2] TID = %d\n";
constexpr char kFpsMessage[] = "FPS: %d\n";
constexpr char kOutsideLoopMessage[] = "outside readusb2 loop";
constexpr char kWaitTransfersMessage[] = "Wait for all transfers to finish";
constexpr char kTransfersFinishedMessage[] = "All transfers are finished";

// Control messages.
constexpr char kWriteFailedMessage[] = "Writing to the device failed!";
constexpr char kInitRegisterMessage[] = "Writing sensor control init register...";
constexpr char kInitializingMessage[] = "Initializing...";
constexpr char kReadingRegisterFileMessage[] = "Reading from config.ccf and writing values to USB.";
constexpr char kNoRegisterFileMessage[] = "T2 Error: Could not read configuration file.";
constexpr char kSettingExposureMessage[] = "Setting exposure: ";
constexpr char kSwitchingFilterMessage[] = "Switching filter:";
constexpr char kFilterTrue1Message[] = "Switched filter true 1:";
constexpr char kFilterTrue2Message[] = "Switched filter true 2:";
constexpr char kFilterTrue3Message[] = "Switched filter true 3:";
constexpr char kFilterOffMessage[] = "Or else";
constexpr char kFilterSwitchedMessage[] = "Switched filter:";
constexpr char kLoadEepromMessage[] = "T2: sensor load EEprom 1 ";
constexpr char kHandleMessage[] = "h1: %d\n";

void printLine(const char* text) { std::printf("%s\n", text); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whole seconds scaled to milliseconds: the FPS check in imgTransfer2 fires when the wall-clock
// second changes, not 1000 ms after t0.
long long wallClockSecondsTimes1000() { return static_cast<long long>(std::time(nullptr)) * 1000; }

int addressAsInt(const void* p) { return static_cast<int>(reinterpret_cast<std::intptr_t>(p)); }

// The sensor whose reader or processor runs on this thread, if any.
thread_local const Sensor* tlOwnSensor KVSENSOR_STATIC_TLS = nullptr;

}  // namespace

Sensor::Sensor(bool isDebug) : link_(kDeviceListFile), isDebug2(isDebug) {}

// True only on this sensor's reader or processor, since each sets tlOwnSensor when it starts.
bool Sensor::onOwnThread() const { return tlOwnSensor == this; }

// Not streaming: deleted at once. Streaming, called from another thread: asks for a stop, polls
// every 10 ms until the reader's clean-up clears readerRunning_, then deletes.
void Sensor::release() {
    if (readerRunning_.load(std::memory_order_acquire)) {
        if (onOwnThread()) {
            // The thread cannot wait for itself: the reader frees the reference.
            releasedByReader_.store(true, std::memory_order_release);
            requestStop();
            return;
        }
        requestStop();
        while (readerRunning_.load(std::memory_order_acquire)) {
            sleepMs(10);
        }
    }
    delete this;
}

// After a stop the reader may still be releasing the device: wait for it,
// unless the stream still runs or the call comes from the stream's own threads.
bool Sensor::readerFinished() {
    if (!readerRunning_.load(std::memory_order_acquire)) return true;
    // A stream not yet stopped answers false at once, and so does a call from the reader or
    // processor, which would otherwise wait for its own clean-up.
    if (!isStopped2.load(std::memory_order_acquire) || onOwnThread()) return false;
    while (readerRunning_.load(std::memory_order_acquire)) {
        sleepMs(1);
    }
    return true;
}

bool Sensor::connect2(int index) {
    // The reader thread uses the connected handle until its clean-up is over.
    if (!readerFinished()) {
        printLine(kConnectWhileStreamingMessage);
        return false;
    }
    return link_.connect(index);
}

void Sensor::debugLine(const char* text) const {
    if (isDebug2) printLine(text);
}

// ---------------------------------------------------------------- streaming

bool Sensor::checkTransferLength(int packetSize) const {
    // A zero or negative packet size cannot make a transfer of any length, so starting is refused.
    if (packetSize <= 0) {
        std::printf(kNoPacketSizeMessage, packetSize);
        return false;
    }
    const FrameGeometry geometry{m_imageXSize, m_imageYSize};
    // With 640×480 the minimum is 2·(160+2)+307200 = 307524 bytes: 512-byte packets give 327680
    // and pass, 64-byte packets give 40960 and fail.
    if (static_cast<long>(packetSize) * kPacketsPerTransfer >= minimumTransferLength(geometry)) {
        return true;
    }
    std::printf(kBadPacketMessage, packetSize, kPacketsPerTransfer, minimumTransferLength(geometry));
    return false;
}

bool Sensor::start2() {
    printLine(kStartingMessage);
    if (!readerFinished()) {
        printLine(kStillStreamingMessage);
        return false;
    }
    if (!link_.isLive()) {
        printLine(kNotConnectedMessage);
        return false;
    }
    // The geometry is set on every start, so the camera buffer allocated once below always has the
    // size it needs.
    m_imageXSize = 640;
    m_imageYSize = 480;
    m_imageSize = m_imageXSize * m_imageYSize;
    // Read before anything starts: a transfer must hold a preamble and a frame.
    // The reader reports the size once it runs.
    const int packetSize = cyusb_get_max_packet_size(link_.handle(), link_.endpointIn());
    if (!checkTransferLength(packetSize)) {
        return false;
    }
    // Every transfer and image buffer has this length, e.g. 327680 bytes for 512-byte packets.
    bufferLength_ = packetSize * kPacketsPerTransfer;

    if (!m_pCameraBuf2) {
        m_pCameraBuf2 = std::make_unique<unsigned char[]>(m_imageSize);
    }
    nBuf.store(0, std::memory_order_relaxed);

    // The request results are not checked here; failed register writes only print a message.
    printLine(kSlaveAddrMessage);
    sendVendorRequest(kSlaveAddressRequest, kSlaveAddressValue);
    init2();
    printLine(kSlaveAddr2Message);
    sendVendorRequest(kSecondStartRequest, 0);

    // Allocated before the threads start: the reader submits into xfers_ and the processor scans
    // imgBuffer from their first pass.
    allocateStreamBuffers();
    if (!startThreads()) {
        printLine(kThreadFailedMessage);
        return false;
    }
    printLine(kThreadsReadyMessage);
    return true;
}

void Sensor::allocateStreamBuffers() {
    imgBuffer.clear();
    for (int i = 0; i < kImageBufferCount; ++i) {
        auto buffer = std::make_unique<imageBuffer>();
        buffer->buf = std::make_unique<unsigned char[]>(bufferLength_);
        imgBuffer.push_back(std::move(buffer));
    }
    xfers_.clear();
    for (int i = 0; i < kTransferCount; ++i) {
        auto slot = std::make_unique<xferContext>();
        slot->len = bufferLength_;
        slot->pBuf = std::make_unique<unsigned char[]>(bufferLength_);
        xfers_.push_back(std::move(slot));
    }
    nBuf.store(kImageBufferCount, std::memory_order_release);
}

// Both flags are raised before the threads exist, else either loop could see a stopped stream and
// end at once. A failed processor start resets them; a failed reader start stops and joins the
// processor before readerRunning_ drops.
bool Sensor::startThreads() {
    isStopped2.store(false, std::memory_order_release);
    readerRunning_.store(true, std::memory_order_release);
    try {
        processor_ = std::thread(&Sensor::imgTransfer2, this);
    } catch (const std::system_error&) {
        isStopped2.store(true, std::memory_order_release);
        readerRunning_.store(false, std::memory_order_release);
        return false;
    }
    try {
        // Detached: its end is signalled only by readerRunning_.
        std::thread(&Sensor::readUsb2, this).detach();
    } catch (const std::system_error&) {
        isStopped2.store(true, std::memory_order_release);
        processor_.join();
        readerRunning_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

// Both cases answer true; on an already stopped reference the callback runs here, on the caller's
// thread, at every such call.
bool Sensor::stop2() {
    // Only the call that ends streaming leaves the stopped callback to the
    // reader's clean-up; on a stopped reference it comes at once.
    if (!isStopped2.exchange(true, std::memory_order_acq_rel)) {
        return true;
    }
    if (stopped2) stopped2(stoppedObj2);
    return true;
}

// Runs inside handleEvents on the reader thread; transferred is written before done is released,
// so the reader's acquire of done sees the length.
void Sensor::transferFinishedCB2(libusb_transfer* transfer) {
    auto* slot = static_cast<xferContext*>(transfer->user_data);
    slot->transferred = transfer->actual_length;
    slot->done.store(1, std::memory_order_release);
}

// A fresh libusb transfer is allocated for every submission, freeing the slot's previous one. Any
// failure marks the slot done, so the reader never waits on it: it hands over 0 bytes and submits
// again on its next turn.
void Sensor::beginXfer2(xferContext* slot) {
    slot->done.store(0, std::memory_order_relaxed);
    slot->transferred = 0;
    if (slot->trans) libusb_free_transfer(slot->trans);
    slot->trans = libusb_alloc_transfer(0);
    if (!slot->trans) {
        std::printf(kSubmitErrorMessage, 0);
        cyusb_error(LIBUSB_ERROR_NO_MEM);
        slot->done.store(1, std::memory_order_release);
        return;
    }
    libusb_fill_bulk_transfer(slot->trans, link_.handle(), link_.endpointIn(), slot->pBuf.get(), slot->len,
                              &Sensor::transferFinishedCB2, slot, kTransferTimeoutMs);
    const int result = libusb_submit_transfer(slot->trans);
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        slot->done.store(1, std::memory_order_release);
        printLine(kDisconnectedMessage);
        // Unplugged: end the stream from here. Only the clean-up then calls
        // the stopped callback, whatever a concurrent stop does.
        requestStop();
    } else if (result != 0) {
        std::printf(kSubmitErrorMessage, slot->trans->status);
        cyusb_error(result);
        slot->done.store(1, std::memory_order_release);
    }
}

// Only pending transfers are cancelled; their completion still arrives through transferFinishedCB2
// during handleEvents, which sets done.
void Sensor::cancelXfer2(xferContext* slot) {
    if (slot->trans && slot->done.load(std::memory_order_acquire) == 0) {
        libusb_cancel_transfer(slot->trans);
    }
}

void Sensor::handleEvents() {
    // Blocks at most one second for events on the library's USB context, so the reader rechecks
    // isStopped2 at least that often.
    timeval oneSecond{1, 0};
    libusb_handle_events_timeout_completed(cyusb_context(), &oneSecond, nullptr);
}

// The buffers are swapped, not copied: the image takes the filled buffer and the slot gets the
// image's old one, both bufferLength_ long. The first free image in index order is used.
void Sensor::handOver(xferContext& slot) {
    for (auto& image : imgBuffer) {
        if (image->isFree.load(std::memory_order_acquire)) {
            std::swap(slot.pBuf, image->buf);
            image->len = slot.transferred;
            image->isFree.store(false, std::memory_order_release);
            return;
        }
    }
    // No free image buffer: the data is dropped.
}

// Slots are awaited strictly in submission order: slot p is checked after each event pass even
// when later slots have completed, so image buffers are filled in stream order.
void Sensor::readUsb2() {
    tlOwnSensor = this;
    printLine(kReaderEnteredMessage);
    // The packet size recovered from bufferLength_, e.g. 327680 / 640 = 512.
    std::printf(kMaxPacketMessage, bufferLength_ / kPacketsPerTransfer);
    for (auto& slot : xfers_) beginXfer2(slot.get());
    int p = 0;
    while (!isStopped2.load(std::memory_order_acquire)) {
        handleEvents();
        xferContext& slot = *xfers_[p];
        if (slot.done.load(std::memory_order_acquire) == 0) continue;
        handOver(slot);
        beginXfer2(&slot);
        p = (p + 1) % kTransferCount;
    }
    cleanUp2();
}

bool Sensor::allTransfersDone() const {
    for (const auto& slot : xfers_) {
        if (slot->done.load(std::memory_order_acquire) == 0) return false;
    }
    return true;
}

void Sensor::cleanUp2() {
    printLine(kOutsideLoopMessage);
    // The processor leaves its loop after its current pass; it must be gone
    // before the buffers it reads are freed.
    processor_.join();
    for (auto& slot : xfers_) {
        cancelXfer2(slot.get());
        sleepMs(50);
    }
    printLine(kWaitTransfersMessage);
    // Events are pumped until every cancelled or finished transfer has reported done; only then
    // may their buffers be freed.
    while (true) {
        handleEvents();
        if (allTransfersDone()) break;
        sleepMs(50);
    }
    printLine(kTransfersFinishedMessage);

    nBuf.store(0, std::memory_order_relaxed);
    for (auto& slot : xfers_) {
        if (slot->trans) libusb_free_transfer(slot->trans);
    }
    xfers_.clear();
    imgBuffer.clear();

    // The device and the table stay open for another reference that uses them.
    const unsigned char endpoint = link_.endpointIn();
    // The lambda runs only when no other reference uses the device.
    link_.endConnection([endpoint](libusb_device_handle* h) {
        cyusb_detach_kernel_driver(h, kStreamingInterface);
        cyusb_release_interface(h, kStreamingInterface);
        cyusb_clear_halt(h, endpoint);
    });

    // The host may free the reference inside the stopped callback, and a
    // deleteReference waiting on another thread frees it once readerRunning_
    // drops: nothing of it is touched after that.
    const p_callback stopped = stopped2;
    void* const stoppedObj = stoppedObj2;
    if (stopped) stopped(stoppedObj);
    // A release from the stream's own thread left the freeing here; readerRunning_ is cleared
    // first, as the last write to the reference.
    if (releasedByReader_.load(std::memory_order_acquire)) {
        readerRunning_.store(false, std::memory_order_release);
        delete this;
        return;
    }
    readerRunning_.store(false, std::memory_order_release);
}

// Every call assembles into m_pCameraBuf2 from its start, so a frame found in one buffer replaces
// the previous frame.
bool Sensor::dumpDataFromUsbBufferWithDummyHeader(unsigned char* data, int length) {
    return synchroniseFrame(data, length, m_pCameraBuf2.get(), FrameGeometry{m_imageXSize, m_imageYSize},
                            StartCodes{m_startCodeH, m_startCodeL});
}

// Each pass, every 2 ms, looks at the filled buffers among the first nBuf, seeks a frame in each,
// and frees each buffer whether or not a frame was found.
void Sensor::imgTransfer2() {
    tlOwnSensor = this;
    std::printf(kProcessorTidMessage, static_cast<int>(syscall(SYS_gettid)));
    int lastFPS = 0;
    int frames = 0;
    long long t0 = wallClockSecondsTimes1000();
    while (!isStopped2.load(std::memory_order_acquire)) {
        const int count = nBuf.load(std::memory_order_acquire);
        for (int i = 0; i < count; ++i) {
            imageBuffer& image = *imgBuffer[i];
            if (image.isFree.load(std::memory_order_acquire)) continue;
            if (dumpDataFromUsbBufferWithDummyHeader(image.buf.get(), image.len)) {
                const long long now = wallClockSecondsTimes1000();
                if (now - t0 >= 1000) {
                    // The FPS counts frames found in the last wall-clock second; during the first
                    // second details.fps is 0.
                    std::printf(kFpsMessage, frames);
                    lastFPS = frames;
                    frames = 0;
                    t0 = now;
                }
                ImageDetails details;
                details.fps = static_cast<unsigned>(lastFPS);
                // length is the byte count of the transfer the frame came from, not the frame
                // size; dfps and blanking stay 0.
                details.length = static_cast<std::uint32_t>(image.len);
                // The record overwrites the frame's first 11 pixel bytes.
                details.writeTo(m_pCameraBuf2.get());
                // A reference deleted inside a callback gets no further frame,
                // not even from the rest of this pass.
                if (image_grabbed2 && !releasedByReader_.load(std::memory_order_acquire)) {
                    image_grabbed2(m_pCameraBuf2.get(), obj2);
                }
                ++frames;
            }
            image.isFree.store(true, std::memory_order_release);
        }
        sleepMs(2);
    }
}

// ------------------------------------------------------------------ control

int Sensor::usbCtrlWrite2(unsigned char addr, unsigned short value) {
    // Only the value's low 8 bits are sent, as a one-byte data stage; the register goes in the
    // request's value field.
    unsigned char data = static_cast<unsigned char>(value & 0xFF);
    const int result = link_.whileLive(LIBUSB_ERROR_NO_DEVICE, [&](libusb_device_handle* h) {
        return cyusb_control_transfer(h, kVendorOut, kRegisterWriteRequest, addr, 0, &data, 1, kControlTimeoutMs);
    });
    // Zero bytes moved counts as failure too; a reference that is not live gives
    // LIBUSB_ERROR_NO_DEVICE here and thus -1.
    if (result <= 0) {
        printLine(kWriteFailedMessage);
        return -1;
    }
    return 1;
}

int Sensor::sendVendorRequest(unsigned char request, unsigned short value) {
    // No data stage; the raw transfer result is returned, LIBUSB_ERROR_NO_DEVICE when not live.
    return link_.whileLive(LIBUSB_ERROR_NO_DEVICE, [&](libusb_device_handle* h) {
        return cyusb_control_transfer(h, kVendorOut, request, value, 0, nullptr, 0, kControlTimeoutMs);
    });
}

int Sensor::writeSensCtrlInitRegister() {
    debugLine(kInitRegisterMessage);
    const RegisterWrite sequence[] = {
        {kBankRegister, kBank1}, {0x9B, 0x20},
        {kBankRegister, kBank3}, {0x6D, kStartCode}, {0x6E, kStartCode},
        {kBankRegister, kBank0}, {0x15, 0x11},
    };
    // Only the last write's result is returned; earlier failures only print a message.
    int result = -1;
    for (const RegisterWrite& w : sequence) result = usbCtrlWrite2(w.reg, w.value);
    return result;
}

void Sensor::writeRegister2() {
    debugLine(kReadingRegisterFileMessage);
    const auto writes = readRegisterFile(kRegisterFile);
    if (!writes) {
        printLine(kNoRegisterFileMessage);
        return;
    }
    // Entries are written in file order with results ignored; a later write to the same register
    // wins.
    for (const RegisterWrite& w : *writes) usbCtrlWrite2(w.reg, w.value);
}

int Sensor::init2() {
    debugLine(kInitializingMessage);
    // The parser's start codes are set before any write, for the frame synchronisation of the next
    // stream.
    m_startCodeH = m_startCodeL = kStartCode;
    usbCtrlWrite2(kBankRegister, kBank0);
    writeSensCtrlInitRegister();
    setExposure2(kInitialExposure);
    writeRegister2();
    // The sequence ends with bank 2 selected; only this last write's result is returned.
    return usbCtrlWrite2(kBankRegister, kBank2);
}

int Sensor::setExposure2(int exposure) {
    debugLine(kSettingExposureMessage);
    // 0 only when selecting bank 2 fails; failures of the later writes print a message but still
    // give 1.
    if (usbCtrlWrite2(kBankRegister, kBank2) != 1) return 0;
    usbCtrlWrite2(0x04, 0x99);
    // The 32-bit value is sent high byte first over 0x25 to 0x28: 1000 = 0x000003E8 writes 00, 00,
    // 03, E8; a negative value wraps, -1 writing FF to all four.
    const auto bits = static_cast<std::uint32_t>(exposure);
    usbCtrlWrite2(0x25, (bits >> 24) & 0xFF);
    usbCtrlWrite2(0x26, (bits >> 16) & 0xFF);
    usbCtrlWrite2(0x27, (bits >> 8) & 0xFF);
    usbCtrlWrite2(0x28, bits & 0xFF);
    return 1;
}

int Sensor::switchFilter2(bool on) {
    constexpr unsigned char kFilterEnable = 0x2C, kFilterEnableValue = 0x80;
    constexpr unsigned char kFilterPulse = 0x86, kPulseRest = 0x80;
    constexpr unsigned char kPulseOn = 0x82, kPulseOff = 0x84;

    debugLine(kSwitchingFilterMessage);
    unsigned char pulse = 0;
    // On and off differ only in the pulse value; a failed bank select returns 0 before any filter
    // write.
    if (on) {
        printLine(kFilterTrue1Message);
        const int selected = usbCtrlWrite2(kBankRegister, kBank0);
        printLine(kFilterTrue2Message);
        if (selected != 1) return 0;
        pulse = kPulseOn;
        printLine(kFilterTrue3Message);
    } else {
        if (usbCtrlWrite2(kBankRegister, kBank0) != 1) return 0;
        printLine(kFilterOffMessage);
        pulse = kPulseOff;
    }
    usbCtrlWrite2(kFilterEnable, kFilterEnableValue);
    usbCtrlWrite2(kBankRegister, kBank3);
    // The pulse is given twice, each held 100 ms with a 50 ms rest between, so a switch takes at
    // least 250 ms.
    usbCtrlWrite2(kFilterPulse, pulse);
    sleepMs(100);
    usbCtrlWrite2(kFilterPulse, kPulseRest);
    sleepMs(50);
    usbCtrlWrite2(kFilterPulse, pulse);
    sleepMs(100);
    usbCtrlWrite2(kFilterPulse, kPulseRest);
    printLine(kFilterSwitchedMessage);
    return 1;
}

int Sensor::saveEEPROM2(unsigned char* data, int length) {
    // -1 when the connection is not live; otherwise the chunked transfer's result.
    return link_.whileLive(-1, [&](libusb_device_handle* h) { return cyusb_writeToEeprom2(h, data, length); });
}

int Sensor::loadEEPROM2(unsigned char* data, int length) {
    printLine(kLoadEepromMessage);
    // The handle is read outside whileLive for printing only; it may be null.
    std::printf(kHandleMessage, addressAsInt(link_.handle()));
    return link_.whileLive(-1, [&](libusb_device_handle* h) { return cyusb_readFromEeprom2(h, data, length); });
}

}  // namespace kvsensor2
