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

// The one list of cmake/lsan.supp, which the build writes into
// lsan_suppressions.inc (not weak: no test program brings a list of its own).
VINTARA_SANITIZER_HOOK const char* __lsan_default_suppressions()
{
    return
#include "lsan_suppressions.inc"
        ;
}
