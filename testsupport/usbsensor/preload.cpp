/*
 * Builds the child's LD_PRELOAD: the in-order library, any inherited entries, then umockdev's
 * preload.
 */
#include "preload.h"

#include <cstdlib>

namespace usbsensor {

std::string childPreload() {
    std::string value = USBSENSOR_INORDER_PRELOAD;
    const char* inherited = std::getenv("LD_PRELOAD");
    if (inherited && *inherited) value += std::string(":") + inherited;
    return value + ":libumockdev-preload.so.0";
}

}  // namespace usbsensor
