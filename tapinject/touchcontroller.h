#pragma once

#include <map>
#include <memory>

namespace tapinject {

class Touch;

// The handle of the touch interface: maps the host's contact ids to device
// slots and the host's coordinates (0..width, 0..height) to 0..32767.
class TouchController {
public:
    TouchController(double width, double height);
    ~TouchController();
    TouchController(const TouchController&) = delete;
    TouchController& operator=(const TouchController&) = delete;

    // Keeps the previous range when width or height is not a positive number.
    void setResolution(double width, double height);
    bool supportsMultiTouch() const;
    void reset();

    int convertX(double x) const;
    int convertY(double y) const;

    void handleDown(double x, double y, int id);
    void handleMove(double x, double y, int id);
    void handleUp(double x, double y, int id);

private:
    std::unique_ptr<Touch> touch;
    std::map<int, int> ids; // host contact id -> slot, for contacts that are down
    double width = 1.0;
    double height = 1.0;
};

} // namespace tapinject
