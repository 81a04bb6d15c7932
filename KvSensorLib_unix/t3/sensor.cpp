/*
 * Streams a T3 sensor over libusb and controls its registers. start sends the start request,
 * replays the register file, allocates equal-sized buffers and launches a joinable processor
 * thread and a detached reader thread. The reader keeps bulk transfers in flight, taking their
 * completions in order and swapping each full transfer's buffer into a free image buffer; the
 * processor copies the window's rows into the shared frame, stamps frame details, calls the host's
 * frame callback and writes any queued blanking value. Short transfers raise the horizontal
 * blanking and quiet seconds lower it, never below minBlanking, all under blankingMutex. setWindow
 * parks both threads through an epoch handshake before it resizes anything, and a stop makes the
 * reader cancel its transfers, join the processor, free the buffers, call the stopped callback
 * and, after a release from inside a callback, delete the reference.
 */
#include "sensor.h"

#include "imagedetails.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kvsensor3 {

namespace {

// Vendor request type, host to device, addressed to the device, used for every control write
// below.
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kRegisterRequest = 0xFE;
constexpr std::uint8_t kGpioRequest = 0xFC;
constexpr std::uint8_t kStartRequest = 0xAA;
// Timeouts in milliseconds for synchronous control writes, asynchronous control writes and bulk
// frame transfers.
constexpr unsigned kSyncTimeoutMs = 2000;
constexpr unsigned kAsyncTimeoutMs = 1500;
constexpr unsigned kBulkTimeoutMs = 1500;

constexpr unsigned char kColumnStartRegister = 0x01;
constexpr unsigned char kRowStartRegister = 0x02;
constexpr unsigned char kWindowHeightRegister = 0x03;
constexpr unsigned char kWindowWidthRegister = 0x04;
constexpr unsigned char kBlankingRegister = 0x05;
constexpr unsigned char kExposureRegister = 0x0B;
constexpr unsigned char kResetRegister = 0x0C;
constexpr unsigned char kResetRegister2 = 0x72;
constexpr unsigned char kGainRegister = 0x35;
constexpr unsigned char kInfraredFilterMask = 0x40;
constexpr unsigned char kVisibleFilterMask = 0x80;

constexpr int kMinWindowSide = 10;
constexpr int kBlankingStep = 10;
constexpr int kBlankingLimit = 1000;  // values from here on are never queued
// SCHED_RR priority the reader asks for; failing to get it only prints a message.
constexpr int kRealtimePriority = 99;

constexpr char kRegisterLinePrefix[] = "REG= ";

constexpr char kWriteFailedMessage[] = "Writing to the device failed!\n";
constexpr char kBlankingWillBeMessage[] = "Horizontal blanking will be: %d\n";
constexpr char kNoRegisterFileMessage[] = "Could not read configuration file.\n";
constexpr char kStartThreadMessage[] = "sensor start thread id: %d\n";
constexpr char kThreadsReadyMessage[] = "Thread created, all ready!.\n";
// No line end of its own: the reader's next line follows on the same line.
constexpr char kPriorityFailedMessage[] = "[KvSensor] Error while setting thread priority to %d";
constexpr char kReaderThreadMessage[] = "sensor readusbasync thread id: %d\n";
constexpr char kProcessorTidMessage[] = "[imgTransfer] TID = %d\n";
constexpr char kProcessorThreadMessage[] = "sensor imgtransfer thread id: %d\n";
constexpr char kFpsMessage[] = "FPS: %d, DFPS: %d\n";
constexpr char kDecreasingBlankingMessage[] = "D-FPS looks good, decreasing the blanking to get higher FPS.\n";
constexpr char kSettingBlankingMessage[] = "In normal mode, setting horizontal blanking:\n";
constexpr char kStoppingFromSubmitMessage[] = "Stopping sensor from beginXfer\n";
constexpr char kSubmitErrorMessage[] = "libusb error, status = %d\n";
constexpr char kOutsideLoopMessage[] = "outside readusb loop\n";
constexpr char kWaitTransfersMessage[] = "Wait for all transfers to finish\n";
constexpr char kTransfersFinishedMessage[] = "All transfers are finished. CLeaning up\n";
constexpr char kCancelMessage[] = "cancelling ingtransfer : %d\n";
constexpr char kStoppingDoneMessage[] = "[libusb] Sensor stopping done, all cleaned up!\n";
constexpr char kStopCalledMessage[] = "Stop called in sensor\n";
constexpr char kImmediateMessage[] = "Immediately returning\n";
constexpr char kNotImmediateMessage[] = "Not immediately returning\n";
constexpr char kWindowMessage[] = "Setting window size: %d, %d, %d, %d hor. blanking: %d\n";
constexpr char kRobustLevelMessage[] = "Set robust level: %d\n";
constexpr char kNotConnectedMessage[] = "T3: cannot start, no sensor connected\n";
constexpr char kStillStreamingMessage[] = "T3: cannot start, the sensor is still streaming\n";
constexpr char kConnectWhileStreamingMessage[] = "T3: cannot connect while the sensor is streaming\n";
constexpr char kWindowNeedsStreamMessage[] = "T3: a window needs a streaming sensor\n";
constexpr char kWindowOutsideMessage[] = "T3: the window lies outside the sensor\n";
constexpr char kNoMemoryMessage[] = "T3: cannot start, no memory for the frame buffers\n";
constexpr char kThreadFailedMessage[] = "T3: cannot start the streaming threads\n";

// The sensor whose reader or processor runs on this thread, if any.
thread_local const Sensor* tlOwnSensor KVSENSOR_STATIC_TLS = nullptr;

// Kernel thread id, used only in the printed thread messages.
int threadId() { return static_cast<int>(syscall(SYS_gettid)); }

// Wall-clock time in whole seconds, as milliseconds.
long long wholeSecondsInMs() { return static_cast<long long>(std::time(nullptr)) * 1000; }

// Hexadecimal text with an optional "0x" prefix; leading blanks are skipped,
// reading stops at the first character that is not a digit.
bool hexToUint(const std::string& text, unsigned& value) {
    // Example: " 0x1A" skips the blank and the prefix, then '1' gives 1 and 'a' gives 1 * 16 + 10
    // = 26.
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) {
        return false;
    }
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        i += 2;
    }
    std::size_t digits = 0;
    value = 0;
    // A bare "0x", or a field starting with a non-hex character, reads no digit and fails.
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return digits > 0;
}

// Decimal counterpart without a prefix: "045" gives 45, while "-5" fails because '-' is not a
// digit.
bool decToUint(const std::string& text, unsigned& value) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) {
        return false;
    }
    std::size_t digits = 0;
    value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return digits > 0;
}

// A register-file line: "REG= ", the register in characters 5 to 8
// (hexadecimal), the value in characters 11 to 13 (decimal). Lines too short
// for the value field, or whose fields do not parse, write nothing.
bool parseRegisterLine(const std::string& line, unsigned& reg, unsigned& value) {
    // Example: "REG= 0x0B, 100" has "0x0B" in characters 5 to 8 and "100" in 11 to 13, giving
    // register 0x0B and value 100; a shorter value field is read from what is there.
    constexpr std::size_t kRegisterField = 5, kRegisterWidth = 4, kValueField = 11, kValueWidth = 3;
    // sizeof minus one leaves the terminating null out of the prefix compare; a line of 11
    // characters or fewer has no value field and is rejected here.
    if (line.compare(0, sizeof kRegisterLinePrefix - 1, kRegisterLinePrefix) != 0 || line.size() <= kValueField) {
        return false;
    }
    return hexToUint(line.substr(kRegisterField, kRegisterWidth), reg) &&
           decToUint(line.substr(kValueField, kValueWidth), value);
}

// user_data points at the completed flag on writeControlAsync's stack; that function polls it
// while handling events.
void onControlWriteDone(libusb_transfer* transfer) {
    static_cast<std::atomic<bool>*>(transfer->user_data)->store(true);
}

}  // namespace

// ------------------------------------------------------------ thread bodies

void transferFinishedCB(libusb_transfer* transfer) {
    // Runs inside libusb event handling on whichever thread handles events; the length is stored
    // before the release store of done, so the reader's acquire load of done also sees the length.
    auto* slot = static_cast<xferContext*>(transfer->user_data);
    slot->transferred.store(transfer->actual_length, std::memory_order_relaxed);
    slot->done.store(1, std::memory_order_release);
}

// Marks the thread as this sensor's own, so release and readerFinished can tell a call coming from
// inside a callback.
void* readUsbAsync(void* arg) {
    auto* sensor = static_cast<Sensor*>(arg);
    tlOwnSensor = sensor;
    sensor->readLoop();
    return nullptr;
}

// Same marking for the processor thread, whose frame callback is where the host usually calls back
// in.
void* imgTransfer(void* arg) {
    auto* sensor = static_cast<Sensor*>(arg);
    tlOwnSensor = sensor;
    sensor->processLoop();
    return nullptr;
}

// ------------------------------------------------------------ life

Sensor::Sensor(const char* confPath, const char* ccfPath) : link_(confPath), ccfPath(ccfPath) {}

// freeBuffers sets each pointer to null after freeing it, so running it again after a stream's
// clean-up frees nothing twice.
Sensor::~Sensor() { freeBuffers(); }

bool Sensor::connect(int index) {
    // A connect while streaming is refused; after a stop it first waits for the reader's clean-up
    // to finish.
    if (!readerFinished()) {
        std::printf("%s", kConnectWhileStreamingMessage);
        return false;
    }
    return link_.connect(index);
}

// After a stop, the reader may still be releasing the device: wait for it,
// unless the call comes from the reader itself or the stream still runs.
bool Sensor::readerFinished() {
    // No reader thread at all: nothing to wait for.
    if (!readerActive.load()) {
        return true;
    }
    // Still streaming, or called from this sensor's own reader or processor: waiting there would
    // never end, because the reader ends only after those threads finish.
    if (!isStopped.load() || onOwnThread()) {
        return false;
    }
    // Polls each millisecond until the reader's clean-up, stopped callback included, is over.
    while (readerActive.load()) {
        sleep(1);
    }
    return true;
}

void Sensor::setCallback(image_callback cb, void* obj) {
    imageCallback = cb;
    imageObj = obj;
}

void Sensor::setStoppedCallback(p_callback cb, void* obj) {
    stoppedCallback = cb;
    stoppedObj = obj;
}

bool Sensor::onOwnThread() const { return tlOwnSensor == this; }

// Remembers whether the call comes from this sensor's own thread, which decides who deletes the
// object.
void Sensor::release() {
    const bool own = onOwnThread();
    Release expected = Release::none;
    // Only the first release goes on; a second one, from any thread, returns at once without
    // touching the object further.
    if (!releaseMode.compare_exchange_strong(expected, own ? Release::byOwnThread : Release::byOtherThread)) {
        return;  // already being released
    }
    // No reader running means no thread can still reach the object, so it is freed at once.
    if (!readerActive.load()) {
        delete this;
        return;
    }
    // Makes the reader leave its loop and run its clean-up.
    isStopped.store(true);
    if (own) {
        return;  // the reader frees the reference when it ends
    }
    // Waits for the reader to clear readerActive, its last access to the object, before deleting
    // it.
    while (readerActive.load()) {
        sleep(1);
    }
    delete this;
}

// ------------------------------------------------------------ streaming

int Sensor::start(int width, int height) {
    // Refuses a start while streaming, or from its own thread before the last stream's clean-up
    // ends; after a stop it waits for that clean-up.
    if (!readerFinished()) {
        std::printf("%s", kStillStreamingMessage);
        return 0;
    }
    if (!link_.isLive()) {
        std::printf("%s", kNotConnectedMessage);
        return 0;
    }
    // width and height are the full sensor size; the window begins as the whole sensor.
    windowWidth = fullWidth = width;
    windowHeight = fullHeight = height;
    expectedBytes = fullSize = width * height;
    // A window from an earlier stream does not survive a start.
    windowX = windowY = windowOffset = 0;
    // A window may have raised the blanking floor; the new stream starts from baseBlanking again.
    minBlanking.store(baseBlanking);
    // Control writes stay synchronous until the reader has submitted its transfers and switches
    // this flag on.
    asyncControl.store(false);
    // Cleared before the threads start so both loops run; every failure path below sets it back.
    isStopped.store(false);

    // Sends the start request; its result is not checked.
    link_.whileLive(-1, [this](libusb_device_handle* h) { return writeControl(h, kStartRequest, 0, nullptr, 0); });
    init();
    // Without a window the transfer asks for exactly one full frame; SetXferSize later rounds
    // window transfers up to 512 bytes.
    expectedBytes = xferLength = width * height;

    // new throws bad_alloc on failure; freeBuffers then releases whatever part had been allocated.
    try {
        allocateBuffers();
    } catch (const std::bad_alloc&) {
        std::printf("%s", kNoMemoryMessage);
        isStopped.store(true);
        freeBuffers();
        return 0;
    }
    std::printf(kStartThreadMessage, threadId());
    if (!startThreads()) {
        std::printf("%s", kThreadFailedMessage);
        isStopped.store(true);
        freeBuffers();
        return 0;
    }
    std::printf("%s", kThreadsReadyMessage);
    return 1;
}

void Sensor::allocateBuffers() {
    // Frame, image buffers and slot buffers all get fullSize bytes: handleCompletedSlot swaps
    // buffers between slots and image buffers, so they must stay interchangeable.
    frame = new unsigned char[fullSize]();
    for (imageBuffer& image : imageBuffers) {
        image.buf = new unsigned char[fullSize]();
        image.len.store(0);
        image.isFree.store(true);
    }
    for (int i = 0; i < xferCount; ++i) {
        xfers[i].pBuf = new unsigned char[fullSize]();
        xfers[i].transferred.store(0);
        xfers[i].done.store(1);
        xfers[i].trans = nullptr;
        xfers[i].slotIndex = i;
    }
}

void Sensor::freeBuffers() {
    for (xferContext& slot : xfers) {
        delete[] slot.pBuf;
        slot.pBuf = nullptr;
        if (slot.trans) {
            libusb_free_transfer(slot.trans);
            slot.trans = nullptr;
        }
    }
    for (imageBuffer& image : imageBuffers) {
        delete[] image.buf;
        image.buf = nullptr;
    }
    delete[] frame;
    frame = nullptr;
}

bool Sensor::startThreads() {
    // Cleared before the processor starts; the reader's clean-up waits for it to turn true.
    processorLeftLoop.store(false);
    // The processor stays joinable and is joined during clean-up; the reader is detached, and
    // readerActive alone tells when it has ended.
    if (pthread_create(&processorThread, nullptr, &imgTransfer, this) != 0) {
        return false;
    }
    // Set before the reader exists, so readerFinished and release see a stream from this point on.
    readerActive.store(true);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t reader;
    const bool started = pthread_create(&reader, &attributes, &readUsbAsync, this) == 0;
    pthread_attr_destroy(&attributes);
    // Reader failed to start: the stop flag ends the processor's loop and the join waits for it,
    // leaving no thread behind.
    if (!started) {
        readerActive.store(false);
        isStopped.store(true);
        pthread_join(processorThread, nullptr);
    }
    return started;
}

int Sensor::stop() {
    std::printf("%s", kStopCalledMessage);
    // When the stream was running, the reader's clean-up calls the stopped callback later; when it
    // was already stopped, the callback runs here at once. Both ways give 1.
    if (!isStopped.exchange(true)) {
        std::printf("%s", kNotImmediateMessage);
        return 1;
    }
    std::printf("%s", kImmediateMessage);
    // The host may free the reference inside the callback: nothing after it.
    if (stoppedCallback) {
        stoppedCallback(stoppedObj);
    }
    return 1;
}

// The device is gone: the reader stops the stream as stop does, except that
// when a stop came first it does not call back at once; its own clean-up,
// which follows, calls the stopped callback, once.
void Sensor::stopFromReader() {
    // Called from beginXfer on the reader thread; it only raises the stop flag, and the loop then
    // ends into the clean-up.
    std::printf("%s", kStopCalledMessage);
    std::printf("%s", isStopped.exchange(true) ? kImmediateMessage : kNotImmediateMessage);
}

void Sensor::readLoop() {
    sched_param priority{};
    priority.sched_priority = kRealtimePriority;
    // Without permission for real-time scheduling this fails; the reader carries on at normal
    // priority.
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &priority) != 0) {
        std::printf(kPriorityFailedMessage, kRealtimePriority);
    }
    std::printf(kReaderThreadMessage, threadId());
    // Fills every slot; beginXfer skips any slot still in flight.
    for (xferContext& slot : xfers) {
        beginXfer(&slot);
    }
    // From here the reader handles USB events, and control writes from other threads go through
    // writeControlAsync.
    asyncControl.store(true);

    long long t0 = wholeSecondsInMs();
    fps.store(0);
    dfps.store(0);
    int completeCount = 0, shortCount = 0, cleanSeconds = 0;
    bool shortArmed = false;
    bool parked = false;
    // Index of the slot whose completion is awaited next; slots are taken in submission order.
    int p = 0;
    libusb_context* context = cyusb_context();
    while (!isStopped.load()) {
        updateStatistics(t0, completeCount, shortCount, cleanSeconds);
        timeval oneSecond{1, 0};
        // Completion callbacks run inside this call; it returns after at most one second without
        // events.
        libusb_handle_events_timeout_completed(context, &oneSecond, nullptr);

        // Read before the flag: a stale epoch stored in a pass that straddles setWindow's
        // increment is replaced by the current one on the next pass, and setWindow accepts only
        // its own epoch.
        const unsigned epoch = windowEpoch.load();
        if (windowChanging.load()) {
            // Completed data is dropped and nothing is submitted; parked once
            // no transfer is in flight.
            parked = true;
            // Parked only when no transfer is in flight, so SetXferSize can rewrite slot buffers
            // without a completion landing in them.
            if (allSlotsIdle()) {
                readerParked.store(epoch);
            }
            continue;
        }
        if (parked) {
            // The current slot's data belongs to the old window: fetch anew.
            parked = false;
            // Only the awaited slot is resubmitted here; the others follow as p advances.
            beginXfer(&xfers[p]);
            continue;
        }
        xferContext& slot = xfers[p];
        // The awaited slot is still in flight: events are handled again before anything else is
        // looked at.
        if (slot.done.load(std::memory_order_acquire) != 1) {
            continue;
        }
        handleCompletedSlot(&slot, completeCount, shortCount, shortArmed);
        ++p;
        // Submits the next slot if it is idle; the slot just handled stays idle until the one
        // before it in the ring has been handled.
        beginXfer(&xfers[p % xferCount]);
        // p wraps only after the modulo use, so the submission for the last slot goes to slot 0.
        if (p == xferCount) {
            p = 0;
        }
    }
    // Runs on the reader thread once the stop flag is seen, whether a stop came from the host or
    // from a lost device.
    cleanUpAfterStreaming();
}

void Sensor::updateStatistics(long long& t0, int& completeCount, int& shortCount, int& cleanSeconds) {
    const long long now = wholeSecondsInMs();
    // Time is kept in whole seconds, so the statistics roll over at each change of the clock's
    // second.
    if (now - t0 < 1000) {
        return;
    }
    std::printf(kFpsMessage, completeCount, shortCount);
    fps.store(completeCount);
    dfps.store(shortCount);
    // Counts seconds with no short transfer; they need not be in a row, because only reaching two
    // resets the count.
    if (shortCount == 0) {
        ++cleanSeconds;
    }
    // Example: blanking 100 and floor 90 give lowered 90, which is at least the floor, so 90 is
    // queued; with a floor of 95 nothing is queued.
    if (cleanSeconds >= 2) {
        cleanSeconds = 0;
        // Same lock as setWindow and setRobustMode, so a value queued here cannot slip in after
        // one of their blanking changes.
        std::lock_guard<std::mutex> lock(blankingMutex);
        const int lowered = horizontalBlanking.load() - kBlankingStep;
        if (lowered >= minBlanking.load()) {
            std::printf("%s", kDecreasingBlankingMessage);
            setHorizontalBlanking(lowered);
        }
    }
    t0 = now;
    completeCount = 0;
    shortCount = 0;
}

void Sensor::handleCompletedSlot(xferContext* slot, int& completeCount, int& shortCount, bool& shortArmed) {
    const int transferred = slot->transferred.load(std::memory_order_relaxed);
    // A transfer shorter than the window's expected bytes counts as short; every second short
    // transfer, not every one, queues blanking plus kBlankingStep.
    if (transferred < expectedBytes) {
        ++shortCount;
        if (shortArmed) {
            std::lock_guard<std::mutex> lock(blankingMutex);
            setHorizontalBlanking(horizontalBlanking.load() + kBlankingStep);
        }
        shortArmed = !shortArmed;
        return;
    }
    // Takes the first free image buffer; swapping pointers hands the full data over without
    // copying and gives the slot the image buffer's old memory to refill.
    for (imageBuffer& image : imageBuffers) {
        if (image.isFree.load(std::memory_order_acquire)) {
            ++completeCount;
            std::swap(slot->pBuf, image.buf);
            image.len.store(transferred, std::memory_order_relaxed);
            // Release store after the length, paired with the processor's acquire load of isFree.
            image.isFree.store(false, std::memory_order_release);
            return;
        }
    }
    // No free image buffer: the frame is dropped.
}

bool Sensor::allSlotsIdle() const {
    for (const xferContext& slot : xfers) {
        if (slot.done.load(std::memory_order_acquire) != 1) {
            return false;
        }
    }
    return true;
}

void Sensor::beginXfer(xferContext* slot) {
    // A slot still in flight is left alone, so calling this on any slot does no harm.
    if (slot->done.load(std::memory_order_acquire) != 1) {
        return;
    }
    slot->transferred.store(0);
    slot->done.store(0);
    // Every submission frees the slot's last transfer and allocates a fresh one.
    if (slot->trans) {
        libusb_free_transfer(slot->trans);
    }
    slot->trans = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(slot->trans, link_.handle(), link_.endpointIn(), slot->pBuf, xferLength,
                              &transferFinishedCB, slot, kBulkTimeoutMs);
    const int result = libusb_submit_transfer(slot->trans);
    // Device gone: the slot is marked idle and the stream stops; the clean-up follows when the
    // loop sees the flag.
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        slot->done.store(1);
        std::printf("%s", kStoppingFromSubmitMessage);
        stopFromReader();
    } else if (result != 0) {
        std::printf(kSubmitErrorMessage, static_cast<int>(slot->trans->status));
        cyusb_error(result);
        slot->done.store(1);
    }
}

void Sensor::cancelXfer(xferContext* slot) {
    // Only in-flight transfers are cancelled; each cancellation still completes through
    // transferFinishedCB, which marks the slot done.
    if (slot->trans && slot->done.load() == 0) {
        libusb_cancel_transfer(slot->trans);
    }
}

void Sensor::cleanUpAfterStreaming() {
    std::printf("%s", kOutsideLoopMessage);
    libusb_context* context = cyusb_context();
    for (xferContext& slot : xfers) {
        cancelXfer(&slot);
        // Waits 50 ms between cancellations.
        sleep(50);
    }
    std::printf("%s", kWaitTransfersMessage);
    bool allDone = false;
    // Events must be handled for the cancelled transfers' callbacks to run; the loop ends once
    // every slot is marked done.
    while (!allDone) {
        timeval oneSecond{1, 0};
        libusb_handle_events_timeout_completed(context, &oneSecond, nullptr);
        allDone = allSlotsIdle();
        sleep(50);
    }
    std::printf("%s", kTransfersFinishedMessage);

    // The processor may still be inside the frame callback: the buffers go
    // only once it has left its loop and ended.
    while (!processorLeftLoop.load()) {
        sleep(1);
    }
    // The processor disabled cancellation, so this only prints the result; the join waits for the
    // thread to return.
    std::printf(kCancelMessage, pthread_cancel(processorThread));
    pthread_join(processorThread, nullptr);
    freeBuffers();

    // The end of the connection waits for a register write of the host's
    // thread that is using the device and the context. The device and the
    // table stay open for another reference that uses them.
    const unsigned char endpoint = link_.endpointIn();
    link_.endConnection([endpoint](libusb_device_handle* h) { cyusb_clear_halt(h, endpoint); });

    std::printf("%s", kStoppingDoneMessage);
    // The callback and its object are read before the call, since the host may free the reference
    // inside it.
    const p_callback callback = stoppedCallback;
    void* const obj = stoppedObj;
    if (callback) {
        callback(obj);
    }
    // A deleteReference inside a callback of this reference left the freeing
    // to this thread; one on another thread waits for readerActive to drop.
    if (releaseMode.load() == Release::byOwnThread) {
        readerActive.store(false);
        delete this;
        return;
    }
    // A release on another thread is waiting for this store and deletes the object right after, so
    // this is the reader's last access.
    readerActive.store(false);
}

void Sensor::processLoop() {
    // Never cancelled in the middle of the host's frame callback.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    std::printf(kProcessorTidMessage, threadId());
    std::printf(kProcessorThreadMessage, threadId());
    while (!isStopped.load()) {
        // As in the reader: only a parked value equal to setWindow's epoch ends its wait.
        const unsigned epoch = windowEpoch.load();
        if (windowChanging.load()) {
            processorParked.store(epoch);
            sleep(2);
            continue;
        }
        for (imageBuffer& image : imageBuffers) {
            // Checked for every buffer, so a window change need not wait for a whole pass.
            if (windowChanging.load()) {
                break;
            }
            if (image.isFree.load(std::memory_order_acquire)) {
                continue;
            }
            // Copy, details, then callback: the host sees the one shared frame, which the next
            // buffer overwrites.
            copyIntoFrame(image);
            embedImageDetails(frame, fps.load(), dfps.load(), horizontalBlanking.load(),
                              image.len.load(std::memory_order_relaxed));
            // A reference deleted inside a callback gets no further frame,
            // not even from the rest of this pass.
            if (imageCallback && releaseMode.load() == Release::none) {
                imageCallback(frame, imageObj);
            }
            // The buffer goes back to the reader only after the callback has returned.
            image.isFree.store(true, std::memory_order_release);
        }
        if (!windowChanging.load()) {
            // Taken under the lock: a level change or a window clears the
            // value queued before it, and none taken earlier lands after it.
            std::lock_guard<std::mutex> lock(blankingMutex);
            // -1 means nothing queued; the exchange takes a value and clears the queue at once.
            // With a robust level other than 0 the queued value is thrown away.
            const int queued = pendingBlanking.exchange(-1);
            if (queued != -1 && robustLevel.load() == 0) {
                std::printf("%s", kSettingBlankingMessage);
                usbCtrlWrite(kBlankingRegister, static_cast<unsigned short>(queued));
            }
        }
        // 2 ms between passes.
        sleep(2);
    }
    // Set only after the loop, which the reader's clean-up waits for before joining and freeing
    // the buffers.
    processorLeftLoop.store(true);
}

void Sensor::copyIntoFrame(const imageBuffer& image) {
    const int len = image.len.load(std::memory_order_relaxed);
    // A length of 0, as SetXferSize leaves, copies nothing.
    if (len <= 0 || windowOffset >= fullSize) {
        return;
    }
    // Whole rows of the window only, never past the frame's end; the
    // transfer may be rounded up past the window's last row.
    for (int row = 0; row < windowHeight; ++row) {
        // Example: a 100 x 50 window at (10, 20) on a 752-wide sensor has windowOffset 10 + 20 *
        // 752 = 15050; row 1 reads from byte 100 and writes to 15050 + 752 = 15802.
        const long source = static_cast<long>(row) * windowWidth;
        const long target = windowOffset + static_cast<long>(row) * fullWidth;
        if (source + windowWidth > len || target + windowWidth > fullSize) {
            break;
        }
        std::memcpy(frame + target, image.buf + source, static_cast<std::size_t>(windowWidth));
    }
}

void Sensor::embedImageDetails(unsigned char* target, int framesPerSecond, int shortPerSecond, int blanking,
                               int length) {
    ImageDetails details;
    details.fps = static_cast<unsigned>(framesPerSecond);
    details.dfps = static_cast<unsigned>(shortPerSecond);
    details.blanking = static_cast<unsigned>(blanking);
    details.length = static_cast<std::uint32_t>(length);
    details.writeTo(target);
}

void Sensor::setHorizontalBlanking(int value) {
    // Values of kBlankingLimit and up are dropped; every shown caller holds blankingMutex.
    if (value < kBlankingLimit) {
        pendingBlanking.store(value);
    }
}

void Sensor::SetXferSize(int x, int y, int width, int height) {
    // Rounds the transfer up to a multiple of 512: 100 x 50 = 5000 gives (5000 + 511) / 512 * 512
    // = 5120, while short transfers are still judged against 5000.
    xferLength = (width * height + 511) / 512 * 512;
    expectedBytes = width * height;
    windowX = x;
    windowY = y;
    windowWidth = width;
    windowHeight = height;
    // Byte offset of the window's first pixel in the full frame.
    windowOffset = x + y * fullWidth;
    // Clears pixels of the old window; runs while both threads are parked, so no buffer is in use.
    std::memset(frame, 0, static_cast<std::size_t>(fullSize));
    for (imageBuffer& image : imageBuffers) {
        std::memset(image.buf, 0, static_cast<std::size_t>(fullSize));
        // Data of the old window is not delivered.
        image.len.store(0);
        image.isFree.store(true, std::memory_order_release);
    }
    for (xferContext& slot : xfers) {
        std::memset(slot.pBuf, 0, static_cast<std::size_t>(fullSize));
        slot.transferred.store(0);
    }
}

// Takes milliseconds, unlike POSIX sleep; every sleep call in this class means milliseconds.
void Sensor::sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ------------------------------------------------------------ control

int Sensor::writeControl(libusb_device_handle* handle, unsigned char request, unsigned short value,
                         const unsigned char* data, int length) {
    // Once the reader handles events, control writes are submitted asynchronously and waited on by
    // handling events.
    if (asyncControl.load()) {
        return writeControlAsync(handle, request, value, data, length);
    }
    // Data is copied into a local 8-byte buffer; the shown callers send at most 3 bytes.
    unsigned char buffer[8] = {};
    if (length > 0) {
        std::memcpy(buffer, data, static_cast<std::size_t>(length));
    }
    // Gives the bytes written or a negative libusb error; callers treat 0 or less as failure.
    return cyusb_control_transfer(handle, kVendorOut, request, value, 0, length > 0 ? buffer : nullptr,
                                  static_cast<std::uint16_t>(length), kSyncTimeoutMs);
}

// Submits the write and handles USB events until it has completed (the
// transfer's own timeout bounds the wait). Gives the bytes written, or -1
// unless the transfer completed with every byte.
int Sensor::writeControlAsync(libusb_device_handle* handle, unsigned char request, unsigned short value,
                              const unsigned char* data, int length) {
    // Setup packet followed by the data bytes.
    std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + static_cast<std::size_t>(length));
    libusb_fill_control_setup(buffer.data(), kVendorOut, request, value, 0, static_cast<std::uint16_t>(length));
    if (length > 0) {
        std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, static_cast<std::size_t>(length));
    }
    std::atomic<bool> completed{false};
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_control_transfer(transfer, handle, buffer.data(), &onControlWriteDone, &completed,
                                 kAsyncTimeoutMs);
    int result = -1;
    if (libusb_submit_transfer(transfer) == 0) {
        libusb_context* context = cyusb_context();
        // Handling events here can also complete bulk transfers, so their callbacks may run on
        // this thread too.
        while (!completed.load()) {
            sleep(1);
            timeval oneSecond{1, 0};
            libusb_handle_events_timeout_completed(context, &oneSecond, nullptr);
        }
        // A timeout, error or partial write leaves the result at -1.
        if (transfer->status == LIBUSB_TRANSFER_COMPLETED && transfer->actual_length == length) {
            result = transfer->actual_length;
        }
    }
    libusb_free_transfer(transfer);
    return result;
}

int Sensor::usbCtrlWrite(unsigned char reg, unsigned short value) {
    // Only a lambda result of 1 counts as success.
    const int result = link_.whileLive(-1, [&](libusb_device_handle* handle) {
        // The blanking is recorded before the write, even when the write then fails; statistics
        // and window checks read it.
        if (reg == kBlankingRegister) {
            horizontalBlanking.store(value);
            std::printf(kBlankingWillBeMessage, value);
        }
        // Example: register 0x0B, value 300 gives {0x0B, 0x01, 0x2C}, the value high byte first.
        const unsigned char data[3] = {reg, static_cast<unsigned char>(value >> 8),
                                       static_cast<unsigned char>(value & 0xFF)};
        // Each register write is sent twice; either failing fails the call.
        for (int i = 0; i < 2; ++i) {
            if (writeControl(handle, kRegisterRequest, 0, data, 3) <= 0) {
                return -1;
            }
        }
        return 1;
    });
    if (result != 1) {
        std::printf("%s", kWriteFailedMessage);
        return -1;
    }
    return 1;
}

int Sensor::setGPIO(unsigned char mask, unsigned char level) {
    // The GPIO write is sent twice, 50 ms apart; asynchronously the level goes as three equal
    // bytes, synchronously as one.
    for (int i = 0; i < 2; ++i) {
        const int result = link_.whileLive(-1, [&](libusb_device_handle* handle) {
            if (asyncControl.load()) {
                const unsigned char levels[3] = {level, level, level};
                return writeControlAsync(handle, kGpioRequest, mask, levels, 3);
            }
            return writeControl(handle, kGpioRequest, mask, &level, 1);
        });
        if (result <= 0) {
            std::printf("%s", kWriteFailedMessage);
            return -1;
        }
        sleep(50);
    }
    return 1;
}

// A reference that is not live (never connected, or its stream has ended)
// reaches no sensor: the host's write fails with one line, as a failed
// register write does, however many writes stand behind the call.
bool Sensor::canWrite() const {
    if (link_.isLive()) {
        return true;
    }
    std::printf("%s", kWriteFailedMessage);
    return false;
}

// Start's whole register set-up is the register file.
void Sensor::init() { loadCcf(); }

void Sensor::loadCcf() {
    // Opened from the path given to the constructor; a missing file prints a message and start
    // goes on with no register written.
    std::ifstream in(ccfPath);
    if (!in) {
        std::printf("%s", kNoRegisterFileMessage);
        return;
    }
    // Classic locale so reading does not depend on the process locale.
    in.imbue(std::locale::classic());
    std::string line;
    while (std::getline(in, line)) {
        unsigned reg = 0, value = 0;
        if (parseRegisterLine(line, reg, value)) {
            // The register is cut to 8 bits and the value to 16 bits before the write.
            usbCtrlWrite(static_cast<unsigned char>(reg & 0xFF), static_cast<unsigned short>(value & 0xFFFF));
        }
    }
}

int Sensor::setExposure(int value) {
    if (!canWrite()) {
        return -1;
    }
    // Stored even when the write then fails; 100 ms pass after the write.
    exposure.store(value);
    const int result = usbCtrlWrite(kExposureRegister, static_cast<unsigned short>(value));
    sleep(100);
    return result;
}

int Sensor::setGain(int gain) {
    if (!canWrite()) {
        return -1;
    }
    const int result = usbCtrlWrite(kGainRegister, static_cast<unsigned short>(gain));
    sleep(100);
    return result;
}

// Each reset register goes 1 then 0; only the last write's result is given back.
int Sensor::resetCmos() {
    usbCtrlWrite(kResetRegister, 1);
    usbCtrlWrite(kResetRegister, 0);
    usbCtrlWrite(kResetRegister2, 1);
    return usbCtrlWrite(kResetRegister2, 0);
}

int Sensor::switchFilter(bool on) {
    if (!canWrite()) {
        return -1;
    }
    // on selects the infrared mask, off the visible one; the line is pulsed high for 100 ms, then
    // the CMOS is reset. Gives 1 whatever the GPIO writes returned.
    const unsigned char mask = on ? kInfraredFilterMask : kVisibleFilterMask;
    setGPIO(mask, 1);
    sleep(100);
    setGPIO(mask, 0);
    resetCmos();
    return 1;
}

// Polls every 100 ms until both threads have parked at this epoch; a stop meanwhile gives false.
bool Sensor::waitForParking(unsigned epoch) {
    while (readerParked.load() != epoch || processorParked.load() != epoch) {
        if (isStopped.load()) {
            return false;
        }
        sleep(100);
    }
    return true;
}

int Sensor::setWindow(int x, int y, int width, int height) {
    // Needs a streaming sensor: nothing would park the threads otherwise.
    if (!link_.isLive() || isStopped.load() || !readerActive.load()) {
        std::printf("%s", kWindowNeedsStreamMessage);
        return -1;
    }
    // Negative origins are clamped to 0; an origin at or past the sensor's edge is refused.
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (x >= fullWidth || y >= fullHeight) {
        std::printf("%s", kWindowOutsideMessage);
        return -1;
    }
    windowChanging.store(true);
    // fetch_add gives the old value, so the epoch both threads must report is the new one.
    const unsigned epoch = windowEpoch.fetch_add(1) + 1;
    if (!waitForParking(epoch)) {
        // Stream stopped while waiting: the flag is cleared and nothing was changed.
        windowChanging.store(false);
        return -1;
    }
    // Cut to the room the sensor leaves right of and below the origin,
    // compared without a sum that could overflow.
    width = std::min(std::max(width, kMinWindowSide), fullWidth - x);
    // The narrower the window, the higher the blanking floor: width 52 gives 752 - 52 = 700,
    // unless baseBlanking is higher.
    const int lowest = std::max(fullWidth - width, static_cast<int>(baseBlanking));
    height = std::min(std::max(height, kMinWindowSide), fullHeight - y);
    {
        std::lock_guard<std::mutex> lock(blankingMutex);
        minBlanking.store(lowest);
        // Example: floor 700 and current blanking 720 give 729 >= 720, so 730 is written at once;
        // at 740 nothing is written.
        if (lowest + 29 >= horizontalBlanking.load()) {
            usbCtrlWrite(kBlankingRegister, static_cast<unsigned short>(lowest + 30));
        }
        pendingBlanking.store(-1);  // computed for the old window
    }
    std::printf(kWindowMessage, x, y, width, height, lowest);
    usbCtrlWrite(kColumnStartRegister, static_cast<unsigned short>(x + 1));
    usbCtrlWrite(kRowStartRegister, static_cast<unsigned short>(y + 4));
    usbCtrlWrite(kWindowHeightRegister, static_cast<unsigned short>(height));
    usbCtrlWrite(kWindowWidthRegister, static_cast<unsigned short>(width));
    // Buffers are rewritten while both threads are still parked; the flag is cleared only
    // afterwards.
    SetXferSize(x, y, width, height);
    windowChanging.store(false);
    resetCmos();
    sleep(50);
    return 1;
}

void Sensor::setRobustMode(int level) {
    if (!canWrite()) {
        return;
    }
    const int lowest = minBlanking.load();
    // Example with floor 200 and baseBlanking 100: base 300, level 1 writes 900, level 2 computes
    // 1800 and writes kBlankingLimit.
    const int base = lowest + baseBlanking;
    int blanking = kBlankingLimit;
    // Any level other than 0, 1 or 2 writes kBlankingLimit and stores 3.
    int stored = 3;
    const char* line = "Make it super robust and slow";
    switch (level) {
    case 0:
        line = "Full Speed, not so robust";
        blanking = lowest;
        stored = 0;
        break;
    case 1:
        line = "Medium Speed / Medium robust";
        blanking = std::min(3 * base, kBlankingLimit);
        stored = 1;
        break;
    case 2:
        line = "Very robust and quite slow";
        blanking = std::min(6 * base, kBlankingLimit);
        stored = 2;
        break;
    default:
        break;
    }
    std::printf("%s\n", line);
    {
        // A queued value the processor is writing lands before the level's,
        // and none computed from the old blanking lands after it.
        std::lock_guard<std::mutex> lock(blankingMutex);
        // Under the lock, so a queued value the processor is writing lands first; with a level
        // other than 0 the processor then drops every queued value.
        usbCtrlWrite(kBlankingRegister, static_cast<unsigned short>(blanking));
        robustLevel.store(stored);
        pendingBlanking.store(-1);  // computed from the blanking before the level
    }
    std::printf(kRobustLevelMessage, level);
}

}  // namespace kvsensor3
