/*
 * Linux system queries. These are the worker-thread count (from LUMENFOLD_THREADS or the reported
 * processor count), the memory still available (from /proc/meminfo and the address-space limit),
 * and the path of a file beside the running executable (through /proc/self/exe). There are also
 * two clocks in whole seconds.
 */
#include "platform/system_info.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumenfold {

namespace {
// The same cap limits both the environment value and the reported count.
constexpr int kMaxThreads = 100;
}

int processor_count() {
    if (const char* text = std::getenv("LUMENFOLD_THREADS")) {
        int value = 0;
        const char* end = text + std::strlen(text);
        auto [ptr, ec] = std::from_chars(text, end, value);
        if (ec == std::errc() && ptr == end && value >= 1 && value <= kMaxThreads) {
            return value;
        }
        // Told once in the life of the process: the count is asked for at every render.
        static std::atomic<bool> told{false};
        // exchange lets exactly one caller print, even when several threads meet the bad value at
        // once.
        if (!told.exchange(true)) {
            std::fprintf(stderr,
                         "lumenfold: LUMENFOLD_THREADS=%s is not a whole number from 1 to %d; "
                         "one thread per processor is used\n",
                         text, kMaxThreads);
        }
    }
    // hardware_concurrency returns 0 when the count is unknown, and then one thread is used.
    const unsigned reported = std::thread::hardware_concurrency();
    if (reported == 0) {
        return 1;
    }
    return reported > unsigned(kMaxThreads) ? kMaxThreads : int(reported);
}

namespace {

// A "Name:   value kB" line of a /proc file, in bytes; `fallback` when absent.
uint64_t proc_kilobytes(const char* file, const char* name, uint64_t fallback) {
    std::ifstream in(file);
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line)) {
        // This is a starts-with test. The colon in the prefix keeps "MemAvailable" from matching a
        // longer name that begins the same way. strtoull skips the spaces and stops at " kB":
        // "MemAvailable:   2048 kB" gives 2097152.
        if (line.rfind(prefix, 0) == 0) {
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
        }
    }
    // An unreadable file also gives the fallback.
    return fallback;
}

} // namespace

uint64_t memory_available() {
    uint64_t available = UINT64_MAX;
    // When MemAvailable is absent, available stays UINT64_MAX, so free swap is added only to a
    // known figure.
    const uint64_t free_memory = proc_kilobytes("/proc/meminfo", "MemAvailable", UINT64_MAX);
    const uint64_t swap = proc_kilobytes("/proc/meminfo", "SwapFree", 0);
    if (free_memory != UINT64_MAX) {
        available = free_memory + swap;
    }
    // A limit on the address space (ulimit -v) counts what the process has mapped already.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uint64_t mapped = proc_kilobytes("/proc/self/status", "VmSize", 0);
        // When the process has already mapped up to the limit, the room is 0 rather than a
        // wrapped-around difference.
        const uint64_t room = limit.rlim_cur > mapped ? uint64_t(limit.rlim_cur) - mapped : 0;
        available = std::min(available, room);
    }
    return available;
}

std::string file_beside_program(const std::string& name) {
    char self[4096];
    // readlink writes no terminator. Reading at most size − 1 bytes leaves room for the '\0' added
    // below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "";
    }
    self[n] = '\0';
    const std::filesystem::path beside = std::filesystem::path(self).parent_path() / name;
    std::error_code error;
    // The error_code overload makes a failed check give "" instead of throwing.
    return std::filesystem::is_regular_file(beside, error) ? beside.string() : "";
}

int64_t monotonic_seconds() {
    using namespace std::chrono;
    // The steady clock's epoch is unspecified, so these values only mean something as differences.
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t wall_clock_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace lumenfold
