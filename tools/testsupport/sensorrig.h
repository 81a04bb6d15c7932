#pragma once

// What a tool needs to find simulated sensors: a fresh working directory
// holding the device lists and register files the sensor libraries read, and
// links to the built sensor libraries where the tool opens them; a umockdev
// testbed that serves the test and every child it starts.

#include "t2sensor.h"
#include "t3sensor.h"
#include "testbed.h"
#include "workdir.h"

#include <memory>
#include <string>
#include <vector>

namespace toolstest {

class SensorRig {
public:
    SensorRig();

    // Puts `count` sensors of the model on the bus (device numbers from 2 on).
    void plugT2(int count = 1);
    void plugT3(int count = 1, int framesPerSecond = 30);

    // Links the built library at `linkPath` (relative to the working directory).
    void linkT2Library(const std::string& linkPath);
    void linkT3Library(const std::string& linkPath);

    // NAME=value pairs a child needs to be served by this testbed.
    std::vector<std::string> childEnvironment() const;

    const std::string& dir() const { return workDir.path(); }

    usbsensor::Testbed testbed;
    usbsensor::WorkDir workDir;
    std::vector<std::unique_ptr<usbsensor::T2Sensor>> t2;
    std::vector<std::unique_ptr<usbsensor::T3Sensor>> t3;

private:
    void link(const std::string& target, const std::string& linkPath);
    int nextDevnum_ = 2;
};

}  // namespace toolstest
