#pragma once

// A fresh temporary working directory for one test: the drivers read their
// device lists and register files by bare name from the working directory.

#include "tempdir.h"

namespace usbsensor {

// The working directory until the object goes, then removed.
class WorkDir : public scratch::TempDir {
public:
    WorkDir() { enter(); }
};

// Takes from this process the right to real-time scheduling, as for an
// ordinary user: a driver thread that asks for it then runs at normal
// priority. With the simulated device, libusb's event loop never sleeps, and
// a real-time thread spinning on it would starve the rest of a small machine.
void denyRealtimeScheduling();

}  // namespace usbsensor
