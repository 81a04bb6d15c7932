// A minimal host in a process of its own, for tests that change what the
// process is given (its environment): it prints every event code it
// receives, calls start() and says when start() has returned. A start that
// does run ends at once on its event 1000.

#include <cstdio>

#include "main.h"

// The panel keeps its application and windows for the life of the process.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return 1; }

int main()
{
    setButtonClickedCallback([](int code, const char*) {
        std::printf("event %d\n", code);
        std::fflush(stdout);
        if (code == 1000)
            exitapp();
    });
    start(1, "Vintara", -1, "", -1, "", -1, "Show", -1, "Exit", -1, "2.0", -1, 0, false, 0);
    std::puts("start returned");
    return 0;
}
