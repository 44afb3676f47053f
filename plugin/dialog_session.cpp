// The main dialog's services over a filter run: the settings in the host's parameter block, the
// preview through the host's reduced tiles and its display callback, undo and memory dots in
// the working context, and the exports.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "export/page_writer.h"
#include "export/psd_writer.h"
#include "plugin/host_commands.h"
#include "plugin/host_services.h"
#include "plugin/render_flow.h"
#include "plugin/session_steps.h"
#include "render/pyramid_image.h"
#include "settings/random_settings.h"
#include "settings/settings_file.h"
#include "settings/undo_dots.h"
#include "ui/dialog_services.h"

namespace lumenfold {

namespace {

// Serves the dialog from the run's PluginState, which it only references. Settings, preview, undo
// and dots go through the host record and the working context. The session itself holds the
// private folder, its random source, the dialog-only dot marks, a stop flag that stays set once
// raised, and the two pixel buffers that returned PreviewPixels point into.
class DialogSession final : public ui::DialogServices {
public:
    // The private folder is looked up once here; if it is empty, storing, recalling and reading
    // dot pictures fail for the whole session. The random source is built from the context's
    // random_state.
    explicit DialogSession(PluginState& state)
        : state_(state), folder_(private_folder()), random_{state.context->random_state} {
        // Every dot starts marked. The marks live only in the session, so each dialog begins with
        // all of them set again.
        for (bool& m : marks_) {
            m = true;
        }
    }

    ParameterRecord& params() override { return *state_.params; }
    int32_t image_width() const override { return filter_rect(*state_.record).width(); }
    int32_t image_height() const override { return filter_rect(*state_.record).height(); }
    bool float_image() const override { return is_float_image(*state_.record); }
    bool can_zoom() const override { return host_can_preview(*state_.record); }
    // Becomes true only after a preview render has returned the user-cancel code, and nothing in
    // this class clears it again.
    bool stop_requested() override { return stopped_; }

    // The pixels go into preview_ and out points into it, so the caller's view stays good until
    // the next preview render replaces them.
    bool render_preview(int32_t level, int32_t pane_width, int32_t pane_height,
                        ui::PreviewPixels& out) override {
        ParameterRecord& p = *state_.params;
        const int16_t code =
            lumenfold::render_preview(*state_.record, p, level, pane_width, pane_height,
                                      state_.context->thread_count, preview_);
        // A cancel is remembered for stop_requested; any other failure only loses this one
        // preview.
        if (code == kErrUserCanceled) {
            stopped_ = true;
        }
        if (code != kResultOk) {
            return false;
        }
        // Rows are packed RGB at three bytes per pixel, so a 200-pixel-wide preview has a 600-byte
        // row stride.
        out = {preview_.rgb.data(), preview_.width, preview_.height, preview_.width * 3};
        return true;
    }

    // The undo history is kept in the working context rather than in the session, next to the
    // settings record it saves and restores.
    void push_undo(int kind) override {
        lumenfold::push_undo(state_.context->undo, *state_.params, kind, folder_, nullptr);
    }
    void undo() override {
        lumenfold::undo(state_.context->undo, *state_.params, folder_, nullptr);
    }
    void randomise() override { lumenfold::randomise(random_, *state_.params); }
    uint32_t random_number() override { return uint32_t(random_.next()); }
    // Defaults are built on a copy of the current record, so init_record starts from the run's own
    // fields. The snapshot round trip then carries only the setting fields across to the live
    // record.
    void reset_settings() override {
        ParameterRecord& p = *state_.params;
        const float cx = p.x_center, cy = p.y_center;
        ParameterRecord fresh = p;
        init_record(fresh);
        // The defaults of every setting; the run's own state (render target, pan, folders)
        // stays.
        SettingsSnapshot snapshot;
        save_snapshot(fresh, snapshot);
        restore_snapshot(snapshot, p);
        // The centre is put back after the restore, whatever the snapshot held for it, so a reset
        // leaves the sun where it was placed.
        p.x_center = cx;
        p.y_center = cy;
    }

    bool dot_occupied(int32_t dot) const override {
        // Any index outside 0 to kMemoryDots - 1 reads as empty rather than indexing past the
        // array.
        return dot >= 0 && dot < kMemoryDots && state_.context->dots.occupied[dot] != 0;
    }
    int32_t current_dot() const override { return state_.context->dots.last_dot; }
    bool dot_marked(int32_t dot) const override {
        return dot >= 0 && dot < kMemoryDots && marks_[dot];
    }
    void set_dot_mark(int32_t dot, bool marked) override {
        if (dot >= 0 && dot < kMemoryDots) {
            marks_[dot] = marked;
        }
    }
    bool store_dot(int32_t dot) override {
        // The dot keeps a small picture of its sun for the dot preview.
        const SettingsPicture picture = lumenfold::dot_picture(state_);
        // A dot is stored only when the folder is known and the store reports kFileOk. If no JPEG
        // picture could be made, the settings are stored without one.
        const bool stored =
            !folder_.empty() &&
            lumenfold::store_dot(state_.context->dots, dot, *state_.params, folder_,
                                 picture.kind == kPictureJpeg ? &picture : nullptr) == kFileOk;
        // The dot map is written only after a successful store, so the file on disk follows the
        // dots in memory.
        if (stored) {
            save_dot_map(state_.context->dots, folder_);
        }
        return stored;
    }
    bool recall_dot(int32_t dot) override {
        return !folder_.empty() &&
               lumenfold::recall_dot(state_.context->dots, dot, *state_.params, folder_, nullptr);
    }
    void clear_dot(int32_t dot) override {
        // The dot is cleared in memory even without a folder; only writing the map file needs one.
        lumenfold::clear_dot(state_.context->dots, dot);
        if (!folder_.empty()) {
            save_dot_map(state_.context->dots, folder_);
        }
    }
    bool dot_picture(int32_t dot, SettingsPicture& picture) override {
        if (folder_.empty() || !dot_occupied(dot)) {
            return false;
        }
        // The dot's file is read into a throwaway copy of the settings, so only the picture is
        // taken and the live record is untouched.
        ParameterRecord unused = *state_.params;
        // Succeeds only when the file reads and holds a JPEG; a dot stored without a picture
        // yields false.
        return read_settings_file(dot_file(folder_, dot), unused, false, &picture) == kFileOk &&
               picture.kind == kPictureJpeg;
    }
    void plain_dots() override { show_dots(state_.context->dots); }

    bool host_colour(const char* prompt, uint16_t* rgb) override {
        FilterRecord& record = *state_.record;
        // Without the host's colour service the colour stays unchanged and the caller learns that
        // it got no answer.
        if (record.colorServices == nullptr) {
            return false;
        }
        // The prompt travels as the host expects it: at most 255 characters.
        std::string text(prompt);
        text.resize(std::min<size_t>(text.size(), 255));
        // rgb holds three 16-bit components. They are read as the picker's starting colour and
        // written back with the answer.
        ColorPickRequest request{text.c_str(), {rgb[0], rgb[1], rgb[2]}};
        record.colorServices(record.hostContext, &request);
        // The host's answer is taken as it is, whatever its outcome.
        rgb[0] = uint16_t((request.color.red >> 8) << 8);
        rgb[1] = uint16_t((request.color.green >> 8) << 8);
        rgb[2] = uint16_t((request.color.blue >> 8) << 8);
        return true;
    }

    bool sample_sun(int32_t width, int32_t height, ui::PreviewPixels& out) override {
        // A copy holding the defaults, with glue set to 1, is drawn, so the live settings never
        // change for the sample.
        ParameterRecord scratch = *state_.params;
        init_record(scratch);
        scratch.glue = 1;
        return thumbnail(scratch, width, height, out);
    }

    bool preset_thumbnail(const std::string& path, int32_t width, int32_t height,
                          ui::PreviewPixels& out) override {
        // The preset is read over defaults, not over the live settings; a file that fails to read
        // gives no thumbnail.
        ParameterRecord scratch = *state_.params;
        init_record(scratch);
        if (read_settings_file(path, scratch, true, nullptr) != kFileOk) {
            return false;
        }
        return thumbnail(scratch, width, height, out);
    }

    // The sun of `scratch` laid out for a width × height picture, as RGB rows.
    bool thumbnail(ParameterRecord& scratch, int32_t width, int32_t height,
                   ui::PreviewPixels& out) {
        // A zero or negative side is refused before any picture is allocated.
        if (width < 1 || height < 1) {
            return false;
        }
        auto picture = PyramidImage::create(width, height, PictureFormat::rgba8, true);
        if (!picture || render_thumbnail(*state_.record, scratch, *picture,
                                         state_.context->thread_count) != kResultOk) {
            return false;
        }
        // Every thumbnail reuses thumbnail_, so the pixels handed out by one call are overwritten
        // by the next; a 64 × 48 thumbnail takes 9216 bytes.
        thumbnail_.assign(size_t(width) * size_t(height) * 3, 0);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // Each RGBA pixel of the rendered picture gives its first three bytes, and alpha
                // is dropped.
                const uint8_t* p = picture->pixel(0, x, y);
                uint8_t* q = thumbnail_.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
            }
        }
        out = {thumbnail_.data(), width, height, width * 3};
        return true;
    }

    bool load_settings(const std::string& path) override {
        // The file is read into a copy, and the live settings are replaced only on success, so a
        // failed load leaves them whole.
        ParameterRecord loaded = *state_.params;
        if (read_settings_file(path, loaded, true, nullptr) != kFileOk) {
            return false;
        }
        *state_.params = loaded;
        return true;
    }
    bool save_settings(const std::string& path) override {
        // A preset keeps a small picture of its sun, for the preset browser and pages.
        const SettingsPicture picture = lumenfold::dot_picture(state_);
        // The picture goes with the preset only when the JPEG was made; otherwise the settings are
        // written alone.
        return write_settings_file(path, *state_.params,
                                   picture.kind == kPictureJpeg ? &picture : nullptr) == kFileOk;
    }
    bool export_psd(const std::string& path, const std::function<void(int)>& percent) override {
        // Value-initialised, so without a percent callback progress stays null and the export
        // reports nothing.
        CommandRequest command{};
        command.kind = kCommandPsdExport;
        command.path = path.c_str();
        if (percent) {
            // A capture-free lambda converts to the plain callback. It casts the context back to
            // the std::function and forwards each value.
            command.progress = [](void* context, int32_t value) {
                (*static_cast<const std::function<void(int)>*>(context))(value);
            };
            // The pointer to percent stays good because run_command finishes the whole export
            // before this method returns.
            command.progress_context = const_cast<std::function<void(int)>*>(&percent);
        }
        return run_command(command);
    }
    bool write_presets_page(const std::string& folder, const std::string& page) override {
        CommandRequest command{};
        command.kind = kCommandPresetsPage;
        command.flags = kCommandFlagOpenPage;
        command.path = page.c_str();
        command.folder = folder.c_str();
        return run_command(command);
    }
    // No folder is passed, because the dots page finds the private folder itself.
    bool write_dots_page(const std::string& page) override {
        CommandRequest command{};
        command.kind = kCommandDotsPage;
        command.flags = kCommandFlagOpenPage;
        command.path = page.c_str();
        return run_command(command);
    }

private:
    // The exports are the commands a host may ask for; the dialog asks for them the same way.
    bool run_command(CommandRequest& command) {
        // The dialog's request is swapped into the record for the length of the call, and the
        // host's own command pointer is put back afterwards.
        FilterRecord& record = *state_.record;
        CommandRequest* saved = record.command;
        record.command = &command;
        // Whatever the command does to the parameter record, such as recalling dots for
        // thumbnails, is undone, so the dialog's settings come back unchanged.
        ParameterRecord kept = *state_.params;
        run_host_command(state_);
        *state_.params = kept;
        record.command = saved;
        // Only kCommandDone counts as success; every other status becomes false.
        return command.status == kCommandDone;
    }

    PluginState& state_;
    std::string folder_;
    RandomSource random_;
    bool marks_[kMemoryDots];
    bool stopped_ = false;
    PreviewImage preview_;
    // Backs the pixels returned by thumbnail, sample_sun and preset_thumbnail, as preview_ backs
    // those of render_preview.
    std::vector<uint8_t> thumbnail_;
};

} // namespace

// Runs the dialog with in_dialog raised, then lowers it and forgets the dialog window. Any error
// text means the dialog could not run and outranks ok; otherwise ok tells OK from Cancel.
DialogOutcome run_main_dialog(PluginState& state) {
    DialogSession session(state);
    std::string error;
    state.context->in_dialog = 1;
    const bool ok = ui::run_main_dialog(session, host_window(*state.record), error);
    state.context->in_dialog = 0;
    state.context->dialog_window = nullptr;
    if (!error.empty()) {
        std::fprintf(stderr, "lumenfold: %s\n", error.c_str());
        return kDialogUnavailable;
    }
    return ok ? kDialogOk : kDialogCancelled;
}

} // namespace lumenfold
