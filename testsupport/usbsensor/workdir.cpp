/*
 * Sets the real-time priority limit to zero and clears CAP_SYS_NICE, which would let the process
 * exceed that limit.
 */
#include "workdir.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace usbsensor {

void denyRealtimeScheduling() {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);

    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // On failure the zeroed set is never written back, so only the limit applies.
    if (syscall(SYS_capget, &header, data) != 0) {
        return;
    }
    const unsigned bit = 1u << CAP_SYS_NICE;  // CAP_SYS_NICE < 32: first word
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
    syscall(SYS_capset, &header, data);
}

}  // namespace usbsensor
