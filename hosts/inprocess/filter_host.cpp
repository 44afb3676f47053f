/*
 * Hosts a filter module in-process over one HostImage. The constructor fills a FilterRecord from
 * the image and HostOptions. run() then calls the module's selectors in order: optional
 * parameters, prepare, start, continue in a loop, and finish. Between calls the module leaves in,
 * out and mask rectangles; advance_state commits pending output, then serves each request either
 * as a pointer straight into the image or as a copy in a host buffer. commit_output writes copied
 * output back. handles_ owns the handles the module allocates, as well as the descriptor handle
 * passed in before a run and read back after finish.
 */
#include "hosts/inprocess/filter_host.h"

#include <algorithm>
#include <cstring>

#include "hosts/inprocess/host_handle.h"

namespace lumenfold::host {

namespace {

// Largest tile buffer the host hands out; a request beyond it fails as out of memory.
constexpr int64_t kMaxTileBytes = int64_t(1) << 30;

// Narrows a value for the 16-bit rectangle fields by saturating instead of wrapping: a bottom of
// 40000 becomes 32767. The full 32-bit values go into big_.
int16_t clamp16(int64_t v) {
    return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// Rect16 and Rect32 list top, left, bottom, right, which is PixelRect's own order.
PixelRect from16(const Rect16& r) {
    return {r.top, r.left, r.bottom, r.right};
}
PixelRect from32(const Rect32& r) {
    return {r.top, r.left, r.bottom, r.right};
}

// Chooses the mode from the sample type and plane count, where fewer than three colour planes
// count as grey. Used only when the options give no image_mode.
int16_t default_mode(const HostImage& image) {
    const bool grey = image.colour_planes < 3;
    switch (image.type) {
    case SampleType::u8:
        return grey ? kModeGrayScale : kModeRGB;
    case SampleType::u16:
        return grey ? kModeGray16 : kModeRGB48;
    case SampleType::f32:
        return grey ? kModeGray32 : kModeRGB96;
    }
    return kModeRGB;
}

} // namespace

// The C callbacks of the FilterRecord, each forwarding to the FilterHost in `host`.
struct HostCallbacks {
    static FilterHost& of(void* host) { return *static_cast<FilterHost*>(host); }

    static HostHandleData* find(FilterHost& h, HostHandle handle) { return h.find_handle(handle); }

    static int16_t advance(void* host) { return of(host).advance_state(); }

    // Every call is recorded in progress_ before the optional user callback runs.
    static void progress(void* host, int32_t done, int32_t total) {
        FilterHost& h = of(host);
        h.progress_.push_back({done, total});
        if (h.options_.on_progress) {
            h.options_.on_progress(done, total);
        }
    }

    // Copies a module's planar preview into an interleaved 8-bit RGB canvas. Source rows are
    // rowBytes apart and planes planeBytes apart; a source with fewer than three planes repeats
    // plane 0 into R, G and B. Pixels landing outside the canvas are skipped, so dst_col -2 drops
    // the first two columns.
    static int16_t display_pixels(void*, const DisplayPixelsSource* source, int32_t dst_row,
                                  int32_t dst_col, void* context) {
        auto* canvas = static_cast<DisplayCanvas*>(context);
        if (source == nullptr || canvas == nullptr || canvas->rgb == nullptr ||
            source->data == nullptr || source->planes < 1) {
            return kErrHostBadRequest;
        }
        const Rect32& b = source->bounds;
        for (int32_t y = b.top; y < b.bottom; ++y) {
            const int32_t cy = dst_row + (y - b.top);
            if (cy < 0 || cy >= canvas->height) {
                continue;
            }
            uint8_t* out = canvas->rgb + size_t(cy) * size_t(canvas->rowBytes);
            const uint8_t* row = source->data + size_t(y) * size_t(source->rowBytes);
            for (int32_t x = b.left; x < b.right; ++x) {
                const int32_t cx = dst_col + (x - b.left);
                if (cx < 0 || cx >= canvas->width) {
                    continue;
                }
                for (int32_t c = 0; c < 3; ++c) {
                    const int32_t plane = source->planes >= 3 ? c : 0;
                    out[3 * cx + c] = row[x + size_t(plane) * size_t(source->planeBytes)];
                }
            }
        }
        return kResultOk;
    }

    // Offered only when the options supply a picker. The picker writes straight into
    // request->color, and a null prompt is passed as an empty string.
    static int16_t color_services(void* host, ColorPickRequest* request) {
        FilterHost& h = of(host);
        if (request == nullptr || !h.options_.colour_picker) {
            return kErrHostBadRequest;
        }
        h.options_.colour_picker(request->prompt != nullptr ? request->prompt : "", request->color);
        return kResultOk;
    }

    static HostHandle new_handle(void* host, int32_t size) { return of(host).new_handle(size); }
    static void dispose(void* host, HostHandle handle) { of(host).dispose_handle(handle); }
    static int32_t get_size(void* host, HostHandle handle) {
        HostHandleData* data = find(of(host), handle);
        return data ? data->size : 0;
    }
    // Storage keeps at least one byte, so lock returns a usable pointer even at size 0, while the
    // reported size stays as asked. Locked handles cannot be resized, because that could move the
    // bytes the module holds.
    static int16_t set_size(void* host, HostHandle handle, int32_t size) {
        HostHandleData* data = find(of(host), handle);
        if (data == nullptr || size < 0 || data->locked) {
            return kErrHostBadRequest;
        }
        data->bytes.resize(size_t(std::max(size, 1)), 0);
        data->size = size;
        return kResultOk;
    }
    // Locking only marks the handle; the bytes stay put while it is locked because set_size
    // refuses to resize.
    static void* lock(void* host, HostHandle handle, bool) {
        HostHandleData* data = find(of(host), handle);
        if (data == nullptr) {
            return nullptr;
        }
        data->locked = true;
        return data->bytes.data();
    }
    static void unlock(void* host, HostHandle handle) {
        if (HostHandleData* data = find(of(host), handle)) {
            data->locked = false;
        }
    }
    static void recover_space(void*, int32_t) {}
};

// The filter rectangle is clipped to the image, and a missing rectangle means the whole image.
FilterHost::FilterHost(HostImage& image, HostOptions options)
    : image_(image), options_(std::move(options)) {
    const PixelRect whole{0, 0, image_.height, image_.width};
    const PixelRect area = intersect(options_.filter_rect.value_or(whole), whole);
    const bool has_mask = !options_.mask.empty();
    if (has_mask) {
        // The mask is sized to exactly width × height: a short mask is padded with 0 (unselected)
        // and a longer one is cut. This keeps the indexed reads in serve_mask within bounds.
        options_.mask.resize(size_t(image_.width) * size_t(image_.height), 0);
    }
    // Either a mask or a rectangle smaller than the image counts as a selection for filterCase.
    const bool selection = has_mask || area != whole;

    record_.hostContext = this;
    record_.maxSpace = options_.max_space;
    record_.imageMode = options_.image_mode != 0 ? options_.image_mode : default_mode(image_);
    record_.depth = image_.depth_bits();
    record_.planes = int16_t(image_.planes());
    record_.inLayerPlanes = int16_t(image_.colour_planes);
    if (image_.alpha) {
        record_.filterCase = selection ? kFilterCaseEditableTransparencyWithSelection
                                       : kFilterCaseEditableTransparencyNoSelection;
    } else {
        record_.filterCase =
            selection ? kFilterCaseFlatImageWithSelection : kFilterCaseFlatImageNoSelection;
    }
    record_.filterRect = {clamp16(area.top), clamp16(area.left), clamp16(area.bottom),
                          clamp16(area.right)};
    record_.floatCoord = {clamp16(area.top), clamp16(area.left)};
    record_.haveMask = has_mask;
    if (has_mask) {
        record_.maskData = options_.mask.data();
        record_.maskRowBytes = image_.width;
    }

    // Each optional service reaches the module only when the options enable it; a null pointer
    // tells the module the service is absent.
    record_.advanceState = options_.advance_state ? HostCallbacks::advance : nullptr;
    record_.progressProc = HostCallbacks::progress;
    record_.displayPixels = options_.display_pixels ? HostCallbacks::display_pixels : nullptr;
    record_.colorServices = options_.colour_picker ? HostCallbacks::color_services : nullptr;

    // dispose_handle fills two slots of the table, its own and the last one.
    handle_procs_ = {kHandleProcsVersion,    kHandleProcsCount,       HostCallbacks::new_handle,
                     HostCallbacks::dispose, HostCallbacks::get_size, HostCallbacks::set_size,
                     HostCallbacks::lock,    HostCallbacks::unlock,   HostCallbacks::recover_space,
                     HostCallbacks::dispose};
    record_.handleProcs = options_.handle_procs ? &handle_procs_ : nullptr;

    fill_descriptor_procs(read_procs_, write_procs_);
    descriptor_params_.readDescriptorProcs = &read_procs_;
    descriptor_params_.writeDescriptorProcs = &write_procs_;
    record_.descriptorParameters = options_.descriptors ? &descriptor_params_ : nullptr;

    record_.hostSig = options_.host_signature;
    record_.foreground = options_.foreground;
    record_.background = options_.background;
    record_.samplingSupport = options_.sampling_support;
    if (!options_.icc_profile.empty()) {
        record_.iccProfileData = options_.icc_profile.data();
        record_.iccProfileSize = int32_t(options_.icc_profile.size());
    }
    record_.command = options_.command;
    record_.hostFlags = options_.unattended ? kHostFlagUnattended : 0;

    // When bigDocumentData is present, request_rects reads the 32-bit rectangles instead of the
    // 16-bit ones.
    big_.PluginUsing32BitCoordinates = 1;
    big_.wholeSize32 = {image_.height, image_.width};
    big_.filterRect32 = {area.top, area.left, area.bottom, area.right};
    big_.floatCoord32 = {area.top, area.left};
    record_.bigDocumentData = options_.big_document ? &big_ : nullptr;
}

FilterHost::~FilterHost() = default;

// Linear search that returns null for any pointer not owned by handles_, so the callbacks reject
// stale or foreign handles.
HostHandleData* FilterHost::find_handle(HostHandle handle) {
    for (auto& owned : handles_) {
        if (owned.get() == handle) {
            return owned.get();
        }
    }
    return nullptr;
}

bool FilterHost::any_handle_locked() const {
    return std::any_of(handles_.begin(), handles_.end(),
                       [](const auto& owned) { return owned->locked; });
}

// handle_budget_ limits how many handles can be made: 0 refuses, a negative budget is unlimited,
// and a positive one counts down.
HostHandle FilterHost::new_handle(int32_t size) {
    if (size < 0 || handle_budget_ == 0) {
        return nullptr;
    }
    if (handle_budget_ > 0) {
        --handle_budget_;
    }
    auto data = std::make_unique<HostHandleData>();
    data->bytes.assign(size_t(std::max(size, 1)), 0);
    data->size = size;
    handles_.push_back(std::move(data));
    return handles_.back().get();
}

// Frees the handle; a handle the host does not own is ignored.
void FilterHost::dispose_handle(HostHandle handle) {
    std::erase_if(handles_, [&](const auto& owned) { return owned.get() == handle; });
}

// `result` starts at `preset`, and the module writes its code through the pointer. About gets its
// own record; every other selector gets record_ and the shared data_ slot.
int16_t FilterHost::call(PluginMainProc entry, int16_t selector, int16_t preset) {
    int16_t result = preset;
    if (selector == kSelectorAbout) {
        AboutRecord about{this, nullptr, nullptr, options_.unattended ? kHostFlagUnattended : 0};
        entry(selector, &about, &data_, &result);
    } else {
        entry(selector, &record_, &data_, &result);
    }
    return result;
}

// Output from start and from each continue is committed right after the call and before its code
// is checked. Whatever the module wrote is therefore kept even when it returns an error.
RunOutcome FilterHost::run(PluginMainProc entry, const RunOptions& options) {
    RunOutcome outcome;
    prepare_descriptor(options.play_info);
    auto failed = [&](int16_t code) {
        if (code != kResultOk) {
            outcome.result = code;
            return true;
        }
        return false;
    };
    // The parameters selector runs only when asked for. Any nonzero code from a step stops the
    // run, with outcome.result set.
    if (options.parameters && failed(outcome.parameters = call(entry, kSelectorParameters))) {
        return outcome;
    }
    if (failed(outcome.prepare = call(entry, kSelectorPrepare))) {
        return outcome;
    }
    outcome.start = call(entry, kSelectorStart);
    commit_output();
    if (failed(outcome.start)) {
        return outcome;
    }
    // The module asks for more data by leaving a rectangle set.
    PixelRect in, out, mask;
    // The rectangles the module left set after start decide whether any continue calls happen.
    request_rects(in, out, mask);
    // The loop ends when the module clears both in and out, or after max_continues calls. A mask
    // request alone does not keep it going.
    while ((!in.empty() || !out.empty()) && outcome.continues < options.max_continues) {
        if (failed(advance_state())) {
            return outcome;
        }
        const int16_t code = call(entry, kSelectorContinue);
        ++outcome.continues;
        commit_output();
        if (failed(code)) {
            return outcome;
        }
        request_rects(in, out, mask);
    }
    // Finish is called even when the continue cap ended the loop early. The descriptor is
    // harvested before finish's code is checked, so settings recorded at finish are kept even if
    // finish fails.
    outcome.finish = call(entry, kSelectorFinish);
    outcome.finished = true;
    harvest_descriptor();
    failed(outcome.finish);
    return outcome;
}

// Frees any handle left over from a previous run. When a recorded descriptor exists, it is encoded
// into a fresh handle in handles_ that the module can open with open_read.
void FilterHost::prepare_descriptor(int16_t play_info) {
    if (!options_.descriptors) {
        return;
    }
    descriptor_params_.version = 0;
    descriptor_params_.playInfo = play_info;
    descriptor_params_.recordInfo = 0;
    if (descriptor_params_.descriptor != nullptr) {
        dispose_handle(descriptor_params_.descriptor);
        descriptor_params_.descriptor = nullptr;
    }
    if (descriptors_.recorded) {
        const std::vector<unsigned char> bytes = encode_descriptor(*descriptors_.recorded);
        auto data = std::make_unique<HostHandleData>();
        // (At least one byte: an empty descriptor still has a handle to lock.)
        data->bytes = bytes.empty() ? std::vector<unsigned char>(1, 0) : bytes;
        data->size = int32_t(bytes.size());
        handles_.push_back(std::move(data));
        descriptor_params_.descriptor = handles_.back().get();
    }
}

// Decodes the handle present after finish into `recorded` and frees it. If the module disposed the
// handle, `recorded` is left as it was.
void FilterHost::harvest_descriptor() {
    HostHandle handle = descriptor_params_.descriptor;
    HostHandleData* data = find_handle(handle);
    if (data != nullptr) {
        descriptors_.recorded = decode_descriptor(data->bytes.data(), size_t(data->size));
        dispose_handle(handle);
    }
    descriptor_params_.descriptor = nullptr;
}

void FilterHost::request_rects(PixelRect& in, PixelRect& out, PixelRect& mask) const {
    if (record_.bigDocumentData != nullptr) {
        in = from32(big_.inRect32);
        out = from32(big_.outRect32);
        mask = from32(big_.maskRect32);
    } else {
        in = from16(record_.inRect);
        out = from16(record_.outRect);
        mask = from16(record_.maskRect);
    }
}

// Output from the previous request is written back before the new rectangles are read, so a copied
// out buffer is never overwritten unsaved. Input, output and mask are served in that order, and
// the first failure is returned.
int16_t FilterHost::advance_state() {
    ++advances_;
    commit_output();
    PixelRect in, out, mask;
    request_rects(in, out, mask);
    if (int16_t code = serve_input(in)) {
        return code;
    }
    if (int16_t code = serve_output(out)) {
        return code;
    }
    return serve_mask(mask);
}

namespace {

// Checks a plane range and the buffer size of a request; 0 when it can be served.
int16_t check_request(const PixelRect& rect, int32_t lo, int32_t hi, int32_t planes,
                      size_t sample_bytes) {
    // Planes must lie within 0 to planes - 1, with lo no greater than hi.
    if (lo < 0 || hi < lo || hi >= planes) {
        return kErrHostBadRequest;
    }
    // Sizes in 64 bits: a rectangle spanning most of the 32-bit range must not overflow.
    const int64_t width = int64_t(rect.right) - rect.left;
    const int64_t height = int64_t(rect.bottom) - rect.top;
    if (width > kMaxTileBytes || height > kMaxTileBytes) {
        return kErrMemoryFull;
    }
    // For example, 4096 × 4096 with 4 float planes needs 268,435,456 bytes, which is under the 1
    // GiB cap.
    const int64_t bytes = width * height * (hi - lo + 1) * int64_t(sample_bytes);
    return bytes > kMaxTileBytes ? kErrMemoryFull : kResultOk;
}

} // namespace

// Serving in place needs all planes, a rectangle inside the image, and a row stride that fits the
// record's 32-bit rowBytes.
bool FilterHost::serves_in_place(const PixelRect& rect, int32_t lo, int32_t hi) const {
    return lo == 0 && hi == image_.planes() - 1 && rect.left >= 0 && rect.top >= 0 &&
           rect.right <= image_.width && rect.bottom <= image_.height &&
           image_.row_bytes() <= size_t(INT32_MAX);
}

// The pointer served here stays valid until the next advance, which clears it and serves again.
int16_t FilterHost::serve_input(const PixelRect& rect) {
    record_.inData = nullptr;
    record_.inRowBytes = 0;
    if (rect.empty()) {
        return kResultOk;
    }
    if (image_.width <= 0 || image_.height <= 0) {
        return kErrHostBadRequest;
    }
    const int32_t lo = record_.inLoPlane, hi = record_.inHiPlane;
    const size_t sb = image_.sample_bytes();
    if (int16_t code = check_request(rect, lo, hi, image_.planes(), sb)) {
        return code;
    }
    // inputRate is 16.16 fixed point, and only whole rates are served: 131072 means every second
    // pixel (n = 2). Rates above 1 also need sampling support.
    const Fixed16 rate = record_.inputRate;
    if (rate < 65536 || rate % 65536 != 0 ||
        (rate != 65536 && record_.samplingSupport == kSamplingNone)) {
        return kErrHostBadRequest;
    }
    const int64_t n = rate / 65536;
    const auto inside = [&](int64_t v, int32_t size) {
        return v >= 0 && v < size;
    };
    // With padding refused, every sampled edge coordinate must fall inside the image. Otherwise,
    // rows and columns outside the image repeat the edge pixels.
    if (record_.inputPadding == kPaddingRefuse &&
        !(inside(int64_t(rect.left) * n, image_.width) &&
          inside(int64_t(rect.right - 1) * n, image_.width) &&
          inside(int64_t(rect.top) * n, image_.height) &&
          inside(int64_t(rect.bottom - 1) * n, image_.height))) {
        return kErrHostBadRequest;
    }
    if (n == 1 && serves_in_place(rect, lo, hi)) {
        record_.inData = image_.pixel(rect.left, rect.top);
        record_.inRowBytes = int32_t(image_.row_bytes());
        return kResultOk;
    }
    // span covers planes lo to hi of one pixel; for example, planes 0 to 2 of a u16 image are 6
    // bytes.
    const size_t span = size_t(hi - lo + 1) * sb;
    const size_t row_bytes = size_t(rect.width()) * span;
    // (Every byte is copied below: the buffer is only resized, not cleared first.)
    in_buffer_.resize(row_bytes * size_t(rect.height()));
    for (int32_t y = 0; y < rect.height(); ++y) {
        // The row index is sampled by n and clamped, so rows beyond the image repeat the edge row.
        const int64_t sy = std::clamp<int64_t>((int64_t(rect.top) + y) * n, 0, image_.height - 1);
        copy_row(in_buffer_.data() + size_t(y) * row_bytes, int32_t(sy), rect.left, rect.right, n,
                 lo, hi);
    }
    record_.inData = in_buffer_.data();
    record_.inRowBytes = int32_t(row_bytes);
    return kResultOk;
}

// Output served in place writes straight into the image and leaves nothing pending. A copied
// buffer is remembered with its rectangle and planes for commit_output.
int16_t FilterHost::serve_output(const PixelRect& rect) {
    record_.outData = nullptr;
    record_.outRowBytes = 0;
    out_pending_ = false;
    if (rect.empty()) {
        return kResultOk;
    }
    if (image_.width <= 0 || image_.height <= 0) {
        return kErrHostBadRequest;
    }
    const int32_t lo = record_.outLoPlane, hi = record_.outHiPlane;
    const size_t sb = image_.sample_bytes();
    if (int16_t code = check_request(rect, lo, hi, image_.planes(), sb)) {
        return code;
    }
    if (serves_in_place(rect, lo, hi)) {
        record_.outData = image_.pixel(rect.left, rect.top);
        record_.outRowBytes = int32_t(image_.row_bytes());
        return kResultOk;
    }
    const size_t span = size_t(hi - lo + 1) * sb;
    const size_t row_bytes = size_t(rect.width()) * span;
    out_buffer_.resize(row_bytes * size_t(rect.height()));
    // The output starts as a copy of the image, so that pixels the module leaves alone keep
    // their values when the buffer is written back.
    for (int32_t y = 0; y < rect.height(); ++y) {
        const int32_t sy = std::clamp(rect.top + y, 0, image_.height - 1);
        copy_row(out_buffer_.data() + size_t(y) * row_bytes, sy, rect.left, rect.right, 1, lo, hi);
    }
    record_.outData = out_buffer_.data();
    record_.outRowBytes = int32_t(row_bytes);
    served_out_ = rect;
    served_out_lo_ = lo;
    served_out_hi_ = hi;
    out_pending_ = true;
    return kResultOk;
}

// Without a mask, maskData keeps what the constructor set. An empty request points back at the
// whole stored mask with the image's width as its stride.
int16_t FilterHost::serve_mask(const PixelRect& rect) {
    if (!record_.haveMask) {
        return kResultOk;
    }
    if (rect.empty()) {
        record_.maskData = options_.mask.data();
        record_.maskRowBytes = image_.width;
        return kResultOk;
    }
    if (int16_t code = check_request(rect, 0, 0, 1, 1)) {
        return code;
    }
    const Fixed16 rate = record_.maskRate;
    // maskRate must be a whole 16.16 number; sampling support is not checked for masks.
    if (rate < 65536 || rate % 65536 != 0) {
        return kErrHostBadRequest;
    }
    const int64_t n = rate / 65536;
    const size_t row_bytes = size_t(rect.width());
    // The buffer is zero-filled first, because cells outside the image are never written below.
    mask_buffer_.assign(row_bytes * size_t(rect.height()), 0);
    for (int32_t y = 0; y < rect.height(); ++y) {
        const int64_t sy = (int64_t(rect.top) + y) * n;
        for (int32_t x = 0; x < rect.width(); ++x) {
            const int64_t sx = (int64_t(rect.left) + x) * n;
            // Outside the image nothing is selected.
            if (sx >= 0 && sy >= 0 && sx < image_.width && sy < image_.height) {
                mask_buffer_[size_t(y) * row_bytes + size_t(x)] =
                    options_.mask[size_t(sy) * size_t(image_.width) + size_t(sx)];
            }
        }
    }
    record_.maskData = mask_buffer_.data();
    record_.maskRowBytes = int32_t(row_bytes);
    return kResultOk;
}

// Writes back only the part of the served rectangle that lies inside the image. With all planes
// served, each row is one memcpy; otherwise each pixel's planes lo to hi are copied at their
// offset, and the other planes stay untouched. For example, plane 3 alone of a 4-plane u8 image
// copies one byte per pixel at offset 3.
void FilterHost::commit_output() {
    if (!out_pending_) {
        return;
    }
    out_pending_ = false;
    const size_t sb = image_.sample_bytes();
    const size_t span = size_t(served_out_hi_ - served_out_lo_ + 1) * sb;
    const size_t row_bytes = size_t(served_out_.width()) * span;
    const PixelRect inside = intersect(served_out_, {0, 0, image_.height, image_.width});
    const bool whole_pixels = served_out_lo_ == 0 && served_out_hi_ == image_.planes() - 1;
    for (int32_t y = inside.top; y < inside.bottom; ++y) {
        const unsigned char* from = out_buffer_.data() + size_t(y - served_out_.top) * row_bytes +
                                    size_t(inside.left - served_out_.left) * span;
        unsigned char* to = image_.pixel(inside.left, y) + size_t(served_out_lo_) * sb;
        if (whole_pixels) {
            std::memcpy(to, from, size_t(inside.width()) * span);
            continue;
        }
        for (int32_t x = 0; x < inside.width(); ++x) {
            std::memcpy(to + size_t(x) * image_.pixel_bytes(), from + size_t(x) * span, span);
        }
    }
}

// Fills one row of span-byte pixels for columns left to right - 1, reading source column x × n
// clamped into the image. The fast path, at full rate with whole pixels, repeats the first pixel
// for columns left of the image and copies the inside part with one memcpy. For example, left -2
// and right 3 on a width of 10 gives pixel 0 twice, then pixels 0, 1 and 2.
void FilterHost::copy_row(unsigned char* to, int32_t sy, int32_t left, int32_t right, int64_t n,
                          int32_t lo, int32_t hi) const {
    const size_t sb = image_.sample_bytes();
    const size_t span = size_t(hi - lo + 1) * sb;
    const size_t pixel = image_.pixel_bytes();
    const unsigned char* row = image_.pixel(0, sy) + size_t(lo) * sb;
    // Whole pixels at full rate lie next to each other: the part inside the image is one copy.
    int64_t x = left;
    if (n == 1 && span == pixel) {
        const int64_t from = std::clamp<int64_t>(left, 0, image_.width);
        const int64_t to_x = std::clamp<int64_t>(right, 0, image_.width);
        for (; x < from && x < right; ++x, to += span) {
            std::memcpy(to, row, span); // left of the image: its first pixel repeats
        }
        if (to_x > x) {
            std::memcpy(to, row + size_t(x) * pixel, size_t(to_x - x) * span);
            to += size_t(to_x - x) * span;
            x = to_x;
        }
    }
    for (; x < right; ++x, to += span) {
        // Also handles columns past the right edge. With n = 2 on a width of 10, x = 4 reads
        // column 8, and x = 5 reads column 10, clamped to 9.
        const int64_t sx = std::clamp<int64_t>(x * n, 0, image_.width - 1);
        std::memcpy(to, row + size_t(sx) * pixel, span);
    }
}

} // namespace lumenfold::host
