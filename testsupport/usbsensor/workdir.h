#pragma once

// A fresh temporary working directory for one test: the drivers read their
// device lists and register files by bare name from the working directory.

#include <string>

namespace usbsensor {

class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    void write(const std::string& name, const std::string& content) const;
    void remove(const std::string& name) const;
    const std::string& path() const { return path_; }

private:
    std::string previous_;
    std::string path_;
};

// Takes from this process the right to real-time scheduling, as for an
// ordinary user: a driver thread that asks for it then runs at normal
// priority. With the simulated device, libusb's event loop never sleeps, and
// a real-time thread spinning on it would starve the rest of a small machine.
void denyRealtimeScheduling();

}  // namespace usbsensor
