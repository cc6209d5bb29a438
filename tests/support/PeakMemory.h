// The process's own resident memory counters, for tests that bound what one
// step may cost: the peak is set back to the present, the step runs, and
// the new peak tells what it held at most. Linux only (/proc/self). Any
// thread, but the counters are the whole process's.
#pragma once

namespace vt::test {

// Sets the peak resident memory back to what the process holds now and
// returns that, in KiB; -1 when the system cannot.
long RestartPeakKiB();

// The peak resident memory since the last restart (or the start), in KiB;
// -1 when unknown.
long PeakKiB();

}  // namespace vt::test
