#pragma once

#include <cstdlib>
#include <cstring>

// highgui aborts the process when it has no display to open a window on:
// windows are only opened when an X display or Qt's offscreen platform is there.
inline bool debugDisplayAvailable()
{
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return (display && *display) || (platform && std::strcmp(platform, "offscreen") == 0);
}
