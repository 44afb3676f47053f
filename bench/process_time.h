#pragma once

// The processor time of every thread of this process, for benchmarks that report what a second
// thread adds to the work.

#include <ctime>

namespace lumenfold {

inline double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace lumenfold
