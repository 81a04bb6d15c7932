#pragma once

// libkvsensor3 loaded the way its hosts load it: dlopen with local binding
// and every function looked up by name. (Linked directly, its export
// `connect` would stand in front of the C library's socket call.)

#include "cexport.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

class T3Api {
    void* handle_ = open();  // first: the lookups below use it

public:
    // Never unloaded, as in the hosts.

    decltype(&::createReference) createReference = get<decltype(&::createReference)>("createReference");
    decltype(&::setCallback) setCallback = get<decltype(&::setCallback)>("setCallback");
    decltype(&::setStoppedCallback) setStoppedCallback = get<decltype(&::setStoppedCallback)>("setStoppedCallback");
    decltype(&::getSensorCount) getSensorCount = get<decltype(&::getSensorCount)>("getSensorCount");
    decltype(&::isConnected) isConnected = get<decltype(&::isConnected)>("isConnected");
    decltype(&::connect) connect = get<decltype(&::connect)>("connect");
    decltype(&::start) start = get<decltype(&::start)>("start");
    decltype(&::stop) stop = get<decltype(&::stop)>("stop");
    decltype(&::setExposure) setExposure = get<decltype(&::setExposure)>("setExposure");
    decltype(&::switchFilter) switchFilter = get<decltype(&::switchFilter)>("switchFilter");
    decltype(&::setGain) setGain = get<decltype(&::setGain)>("setGain");
    decltype(&::setWindow) setWindow = get<decltype(&::setWindow)>("setWindow");
    decltype(&::setRobustMode) setRobustMode = get<decltype(&::setRobustMode)>("setRobustMode");
    decltype(&::saveEEPROM) saveEEPROM = get<decltype(&::saveEEPROM)>("saveEEPROM");
    decltype(&::loadEEPROM) loadEEPROM = get<decltype(&::loadEEPROM)>("loadEEPROM");
    decltype(&::deleteReference) deleteReference = get<decltype(&::deleteReference)>("deleteReference");

private:
    static void* open() {
        void* handle = dlopen(KVSENSOR3_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            throw std::runtime_error(dlerror());
        }
        return handle;
    }

    template <typename F>
    F get(const char* name) const {
        void* symbol = dlsym(handle_, name);
        if (!symbol) {
            throw std::runtime_error(std::string("missing export ") + name);
        }
        return reinterpret_cast<F>(symbol);
    }
};
