// The simulated sensors are served through umockdev, which carries every
// usbfs request of a process over one connection under a lock that the
// thread releasing it takes straight back. A driver's reader thread reaps in
// a tight loop (the simulated device node always polls ready, where a real
// one blocks until a transfer completes), so another thread's control
// transfer could wait behind its reaps until its time-out ran out. Here the
// process's usbfs requests reach umockdev one at a time, first come first
// served, as the kernel takes them from concurrent threads.
//
// Built into every test program that simulates sensors, and as a library
// that a child process (camscope, grabtest) preloads ahead of umockdev.

#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <mutex>

namespace {

constexpr unsigned kUsbfsRequestType = 'U';

using IoctlFunction = int (*)(int, unsigned long, void*);

IoctlFunction nextIoctl() {
    static const IoctlFunction next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

// A ticket lock: requests are served in the order they arrived.
class ArrivalOrder {
public:
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned ticket = next_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
    }
    void leave() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    unsigned next_ = 0;
    unsigned serving_ = 0;
};

ArrivalOrder& usbfsOrder() {
    static ArrivalOrder* order = new ArrivalOrder();  // used until the process ends
    return *order;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (_IOC_TYPE(request) != kUsbfsRequestType) {
        return nextIoctl()(fd, request, argument);
    }
    ArrivalOrder& order = usbfsOrder();
    order.enter();
    const int result = nextIoctl()(fd, request, argument);
    const int error = errno;
    order.leave();
    errno = error;
    return result;
}
