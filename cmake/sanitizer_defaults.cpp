// Sanitizer settings compiled into every test program, so that a test run by
// hand behaves as under CTest. Only sanitizer builds read them.

#define VINTARA_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

VINTARA_SANITIZER_HOOK const char* __asan_default_options()
{
    return "detect_leaks=1:verify_asan_link_order=0";
}

VINTARA_SANITIZER_HOOK const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

VINTARA_SANITIZER_HOOK const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1";
}

// Process-lifetime caches of system libraries, never our own code.
VINTARA_SANITIZER_HOOK __attribute__((weak)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n"
           "leak:libglib-2.0\n"
           "leak:libgobject-2.0\n"
           "leak:libdbus-1\n";
}
