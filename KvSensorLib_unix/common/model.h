#pragma once

// Each sensor library compiles the shared sources into a namespace of its own
// (KVSENSOR_NAMESPACE: kvsensor2 or kvsensor3), so that a process that loads
// both libraries never mixes their internals. KVSENSOR_MODEL is 2 or 3.
#ifndef KVSENSOR_MODEL
#error "KVSENSOR_MODEL must be defined (2 or 3)"
#endif

// For the library's thread-local variables: kept in the static TLS block that
// the loader reserves when the library is loaded, and read without a call to
// __tls_get_addr. (A block that call allocates may lie where AddressSanitizer's
// leak check at exit misreads its bounds and crashes.)
#define KVSENSOR_STATIC_TLS __attribute__((tls_model("initial-exec")))

namespace KVSENSOR_NAMESPACE {

constexpr bool kT2Model = KVSENSOR_MODEL == 2;

}  // namespace KVSENSOR_NAMESPACE
