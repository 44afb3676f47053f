#pragma once

#include <cstdint>
#include <string>

namespace lumenfold {

// Number of worker threads a render may use: the value of the environment variable
// LUMENFOLD_THREADS when it holds a whole number from 1 to 100, otherwise the number of
// processors the system reports (at least 1, at most 100). Any other value of the variable is
// reported once on standard error.
int processor_count();

// Bytes of memory this process could still take: the system's available memory and free swap,
// within the address-space limit (ulimit -v) when one is set. UINT64_MAX when unknown.
uint64_t memory_available();

// The path of the regular file `name` in the running program's folder (what an installed
// program carries beside itself), or "" when there is none.
std::string file_beside_program(const std::string& name);

// Whole seconds of a monotonic clock.
int64_t monotonic_seconds();

// Seconds since the epoch, for seeding.
int64_t wall_clock_seconds();

} // namespace lumenfold
