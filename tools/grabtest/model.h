#pragma once

// What differs between the two builds of grabtest: grabtest drives the T2
// sensor through libkvsensor, grabtest3 the T3 sensor through libkvsensor3.
// GRABTEST_MODEL (2 or 3) is set by the build.

namespace grabtest {

#if GRABTEST_MODEL == 3
constexpr char kLibraryPath[] = "./libkvsensor3.so";
constexpr int kPreviewWidth = 752;
constexpr int kStartExposure = 300;
constexpr int kExposureStep = 100;
constexpr const char* kConstructionMessage = "T3 Sensor";
#elif GRABTEST_MODEL == 2
constexpr char kLibraryPath[] = "./libkvsensor.so";
constexpr int kPreviewWidth = 640;
constexpr int kStartExposure = 65000;
constexpr int kExposureStep = 10000;
constexpr const char* kConstructionMessage = nullptr;
#else
#error "GRABTEST_MODEL must be 2 or 3"
#endif

constexpr int kPreviewHeight = 480;

}  // namespace grabtest
