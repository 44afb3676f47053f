#pragma once

// Waiting by polling, for the short waits of one thread for another where putting the thread
// to sleep and waking it again would cost more than the wait itself.

#include <chrono>
#include <thread>

namespace lumenfold {

// Tells the processor that this thread is polling: it lets the other thread of a shared core
// run and saves power while the loop spins.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `done` until it returns true or `limit` has passed. True when it returned true.
// Between polls it gives way to any thread waiting for this processor: where the thread that
// is to make `done` true shares it (more threads than processors), the wait then lasts no
// longer than that thread needs (two threads on one processor took 25 % longer without).
template <typename Done> bool spin_until(Done&& done, std::chrono::microseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        for (int i = 0; i < 32; ++i) {
            cpu_relax();
        }
        // The thread that is to make `done` true may be waiting for this processor.
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() >= until) {
            return done();
        }
    }
}

} // namespace lumenfold
