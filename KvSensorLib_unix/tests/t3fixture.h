#pragma once

// A simulated T3 sensor on the bus, listed in the device list of a fresh
// working directory with the register file of a deployed sensor, the T3
// library loaded as its hosts load it, and a recorder of its callbacks.

#include "references.h"
#include "t3api.h"
#include "t3recorder.h"
#include "t3sensor.h"
#include "workdir.h"

#include <gtest/gtest.h>

#include <string>

class T3Fixture : public testing::Test {
protected:
    static constexpr int kFrameRate = 30;

    void SetUp() override {
        usbsensor::denyRealtimeScheduling();
        dir.write("cyusb3.conf", "<VPD>\n04b4 00f3 T3-sensor\n</VPD>\n");
        // The full window, as a deployed register file sets it.
        dir.write("config_t3.ccf",
                  "# T3 set-up\n"
                  "REG= 0x01  1\n"
                  "REG= 0x02  4\n"
                  "REG= 0x03  480\n"
                  "REG= 0x04  752\n");
        sensor.setFrameRate(kFrameRate);
        sensor.plug();
    }

    void TearDown() override { references.deleteAll(); }

    // A reference that the teardown deletes if the test does not.
    void* newReference() { return references.keep(api.createReference()); }
    void deleteReference(void* r) { references.deleteNow(r); }

    // A new reference, connected, with the recorder's callbacks.
    void* connected() {
        void* r = newReference();
        EXPECT_TRUE(api.connect(r, 0));
        api.setCallback(r, &Recorder::onFrame, &recorder);
        api.setStoppedCallback(r, &Recorder::onStopped, &recorder);
        return r;
    }

    void stopAndWait(void* r) {
        const int before = recorder.stoppedCount();
        EXPECT_TRUE(api.stop(r));
        EXPECT_TRUE(recorder.waitFor([&](const Recorder& rec) { return rec.stoppedUnlocked() > before; }));
    }

    usbsensor::Testbed testbed;  // before the library initialises libusb
    usbsensor::WorkDir dir;
    usbsensor::T3Sensor sensor{testbed};
    T3Api api;
    Recorder recorder;
    References references{api.deleteReference};
};
