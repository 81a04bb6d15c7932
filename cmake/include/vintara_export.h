#pragma once

// Marks a function, class or value as part of a library's exported interface.
// Everything else stays hidden (the libraries build with -fvisibility=hidden).
#define VINTARA_EXPORT __attribute__((visibility("default")))
