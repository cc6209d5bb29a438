// The process's own resident memory counters, for tests that bound what one
// step may cost: the peak is set back to the present, the step runs, and
// the new peak tells what it held at most. Linux only (/proc/self). Any
// thread, but the counters are the whole process's.
#pragma once

#include <cstddef>

namespace vt::test {

// Sets the peak resident memory back to what the process holds now and
// returns that, in KiB; -1 when the system cannot.
long RestartPeakKiB();

// The peak resident memory since the last restart (or the start), in KiB;
// -1 when unknown.
long PeakKiB();

// What the address sanitizer adds to the peak for a block of this many
// bytes that the code only reserves: it writes an eighth of the block's
// size as shadow when the block is freed. 0 in builds without it.
long SanitizerShadowKiB(size_t nBlockBytes);

// Whether this is an address sanitizer build, which holds more than the
// code asks for: the shadow of every block (one byte per eight, written
// when the block is allocated), and a copy of a block that realloc shrinks
// or grows (it never resizes in place).
bool UnderAddressSanitizer();

}  // namespace vt::test
