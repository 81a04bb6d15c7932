#include "workdir.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace usbsensor {

WorkDir::WorkDir() : previous_(std::filesystem::current_path().string()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvsensor-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buffer.data();
    std::filesystem::current_path(path_);
}

WorkDir::~WorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void WorkDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary);
    out << content;
}

void WorkDir::remove(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path_) / name, ignored);
}

void denyRealtimeScheduling() {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);

    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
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
