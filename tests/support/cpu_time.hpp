#pragma once

#include <chrono>
#include <ctime>

namespace korvala::testing {

// CPU time the test's process has used, all its threads: what a bound on the
// cost of a parse or a decode measures, unlike wall time, which a busy
// machine stretches.
inline std::chrono::nanoseconds cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace korvala::testing
