/*
 * Chooses one of two sensor libraries by a type number and forwards the IVideoSource calls to a
 * source created from that library. The constructor settles the type. start creates and starts the
 * source, then copies its frame size and exposure settings into the facade's own fields. Every
 * other call does nothing, or returns a neutral value, until a start has succeeded. stop blocks
 * until the source reports that it has stopped.
 */
#include "videosourcefacade.h"

#include "kvsensorlinuxvideosource.h"
#include "kvsensorlinuxvideosource_v3.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int kStopPollMs = 300;

// Returns the chosen library's count, or -1 for any other type number; getSensorCount passes that
// -1 through unchanged.
int probe(int type) {
    if (type == VideoSourceFacade::kT2) return KvSensorLinuxVideoSource::getSensorCount();
    if (type == VideoSourceFacade::kT3) return KvSensorLinuxVideoSource_v3::getSensorCount();
    return -1;
}

// Any type other than kT2 or kT3 yields null, which start reports as a failed start.
std::unique_ptr<IVideoSource> createSource(int type) {
    if (type == VideoSourceFacade::kT2) return std::make_unique<KvSensorLinuxVideoSource>();
    if (type == VideoSourceFacade::kT3) return std::make_unique<KvSensorLinuxVideoSource_v3>();
    return nullptr;
}

}  // namespace

VideoSourceFacade::VideoSourceFacade(int type) : IVideoSource(0, 0, 0, 0), sensorType(type) {
    // A T3 count of 0 or -1 falls back to kT2, so sensorType never stays kAutomatic.
    if (type == kAutomatic) sensorType = probe(kT3) >= 1 ? kT3 : kT2;
}

// -1 selects the facade's settled type: a facade built with kAutomatic, where T3 counts 2 sensors,
// returns 2.
int VideoSourceFacade::getSensorCount(int type) { return probe(type == -1 ? sensorType : type); }

bool VideoSourceFacade::start(int index) {
    std::unique_ptr<IVideoSource> created = createSource(sensorType);
    if (!created) return false;
    // The frame size is copied before the source starts, so a failed start still leaves it in the
    // facade's fields, e.g. 640 by 480 gives a size of 307200.
    width = created->frameWidth();
    height = created->frameHeight();
    size = width * height;
    // A source whose start failed is freed: its library does not stream and
    // calls none of its callbacks.
    if (!created->start(index)) return false;
    // Ownership leaves the unique_ptr only after a successful start.
    source = created.release();
    startExposure = source->getStartExposure();
    exposureIncrement = source->getExposureIncrement();
    // Goes through the facade's own setExposure, so currentExposure matches the source; a negative
    // start exposure is not applied.
    setExposure(source->getStartExposure());
    return true;
}

bool VideoSourceFacade::stop() {
    // False when no start has succeeded yet.
    if (!source) return false;
    source->stop();
    while (!source->hasStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    return true;
}

void VideoSourceFacade::setExposure(int exposure) {
    if (!source || exposure < 0) return;
    source->setExposure(exposure);
    currentExposure = exposure;
}

void VideoSourceFacade::setGain(int gain) {
    if (source) source->setGain(gain);
}

void VideoSourceFacade::switchFilter(bool on) {
    if (source) source->switchFilter(on);
}

int VideoSourceFacade::setWindow(int x, int y, int w, int h) { return source ? source->setWindow(x, y, w, h) : 0; }

void VideoSourceFacade::setRobustMode(RobustLevel level) {
    if (source) source->setRobustMode(level);
}

unsigned char* VideoSourceFacade::getImage(int timeoutMs) { return source ? source->getImage(timeoutMs) : nullptr; }

// With no source the facade counts as stopped.
bool VideoSourceFacade::hasStopped() { return source ? source->hasStopped() : true; }
