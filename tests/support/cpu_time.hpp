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

// A bound on CPU time that tells linear from quadratic work: sanitizer
// builds run the same linear work several times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kCpuBoundScale = 4;
#else
inline constexpr int kCpuBoundScale = 1;
#endif

template <class Rep, class Period>
constexpr std::chrono::nanoseconds cpu_bound(std::chrono::duration<Rep, Period> release_bound) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(release_bound) * kCpuBoundScale;
}

}  // namespace korvala::testing
