#include "Blob.h"

#include "BlobClock.h"
#include "TVector.h"

#include <climits>
#include <cmath>

int Blob::incS_Id = 0;

Blob::Blob(double x, double y, double width, double height)
{
    init(x, y, width, height);
}

void Blob::init(double x, double y, double width, double height)
{
    this->x = x;
    this->y = y;
    this->width = width;
    this->height = height;
    left = x - width * 0.5;
    top = y - height * 0.5;
    area = width * height;
    timestampMs = BlobClock::nowMs();
    speed = 0.0;
    lastStep = 0.0;
    state = BlobUnset;
    gesture = GestureNone;
    aux1 = -999.0;
    aux2 = -999.0;
    missedFrames = 0;
    timesLost = 0;
    inUse = true;
    shiftY = 0.0;
    shiftX = 0.0;
    sessionId = -1;
    consecutiveMatches = 0;
    held = false;
}

TVector Blob::center()
{
    return TVector(x, y);
}

double Blob::getDistance(Blob other)
{
    const double dx = x - other.x;
    const double dy = y - other.y;
    return std::sqrt(dx * dx + dy * dy);
}

void Blob::mergeWith(Blob previous)
{
    sessionId = previous.sessionId;
    held = previous.held;
    kind = previous.kind;
    consecutiveMatches = previous.consecutiveMatches + 1;
    lastStep = getDistance(previous);
    // Equal time stamps give +inf (or NaN for no step); the smoothers rely on
    // std::max(factor, 3.7 * speed) to fall back to their factor on NaN.
    speed = lastStep / static_cast<double>(timestampMs - previous.timestampMs);
    if (state == BlobReleased && previous.state == BlobNew) {
        x = previous.x;
        y = previous.y;
        left = previous.left;
        top = previous.top;
    }
}

void Blob::setSessionID()
{
    if (sessionId != -1)
        return;
    // After INT_MAX ids the counter starts again at 1 instead of overflowing
    // into negative ids (-1 means "no id").
    incS_Id = incS_Id == INT_MAX ? 1 : incS_Id + 1;
    sessionId = incS_Id;
}

bool xAscSort(Blob* a, Blob* b)
{
    return a->x < b->x;
}

bool xDescSort(Blob* a, Blob* b)
{
    return a->x > b->x;
}

bool yAscSort(Blob* a, Blob* b)
{
    return a->y < b->y;
}

bool yDescSort(Blob* a, Blob* b)
{
    return a->y > b->y;
}
