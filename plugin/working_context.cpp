/*
 * Derives the working buffer sizes from the filter area, allocates those buffers and frees them
 * again, and resets a context's geometry and counters. working_sizes runs at Prepare and its
 * result is kept in the context, where allocate_working_buffers reads it at Start. Every buffer
 * pointer is either null or a block of its own from calloc, so free_working_buffers can run at any
 * time and leaves them all null.
 */
#include "plugin/working_context.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lumenfold {

namespace {

constexpr int64_t kCellBytes = 36;

// Zeroed memory, or null when the count is negative, too large for size_t or not available. A
// count of zero still gets a one-byte block, so null only ever means failure.
uint8_t* zeroed(int64_t bytes) {
    if (bytes < 0 || uint64_t(bytes) > SIZE_MAX) {
        return nullptr;
    }
    return static_cast<uint8_t*>(std::calloc(1, bytes == 0 ? 1 : size_t(bytes)));
}

} // namespace

WorkingSizes working_sizes(int32_t width, int32_t height) {
    // Sizes are 64-bit: 36 × n overflows 32 bits for areas wider than about 19 million pixels.
    const int64_t w = std::max<int64_t>(width, 0);
    const int64_t h = std::max<int64_t>(height, 0);
    WorkingSizes sizes;
    // Example: a 1000 × 500 area gives max(2 × 1004, 3000 + 2184) = 5184 cells, 186624 bytes of
    // main buffer and a buffer_space of 187656.
    sizes.cells = std::max(2 * (std::max(w, h) + 4), 3 * w + 2184);
    sizes.main_buffer_bytes = kCellBytes * sizes.cells;
    // The main buffer plus the small buffers and the bookkeeping around them.
    sizes.buffer_space = sizes.main_buffer_bytes + 1032;
    return sizes;
}

void init_context(WorkingContext& context) {
    context.filter_rect = {};
    context.image_width = 0;
    context.image_height = 0;
    context.fit_level = 0;
    context.view_width = 0;
    context.view_height = 0;
    context.view_pixels = 0;
    context.pending_tool = 0;
    context.scale_factor = 1.0f;
    context.show_dialog = 1;
}

bool allocate_working_buffers(WorkingContext& context) {
    // Buffers still held from an earlier call are freed first, so calling this twice leaks
    // nothing.
    free_working_buffers(context);
    const int64_t picture_bytes = int64_t(kDotPictureSide) * kDotPictureSide * 4;
    const int64_t working_picture_bytes = int64_t(kWorkingPictureSide) * kWorkingPictureSide * 4;
    context.main_buffer = zeroed(context.sizes.main_buffer_bytes);
    bool ok = context.main_buffer != nullptr;
    // Each small buffer is tried even after a failure, so every pointer is valid or null for the
    // cleanup below.
    for (uint8_t*& small : context.small_buffers) {
        small = zeroed(context.sizes.small_buffer_bytes);
        ok = ok && small != nullptr;
    }
    context.working_store = zeroed(int64_t(kWorkingStoreBytes));
    context.dot_picture = zeroed(picture_bytes);
    context.working_picture = zeroed(working_picture_bytes);
    ok = ok && context.working_store && context.dot_picture && context.working_picture;
    if (!ok) {
        free_working_buffers(context);
        return false;
    }
    // The guard word fills the first and last four bytes of the working store.
    std::memcpy(context.working_store, &kGuardWord, sizeof kGuardWord);
    std::memcpy(context.working_store + kWorkingStoreBytes - sizeof kGuardWord, &kGuardWord,
                sizeof kGuardWord);
    return true;
}

void free_working_buffers(WorkingContext& context) {
    std::free(context.main_buffer);
    context.main_buffer = nullptr;
    for (uint8_t*& small : context.small_buffers) {
        std::free(small);
        small = nullptr;
    }
    std::free(context.working_store);
    context.working_store = nullptr;
    std::free(context.dot_picture);
    context.dot_picture = nullptr;
    std::free(context.working_picture);
    context.working_picture = nullptr;
}

} // namespace lumenfold
