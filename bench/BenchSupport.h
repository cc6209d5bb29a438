// What the whole-program benchmarks share: running a child and timing it,
// and the least work any program must do that hands a body over as one
// UTF-16 string and writes it out again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vt::bench {

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs args (args[0] looked up on PATH) with stderr sent to /dev/null
// (stdout too with discardOutput); the child's wall time and peak
// resident size. Started with posix_spawn, so a large parent pays no
// copy-on-write faults afterwards.
ChildRun RunChild(const std::vector<std::string>& args, bool discardOutput = false);

double Median(std::vector<double> values);

// The option that makes a benchmark's own executable, started again,
// do only the string hand-over of `bytes` body bytes (see
// RunHandOverFloor) and exit.
inline constexpr const char* kHandOverOption = "--hand-over-floor";

// In a fresh process: a string of `bytes` characters (fresh memory, as a
// body's string is), the body converted into it piece by piece from a small
// buffer, then converted back piece by piece and written to /dev/null. No
// network, no events: a lower bound for any program that delivers the body
// this way, measured on this machine in the same run. Returns the exit code.
int RunHandOverFloor(size_t bytes);

// Runs this executable again with kHandOverOption; its wall time.
ChildRun TimeHandOverFloor(size_t bytes);

}  // namespace vt::bench
