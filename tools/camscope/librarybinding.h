#pragma once

// Binding a sensor library at run time: the library is opened by a path
// relative to the working directory, with lazy binding, and never unloaded.

#include <dlfcn.h>

#include <cstdio>

namespace camscope {

#if defined(__x86_64__)
constexpr char kBuildMessage[] = "LIB64 defined ";
#else
constexpr char kBuildMessage[] = "LIB64 not defined ";
#endif

inline void* openLibrary(const char* path) { return dlopen(path, RTLD_LAZY); }

// Looks `name` up; when it is missing prints the loader's text (when there
// is one) followed directly by `shownName`, and returns false.
template <typename F>
bool lookUp(void* library, const char* name, F& function, const char* shownName = nullptr) {
    dlerror();
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function) return true;
    const char* error = dlerror();
    std::printf("%s%s\n", error ? error : "", shownName ? shownName : name);
    return false;
}

}  // namespace camscope
