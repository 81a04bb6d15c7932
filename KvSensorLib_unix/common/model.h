#pragma once

// Each sensor library compiles the shared sources into a namespace of its own
// (KVSENSOR_NAMESPACE: kvsensor2 or kvsensor3), so that a process that loads
// both libraries never mixes their internals. KVSENSOR_MODEL is 2 or 3.
#ifndef KVSENSOR_MODEL
#error "KVSENSOR_MODEL must be defined (2 or 3)"
#endif

namespace KVSENSOR_NAMESPACE {

constexpr bool kT2Model = KVSENSOR_MODEL == 2;

}  // namespace KVSENSOR_NAMESPACE
