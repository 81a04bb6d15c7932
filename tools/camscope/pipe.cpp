/*
 * Forwards the QML screen's controls to the video source given by setSource, doing nothing or
 * answering 0 while none is set. The drawing-finished flag is an atomic that the screen sets and
 * the display thread reads.
 */
#include "pipe.h"

#include "ivideosource.h"

namespace {
constexpr int kTouchSignalFactor = 3;
constexpr int kTouchSignalOffset = 50;
}

Pipe::Pipe(QObject* parent) : QObject(parent) {}

void Pipe::onImageDrawingFinished() { setImageDrawingFinished(true); }

void Pipe::switchFilter(bool s) {
    if (source) source->switchFilter(s);
}

void Pipe::setExposure(int exp) {
    if (source) source->setExposure(exp);
}

int Pipe::incrementExposure() {
    if (!source) return 0;
    source->setExposure(source->getCurrentExposure() + source->getExposureIncrement());
    // Returns what the source reports rather than the computed sum, so a value the source ignores
    // shows up as the unchanged exposure.
    return source->getCurrentExposure();
}

int Pipe::decrementExposure() {
    if (!source) return 0;
    source->setExposure(source->getCurrentExposure() - source->getExposureIncrement());
    return source->getCurrentExposure();
}

int Pipe::getStartExposure() { return source ? source->getStartExposure() : 0; }

int Pipe::showTouchSignal() {
    if (!source) return 0;
    source->switchFilter(true);
    // With a start exposure of 200 this writes 200 * 3 + 50 = 650.
    source->setExposure(source->getStartExposure() * kTouchSignalFactor + kTouchSignalOffset);
    return source->getCurrentExposure();
}

int Pipe::getSensorWidth() { return source ? source->frameWidth() : 0; }

int Pipe::getSensorHeight() { return source ? source->frameHeight() : 0; }

bool Pipe::isSensor() { return source != nullptr; }

void Pipe::setWindow(int x, int y, int width, int height) {
    if (source) source->setWindow(x, y, width, height);
}

void Pipe::setRobustMode(int l) {
    if (source) source->setRobustMode(static_cast<RobustLevel>(l));
}

// The release store pairs with the acquire load below, so writes made before setting the flag are
// visible to the thread that reads it.
void Pipe::setImageDrawingFinished(bool finished) { imageDrawingFinished.store(finished, std::memory_order_release); }

bool Pipe::isImageDrawingFinished() const { return imageDrawingFinished.load(std::memory_order_acquire); }
