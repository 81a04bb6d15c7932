#pragma once

// Every state of both laser-alignment screens, in an order a host may step
// through them, for a screen of a given size: the dots stand where a host
// lays them out on that screen. A scene may end with input through the X
// server (a key, a drag) and may name the cover that hides the rest of the
// screen while it shows.

#include <QSize>

#include <functional>
#include <string>
#include <vector>

#include "main.h"
#include "xserver.h"

namespace panel_test {

struct Scene {
    const char* name;
    std::function<void()> show;  // on the user-interface thread
    // The object name of a cover over the whole view that the scene shows;
    // null when the whole screen shows.
    const char* cover = nullptr;
    // Input of a user once the scene shows, on the test's thread.
    std::function<void(xserver::XServer&)> input = nullptr;
};

// Two dots low on the screen, below the instructions, as a host lays them out.
inline void twoDots(QSize screen)
{
    const int y = screen.height() * 3 / 4;
    int dots[] = {screen.width() * 5 / 16, y, screen.width() * 11 / 16, y};
    int refs[] = {dots[0] + 10, y + 10, dots[2] - 10, y - 10};
    setLaserAlignDots(dots, refs, 2, 12);
    int both[] = {0, 1};
    setActiveLaserAlignDots(both, 2);
}

// F10 switches a laser screen's debug mode on for the rest of its life.
inline Scene debugModeScene(const char* name)
{
    return {name, [] { setLaserAlignDebugText("Exposure 120, threshold 40, 59 frames per second"); }, nullptr,
            [](xserver::XServer& desktop) { desktop.sendKey("F10"); }};
}

// A finger dragged along the tracing row, at the bottom of the screen or,
// while the unit sits below the projection, at its top.
inline void traceRow(xserver::XServer& desktop, bool atTop)
{
    const int y = atTop ? 5 + 15 : desktop.height() - 5 - 15;
    std::vector<std::string> drag = {"mousemove", "1", std::to_string(y), "mousedown", "1"};
    for (int x = 5; x < desktop.width(); x += 10) {
        // A pause between moves, or Qt merges them and skips dots.
        drag.insert(drag.end(), {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.01"});
    }
    drag.insert(drag.end(), {"mouseup", "1"});
    desktop.xdotool(drag);
}

inline std::vector<Scene> ownUnitStates(QSize screen)
{
    const int width = screen.width();
    return {
        {"laser_own_multi_unit", [=] {
             hideTarselCalibration();
             showLaserAlign();
             setIsLoadedLaserUI(true);
             showMultiLaserScreen(3, 1, width);
         }},
        {"laser_own_attach_markers_middle_unit", [=] {
             twoDots(screen);
             showAlignState(0);
         }},
        {"laser_own_attach_markers", [=] {
             showMultiLaserScreen(1, 0, width);
             twoDots(screen);
             setAttachMarkerAngle(0, 20);
             setAttachMarkerAngle(1, -20);
             showAlignState(0);
         }},
        {"laser_own_attach_markers_unit_below", [] {
             FlipLaserPos();
             showAlignState(0);
         }},
        {"laser_own_physical_vertical", [] {
             ResetLaserPos();
             setAttachMarkerAngle(0, -1);
             setAttachMarkerAngle(1, -1);
             setLaserAlignInfoType(0, 0);
             int right[] = {1};
             setRightAlignOnDots(right, 1);
             setLaserAlignAccuracy(60, 0, nullptr);
             showAlignState(1);
         }},
        {"laser_own_physical_clockwise", [] {
             setRightAlignOnDots(nullptr, 0);
             setLaserAlignInfoType(0, 1);
             showAlignState(16);
         }},
        {"laser_own_physical_left_dot_visible", [] { showAlignState(17); }},
        {"laser_own_physical_counter_clockwise", [] {
             setLaserAlignInfoType(0, 2);
             int left[] = {1};
             setLeftAlignOnDots(left, 1);
             showAlignState(18);
         }},
        {"laser_own_physical_side_hints_unit_below", [] { FlipLaserPos(); }},
        {"laser_own_physical_done", [] {
             ResetLaserPos();
             setLeftAlignOnDots(nullptr, 0);
             setLaserAlignInfoType(0, -1);
             setLaserAlignAccuracy(100, 0, nullptr);
             setLaserAlignAccuracy(100, 1, nullptr);
             setIsPhysicalDone(true);
         }},
        {"laser_own_detach_markers", [] { showAlignState(2); }},
        {"laser_own_auto_correction", [=] {
             twoDots(screen);
             int hands[] = {0};
             setShowHandOnDots(hands, 1, false);
             setLaserAlignAccuracy(70, 1, nullptr);
             showAlignState(3);
         }},
        {"laser_own_auto_correction_one_dot", [] {
             int hands[] = {1};
             setShowHandOnDots(hands, 1, true);
             showAlignState(4);
         }},
        {"laser_own_switch_on_all", [] {
             setShowHandOnDots(nullptr, 0, false);
             showAlignState(14);
         }},
        debugModeScene("laser_own_debug_mode"),
        {"laser_own_disturbance", [] { showLaserAlignRetryCancelView(true); }, "disturbanceOverlay"},
        {"laser_own_dot_tracing", [] {
             showLaserAlignRetryCancelView(false);
             showAlignState(5);
         }, "dotTracing"},
        {"laser_own_dot_tracing_unit_below", [] { FlipLaserPos(); }, "dotTracing"},
        {"laser_own_dot_tracing_all_traced", [] {}, "dotTracing",
         [](xserver::XServer& desktop) { traceRow(desktop, true); }},
        {"laser_own_loading", [] {
             ResetLaserPos();
             setIsLoadedLaserUI(false);
         }, "loadingCover"},
    };
}

inline std::vector<Scene> editionUnitStates(QSize screen)
{
    const int width = screen.width();
    return {
        {"laser_edition_multi_unit", [=] {
             hideTarselCalibration();
             showLaserAlign();
             setIsLoadedLaserUI(true);
             showMultiLaserScreen(2, 0, width);
         }},
        {"laser_edition_vertical_align", [=] {
             twoDots(screen);
             setLaserAlignInfoType(0, 0);
             setLaserAlignAccuracy(40, 0, nullptr);
             showAlignState(6);
         }},
        {"laser_edition_vertical_align_one_unit", [=] {
             showMultiLaserScreen(1, 0, width);
             showAlignState(6);
         }},
        {"laser_edition_horizontal_align", [] {
             setLaserAlignInfoType(0, -1);
             setLaserAlignInfoType(1, 1);
             showAlignState(9);
         }},
        {"laser_edition_auto_correction_one_dot", [] {
             setLaserAlignInfoType(1, -1);
             setPartialColor(true);
             setLaserAlignAccuracy(100, 0, nullptr);
             int hands[] = {1};
             setShowHandOnDots(hands, 1, false);
             showAlignState(4);
         }},
        {"laser_edition_switch_on_all", [] {
             setShowHandOnDots(nullptr, 0, false);
             showAlignState(14);
         }},
        debugModeScene("laser_edition_debug_mode"),
        {"laser_edition_disturbance", [] { showLaserAlignRetryCancelView(true); }, "disturbanceOverlay"},
        {"laser_edition_loading", [] {
             showLaserAlignRetryCancelView(false);
             setIsLoadedLaserUI(false);
         }, "loadingCover"},
    };
}

}  // namespace panel_test
