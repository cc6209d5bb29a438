#include "RecordedRequest.h"

#include <cstdio>
#include <cstdlib>

#include "PullwireCtrl.h"

namespace vt::fuzz {

void Check(bool condition, const char* name, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "%s: %s\n", name, what);
        std::abort();
    }
}

}  // namespace vt::fuzz

// The requests' way to their control. A recorded request overrides every
// report and has no control, so reaching one is a fault of the harness.
void CPullwireCtrl::OnRequestProgress(CHttp*, LONG, LONG) {
    std::abort();
}

void CPullwireCtrl::OnRequestStatus(CHttp*, LONG) {
    std::abort();
}

void CPullwireCtrl::OnRequestDone(CHttp*, BOOL) {
    std::abort();
}

// The library's notifications come only for connections, which no fuzz
// target opens: the target calls the steps they lead to itself.
void CPullwireCtrl::PostRequestNotification(CHttp*, WPARAM) {
    std::abort();
}
