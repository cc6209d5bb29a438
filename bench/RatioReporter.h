// The reporter of the benchmarks that compare two runs of one program:
// prints as the console reporter does and keeps each benchmark's real time
// per iteration, so main can print the ratio of ours to the peer's.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vt::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Real time per iteration by benchmark name (with its arguments).
    const std::map<std::string, double>& Times() const { return times_; }
    // The time of the first benchmark whose name begins with `prefix`; 0
    // when none ran or it failed.
    double TimeOf(const std::string& prefix) const;

private:
    std::map<std::string, double> times_;
};

}  // namespace vt::bench
