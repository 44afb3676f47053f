#include "platform/system_info.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace lumenfold {

namespace {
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
    }
    const unsigned reported = std::thread::hardware_concurrency();
    if (reported == 0) {
        return 1;
    }
    return reported > unsigned(kMaxThreads) ? kMaxThreads : int(reported);
}

int64_t monotonic_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t wall_clock_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace lumenfold
