/*
 * Keeps the times of successful iteration runs by full name, then looks them up by prefix.
 */
#include "RatioReporter.h"

namespace vt::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Iteration && !run.error_occurred)
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::TimeOf(const std::string& prefix) const {
    for (const auto& [name, time] : times_) {
        // The map is sorted, so the first match is the smallest name, not the earliest run.
        if (name.rfind(prefix, 0) == 0)
            return time;
    }
    return 0;
}

}  // namespace vt::bench
