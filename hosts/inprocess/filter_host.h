#pragma once

// An in-process host for filter modules: it owns an image, fills a FilterRecord for it, serves
// the module's tile requests, memory handles, progress reports and scripting descriptors, and
// drives PluginMain through the selectors of a filter run as a paint program would.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "hostapi/filter_record.h"
#include "hosts/inprocess/descriptor_store.h"
#include "hosts/inprocess/host_image.h"
#include "platform/pixel_rect.h"

namespace lumenfold::host {

struct HostOptions {
    // The area to filter, image coordinates; the whole image when unset.
    std::optional<PixelRect> filter_rect;
    // Selection coverage, one byte per image pixel (0 outside, 255 inside); empty for none.
    std::vector<uint8_t> mask;

    bool big_document = false; // serve 32-bit coordinates
    bool advance_state = true; // offer the tile callback at all
    bool display_pixels = true;
    int16_t sampling_support = kSamplingIntegral;
    bool handle_procs = true;
    bool descriptors = true;
    uint32_t host_signature = four_char_code("LFih");
    int32_t max_space = 64 << 20;
    HostColor foreground{0, 0, 0};
    HostColor background{0xFFFF, 0xFFFF, 0xFFFF};
    int16_t image_mode = 0;            // 0: the mode that matches the image
    std::vector<uint8_t> icc_profile;  // handed to the module as the image's profile
    CommandRequest* command = nullptr; // a command for the module instead of the render
    // Nobody watches the run (a batch): the module opens no window, not even a notice.
    bool unattended = false;
    // The host's colour picker, offered to the module when set: it gets the prompt and may
    // change the colour.
    std::function<void(const char* prompt, HostColor& colour)> colour_picker;
    // Called with every progress report, after it is recorded.
    std::function<void(int32_t done, int32_t total)> on_progress;
};

struct ProgressCall {
    int32_t done;
    int32_t total;
};

struct RunOptions {
    bool parameters = true;                 // call the Parameters selector first
    int16_t play_info = kPlayDisplayDialog; // what the recorded descriptor asks for
    int32_t max_continues = 1000;
};

// The result of each selector of a run; a selector that was not called stays 0.
struct RunOutcome {
    int16_t parameters = 0;
    int16_t prepare = 0;
    int16_t start = 0;
    int16_t finish = 0;
    int16_t result = 0; // the first non-zero code, or 0
    bool finished = false;
    int32_t continues = 0;
};

class FilterHost {
public:
    explicit FilterHost(HostImage& image, HostOptions options = {});
    ~FilterHost();
    FilterHost(const FilterHost&) = delete;
    FilterHost& operator=(const FilterHost&) = delete;

    // Calls one selector with the result preset to `preset`; returns the result.
    int16_t call(PluginMainProc entry, int16_t selector, int16_t preset = 0);

    // A whole filter run: Parameters (when asked), Prepare, Start, Continue while the module
    // asks for data, Finish. A selector that fails ends the run there, as in a paint program.
    RunOutcome run(PluginMainProc entry, const RunOptions& options = {});

    FilterRecord& record() { return record_; }
    intptr_t& data_slot() { return data_; }
    HostImage& image() { return image_; }
    const HostOptions& options() const { return options_; }
    const std::vector<ProgressCall>& progress() const { return progress_; }
    void clear_progress() { progress_.clear(); }
    int32_t advance_count() const { return advances_; }
    DescriptorStore& descriptors() { return descriptors_; }

    // Handle allocation: after `successes` more handles, every further one fails.
    void fail_handles_after(int32_t successes) { handle_budget_ = successes; }
    int32_t live_handles() const { return int32_t(handles_.size()); }
    bool any_handle_locked() const;

    // Serves the current request as advanceState does; public for tests of the host itself.
    int16_t advance_state();
    // Writes the module's last output buffer back into the image.
    void commit_output();

private:
    friend struct HostCallbacks;
    friend struct DescriptorCallbacks;

    HostHandleData* find_handle(HostHandle handle);

    HostHandle new_handle(int32_t size);
    void dispose_handle(HostHandle handle);
    void prepare_descriptor(int16_t play_info);
    void harvest_descriptor();
    void request_rects(PixelRect& in, PixelRect& out, PixelRect& mask) const;
    // Whether a request of whole pixels inside the image (at full rate, for input) is served
    // in place: the module reads and writes the image's own rows, and nothing is copied in or
    // written back. Any other request gets a copy, written back at the next advance.
    bool serves_in_place(const PixelRect& rect, int32_t lo, int32_t hi) const;
    int16_t serve_input(const PixelRect& rect);
    int16_t serve_output(const PixelRect& rect);
    int16_t serve_mask(const PixelRect& rect);
    // Copies columns left .. right − 1 of the sampled row sy (at rate n, planes lo .. hi, edge
    // pixels repeated) to `to`.
    void copy_row(unsigned char* to, int32_t sy, int32_t left, int32_t right, int64_t n, int32_t lo,
                  int32_t hi) const;

    HostImage& image_;
    HostOptions options_;
    FilterRecord record_{};
    HandleProcs handle_procs_{};
    BigDocumentData big_{};
    DescriptorParameters descriptor_params_{};
    ReadDescriptorProcs read_procs_{};
    WriteDescriptorProcs write_procs_{};
    DescriptorStore descriptors_;
    intptr_t data_ = 0;

    std::vector<std::unique_ptr<HostHandleData>> handles_;
    int32_t handle_budget_ = -1;

    std::vector<unsigned char> in_buffer_;
    std::vector<unsigned char> out_buffer_;
    std::vector<unsigned char> mask_buffer_;
    PixelRect served_out_{};
    int32_t served_out_lo_ = 0, served_out_hi_ = -1;
    bool out_pending_ = false;

    std::vector<ProgressCall> progress_;
    int32_t advances_ = 0;
};

} // namespace lumenfold::host
