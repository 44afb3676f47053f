/*
 * Carries out the requests that a host places in the filter record, and that the dialog places
 * there the same way: the layered PSD export, the presets and memory-dots pages, and storing,
 * clearing, recalling and listing dots. run_host_command checks the request's path and folder,
 * dispatches on its kind and writes the result into the command's status. The export hands
 * run_psd_export a renderer that draws each layer from a copy of the settings, where keep_only
 * switches off all but one element, and folds every render's progress into one percentage. The
 * dots page makes each thumbnail by recalling the dot into the live settings between parking them
 * in the scratch dot and recalling them again.
 */
#include "plugin/host_commands.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "export/jpeg_codec.h"
#include "export/page_writer.h"
#include "export/psd_writer.h"
#include "plugin/host_services.h"
#include "plugin/render_flow.h"
#include "plugin/session_steps.h"
#include "render/pyramid_image.h"
#include "settings/undo_dots.h"

namespace lumenfold {

namespace {

// ---- The layered document ------------------------------------------------------------------

// The element layers above "layer 1": each element alone, the others switched off through
// their settings (their colours made black, the bow's brightness 0, the disc made an eclipse
// for the bow, whose light follows the sun's colour).
enum class Element { disc, halo, bow, flares, spikes };
// The two tables run in the same order: layer k, counting from 1, takes element kElements[k - 1]
// and name kElementNames[k - 1].
constexpr Element kElements[] = {Element::disc, Element::halo, Element::bow, Element::flares,
                                 Element::spikes};
constexpr const char* kElementNames[] = {"disc", "halo", "bow", "flares", "spikes"};

void black(uint16_t& red, uint16_t& green, uint16_t& blue) {
    red = green = blue = 0;
}

// For flares, the halo, spike and sun colours go black and the bow's brightness goes to 0, while
// the flare colour stays. For the bow, the sun colour stays and the sun becomes an eclipse. For
// the disc, only the sun colour stays.
void keep_only(ParameterRecord& p, Element element) {
    if (element != Element::halo) {
        black(p.halo_red, p.halo_green, p.halo_blue);
    }
    if (element != Element::flares) {
        black(p.flare_red, p.flare_green, p.flare_blue);
    }
    if (element != Element::spikes) {
        black(p.spike_red, p.spike_green, p.spike_blue);
    }
    if (element != Element::bow) {
        p.bow_brightness = 0;
    }
    if (element == Element::bow) {
        p.sun_type = int32_t(SunType::eclipse);
    } else if (element != Element::disc) {
        black(p.sun_red, p.sun_green, p.sun_blue);
    }
}

struct PsdRender {
    PluginState* state;
    ParameterRecord settings; // the run's settings; every layer renders from a copy
    // Five element layers give six layers and seven renders; an export of layer 1 alone gives one
    // render.
    int32_t renders;     // every layer, and the first again for the merged image when others follow
    int32_t current = 0; // renders finished
    CommandRequest* command;
};

// Maps one render's progress into the whole export's. With 7 renders, 2 finished and row 49 of 100
// done, shown is 50 and the percent is (200 + 50) / 7 = 35.
void psd_progress(void* context, int32_t done, int32_t total) {
    auto& job = *static_cast<PsdRender*>(context);
    // A zero total would divide by zero below, and without a callback there is nothing to report.
    if (job.command->progress == nullptr || total <= 0) {
        return;
    }
    const int64_t shown = std::min<int64_t>(int64_t(done) + 1, total);
    const int64_t percent = (int64_t(job.current) * 100 + shown * 100 / total) / job.renders;
    job.command->progress(job.command->progress_context, int32_t(percent));
}

// Layer 0 renders the full settings; layer k keeps only its own element. current counts every
// render, failed or not, and the result is 0 for success or the render's own code otherwise.
int32_t render_layer(void* context, int32_t layer, PyramidImage& picture) {
    auto& job = *static_cast<PsdRender*>(context);
    ParameterRecord params = job.settings;
    if (layer > 0) {
        keep_only(params, kElements[layer - 1]);
    }
    // The render is laid over what the picture holds: each layer starts from nothing.
    if (job.current > 0) {
        picture.clear();
    }
    const int16_t code = render_offscreen(*job.state->record, params, picture,
                                          job.state->context->thread_count, psd_progress, &job);
    ++job.current;
    // The pool reports now and then; the end of each render is reported here.
    if (code == kResultOk && job.command->progress != nullptr) {
        // With 7 renders, the third finished render reports 3 × 100 / 7 = 42.
        job.command->progress(job.command->progress_context, job.current * 100 / job.renders);
    }
    return code == kResultOk ? 0 : code;
}

// 16-bit images give 2 bytes per channel and float images 4; every other kind, including one with
// no known depth, gives 1.
int32_t bytes_per_channel(const FilterRecord& record) {
    switch (image_kind(record).depth) {
    case PixelDepth::depth16:
        return 2;
    case PixelDepth::float32:
        return 4;
    default:
        return 1;
    }
}

// A copy of the host's colour profile bytes. It is empty when the host gave no profile or a size
// of zero or less, and callers pass an empty profile on as a null pointer.
std::vector<uint8_t> host_profile(const FilterRecord& record) {
    if (record.iccProfileData == nullptr || record.iccProfileSize <= 0) {
        return {};
    }
    const auto* at = static_cast<const uint8_t*>(record.iccProfileData);
    return std::vector<uint8_t>(at, at + record.iccProfileSize);
}

int32_t export_psd(PluginState& state, CommandRequest& command) {
    const FilterRecord& record = *state.record;
    const ParameterRecord& params = *state.params;
    const PixelRect area = filter_rect(record);
    const std::vector<uint8_t> icc = host_profile(record);

    // The document takes the filter area's size and the image's channel depth, and its keywords
    // record the settings the sun was drawn with.
    PsdExport job;
    job.path = command.path;
    job.options.width = area.width();
    job.options.height = area.height();
    job.options.bytes_per_channel = bytes_per_channel(record);
    job.keywords.float32 = job.options.bytes_per_channel == 4;
    job.keywords.sun_type = params.sun_type;
    job.keywords.vortices = params.vortices != 0;
    job.keywords.monopoles = params.monopoles != 0;
    job.keywords.glue = params.glue;
    job.icc = icc.empty() ? nullptr : &icc;
    // The default layer is always first; the element layers are added only when the command asks
    // for them.
    job.layers.push_back(LayerInfo{});
    if ((command.flags & kCommandFlagElements) != 0) {
        // Hidden and laid on with "screen", so the document shows the sun as it is; shown
        // (and "layer 1" hidden) they rebuild it, each element to be re-balanced on its own.
        for (const char* name : kElementNames) {
            LayerInfo layer;
            layer.name = name;
            layer.hidden = true;
            // Five characters copy the four-letter key together with its closing zero.
            std::copy_n("scrn", 5, layer.blend_key);
            job.layers.push_back(layer);
        }
    }
    const int32_t layers = int32_t(job.layers.size());
    // A lone layer needs one render; with element layers the count is one more than the number of
    // layers.
    PsdRender render{&state, params, layers > 1 ? layers + 1 : 1, 0, &command};
    job.renderer = {render_layer, &render};

    // Each export result becomes a command status; anything not listed here is a plain failure.
    switch (run_psd_export(job)) {
    case kPsdWriteOk:
        return kCommandDone;
    case kPsdNoPicture:
        return kCommandNoMemory;
    case kPsdTooLarge:
        return kCommandTooLarge;
    case kPsdCannotOpen:
    case kPsdNotWritten:
        return kCommandCannotWrite;
    default:
        return kCommandFailed;
    }
}

// ---- Pages ----------------------------------------------------------------------------------

int32_t page_status(int32_t result) {
    switch (result) {
    case kPageWritten:
        return kCommandDone;
    case kPageNoFolder:
        return kCommandNoFolder;
    default:
        return kCommandCannotWrite;
    }
}

struct DotRender {
    PluginState* state;
    std::string folder;
    const std::vector<uint8_t>* icc;
};

// A dot's thumbnail: the settings parked in the scratch dot, the dot recalled and rendered,
// the parked settings recalled again. Should the scratch dot fail, a copy of the settings
// restores them all the same.
bool render_dot(void* context, int32_t dot, int32_t width, int32_t height,
                std::vector<uint8_t>& jpeg) {
    auto& job = *static_cast<DotRender*>(context);
    PluginState& state = *job.state;
    ParameterRecord& params = *state.params;
    MemoryDots& dots = state.context->dots;

    // The picture's sample format follows the image's depth: rgba16 for 16-bit, float for 32-bit
    // float, and 8-bit otherwise.
    PictureFormat format = PictureFormat::rgba8;
    switch (image_kind(*state.record).depth) {
    case PixelDepth::depth16:
        format = PictureFormat::rgba16;
        break;
    case PixelDepth::float32:
        format = PictureFormat::rgba_float;
        break;
    default:
        break;
    }
    std::unique_ptr<PyramidImage> picture = PyramidImage::create(width, height, format, true);
    if (!picture) {
        return false;
    }
    // Both the settings and the current dot are kept aside, since the recalls below change both.
    const ParameterRecord parked = params;
    const int32_t last_dot = dots.last_dot;
    // Its result is not checked, because the parked copy covers a failed store at the end.
    store_dot(dots, kScratchDot, params, job.folder, nullptr);
    bool made = false;
    if (recall_dot(dots, dot, params, job.folder, nullptr)) {
        // The render works on a copy, so the recalled settings in the live record stay exactly as
        // the dot held them.
        ParameterRecord settings = params;
        if (render_thumbnail(*state.record, settings, *picture, state.context->thread_count) ==
            kResultOk) {
            const PyramidLevelSource level{picture.get(), 0};
            const PictureSource source = picture_source(level);
            JpegOptions options;
            // Thumbnails are JPEG at quality 80 and carry the host's profile when there is one.
            options.quality = 80;
            options.icc = job.icc;
            made = write_jpeg(&source, jpeg, options) == kJpegWritten;
        }
    }
    if (!recall_dot(dots, kScratchDot, params, job.folder, nullptr)) {
        params = parked;
    }
    // Recalling for a thumbnail does not make the dot the current one.
    show_dots(dots);
    dots.last_dot = last_dot;
    return made;
}

// Needs the private folder up front and reports kCommandNoFolder without it. The occupied flags
// are copied from the context, and the page writer calls render_dot for each thumbnail.
int32_t dots_page(PluginState& state, const CommandRequest& command) {
    const std::string folder = private_folder();
    if (folder.empty()) {
        return kCommandNoFolder;
    }
    const std::vector<uint8_t> icc = host_profile(*state.record);
    DotRender render{&state, folder, icc.empty() ? nullptr : &icc};
    DotThumbnails thumbnails;
    thumbnails.render = render_dot;
    thumbnails.context = &render;
    for (int32_t i = 0; i < kMemoryDots; ++i) {
        thumbnails.occupied[i] = state.context->dots.occupied[i] != 0;
    }
    const PixelRect area = filter_rect(*state.record);
    thumbnails.image_width = area.width();
    thumbnails.image_height = area.height();
    PageOptions options;
    options.icc = render.icc;
    options.open_when_done = (command.flags & kCommandFlagOpenPage) != 0;
    return page_status(write_dots_page(command.path, thumbnails, options));
}

// The folder comes from the command itself, and run_host_command has already checked that it is
// present.
int32_t presets_page(PluginState& state, const CommandRequest& command) {
    const std::vector<uint8_t> icc = host_profile(*state.record);
    PageOptions options;
    options.icc = icc.empty() ? nullptr : &icc;
    options.open_when_done = (command.flags & kCommandFlagOpenPage) != 0;
    return page_status(write_presets_page(command.folder, command.path, options));
}

// ---- Memory dots ----------------------------------------------------------------------------

int32_t dot_command(PluginState& state, CommandRequest& command) {
    MemoryDots& dots = state.context->dots;
    if (command.kind == kCommandListDots) {
        for (int32_t i = 0; i < kMemoryDots; ++i) {
            command.occupied[i] = dots.occupied[i] != 0 ? 1 : 0;
        }
        return kCommandDone;
    }
    if (command.dot < 0 || command.dot >= kMemoryDots) {
        return kCommandBadRequest;
    }
    const std::string folder = private_folder();
    if (folder.empty()) {
        return kCommandNoFolder;
    }
    switch (command.kind) {
    case kCommandStoreDot: {
        // The settings are stored with their picture when one could be made, and without it
        // otherwise.
        const SettingsPicture picture = dot_picture(state);
        return store_dot(dots, command.dot, *state.params, folder,
                         picture.kind == kPictureJpeg ? &picture : nullptr) == kFileOk
                   ? kCommandDone
                   : kCommandCannotWrite;
    }
    case kCommandClearDot:
        // Clearing changes only the dots in memory.
        clear_dot(dots, command.dot);
        return kCommandDone;
    default:
        // Reached by a recall. An empty dot is reported before any file is read, and a recall that
        // fails reports the same status.
        if (!dots.occupied[command.dot]) {
            return kCommandEmptyDot;
        }
        return recall_dot(dots, command.dot, *state.params, folder, nullptr) ? kCommandDone
                                                                             : kCommandEmptyDot;
    }
}

} // namespace

SettingsPicture dot_picture(PluginState& state) {
    SettingsPicture stored;
    const PixelRect area = filter_rect(*state.record);
    // Keeps the area's proportions with the longer side scaled to kMaxPictureSide: a 3000 × 2000
    // area gives width kMaxPictureSide and height 2000 × kMaxPictureSide / 3000, truncated. The
    // max with 1 keeps a 1 × 5000 strip at least one pixel wide, and an empty area counts as 1 ×
    // 1.
    const int64_t w = std::max(area.width(), 1), h = std::max(area.height(), 1);
    const int64_t longer = std::max(w, h);
    const int32_t width = int32_t(std::max<int64_t>(w * kMaxPictureSide / longer, 1));
    const int32_t height = int32_t(std::max<int64_t>(h * kMaxPictureSide / longer, 1));
    auto picture = PyramidImage::create(width, height, PictureFormat::rgba8, true);
    // A copy is rendered, so making the picture never changes the live settings.
    ParameterRecord settings = *state.params;
    if (!picture || render_thumbnail(*state.record, settings, *picture,
                                     state.context->thread_count) != kResultOk) {
        return stored;
    }
    const PyramidLevelSource level{picture.get(), 0};
    const PictureSource source = picture_source(level);
    // The size is recorded only with a written JPEG; otherwise the result stays kind none.
    if (write_jpeg(&source, stored.jpeg, JpegOptions{}) == kJpegWritten) {
        stored.kind = kPictureJpeg;
        stored.width = width;
        stored.height = height;
    }
    return stored;
}

bool command_requested(const PluginState& state) {
    // False for a missing record, a missing command or the kind none.
    return state.record != nullptr && state.record->command != nullptr &&
           state.record->command->kind != kCommandNone;
}

void run_host_command(PluginState& state) {
    // Expects command_requested to have been true, since the command pointer is used without a
    // check. Every path, including an unknown kind, sets the status.
    CommandRequest& command = *state.record->command;
    const bool needs_path = command.kind == kCommandPsdExport ||
                            command.kind == kCommandPresetsPage || command.kind == kCommandDotsPage;
    // The export and both pages need a non-empty path, and the presets page also needs a folder;
    // anything short of that is refused before any work starts.
    if ((needs_path && (command.path == nullptr || command.path[0] == '\0')) ||
        (command.kind == kCommandPresetsPage && command.folder == nullptr)) {
        command.status = kCommandBadRequest;
        return;
    }
    switch (command.kind) {
    case kCommandPsdExport:
        command.status = export_psd(state, command);
        return;
    case kCommandPresetsPage:
        command.status = presets_page(state, command);
        return;
    case kCommandDotsPage:
        command.status = dots_page(state, command);
        return;
    case kCommandStoreDot:
    case kCommandClearDot:
    case kCommandRecallDot:
    case kCommandListDots:
        command.status = dot_command(state, command);
        return;
    default:
        command.status = kCommandBadRequest;
        return;
    }
}

} // namespace lumenfold
