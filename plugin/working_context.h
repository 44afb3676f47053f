#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pixel_rect.h"
#include "settings/undo_dots.h"

namespace lumenfold {

// Bytes the plug-in asks the host for to keep its working context between calls.
constexpr int32_t kContextBlockBytes = 9176;

// The large working store: guard words, the two undo slots and the memory-dot preview data.
constexpr size_t kWorkingStoreBytes = 81008;
constexpr uint32_t kGuardWord = 0x4C464753; // written at both ends of the working store

// Side of the square pictures the working state holds (8-bit RGBA).
constexpr int32_t kDotPictureSide = 100;
constexpr int32_t kWorkingPictureSide = 128;

// Sizes of the working buffers for a filter area, as negotiated at Prepare.
struct WorkingSizes {
    int64_t cells = 0;             // n: cells of the main working buffer
    int64_t main_buffer_bytes = 0; // 36 × n
    int32_t small_buffer_bytes = 16;
    int64_t buffer_space = 0; // what the plug-in tells the host it will allocate
};

WorkingSizes working_sizes(int32_t width, int32_t height);

// The working state of a run, kept in the host's data slot. A plain record: the host's block
// holds it between calls and the plug-in only locks it.
struct WorkingContext {
    uint8_t show_dialog; // the dialog is requested for the next Start
    uint8_t first_start; // set by the Parameters selector, cleared at the next Start
    uint8_t in_dialog;
    uint8_t undo_toggle;

    PixelRect filter_rect; // image coordinates
    int32_t image_width;   // of the filter area
    int32_t image_height;
    float scale_factor;
    int32_t thread_count; // worker threads for renders

    // Preview geometry and counters, cleared by init_context.
    int32_t fit_level;
    int32_t view_width;
    int32_t view_height;
    int64_t view_pixels;
    int32_t pending_tool;

    WorkingSizes sizes;

    // Working buffers, allocated at Start and freed when the working state is released.
    uint8_t* main_buffer;
    uint8_t* small_buffers[3];
    uint8_t* working_store;
    uint8_t* dot_picture;     // memory-dot preview, kDotPictureSide² RGBA
    uint8_t* working_picture; // kWorkingPictureSide² RGBA

    void* dialog_window;
    uint32_t random_state; // seeded at every Prepare

    UndoStore undo;  // starts invalid with the context
    MemoryDots dots; // reset and loaded at every Start
};

static_assert(sizeof(WorkingContext) <= size_t(kContextBlockBytes));

// Clears the rectangle and counters, sets the scale factor to 1 and requests the dialog.
void init_context(WorkingContext& context);

// Allocates the working buffers with the sizes negotiated at Prepare, the working store (with
// its guard words) and the two pictures. On failure frees what it allocated and returns false.
bool allocate_working_buffers(WorkingContext& context);

// Frees whatever allocate_working_buffers allocated. Safe to call twice.
void free_working_buffers(WorkingContext& context);

} // namespace lumenfold
