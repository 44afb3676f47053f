#pragma once

// What the main dialog asks of the filter run that opened it: the settings it edits, the
// preview render, undo, memory dots and the file commands. The plug-in implements it over the
// host's parameter block and working context; the dialog never sees the host interface.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "settings/parameter_record.h"
#include "settings/settings_file.h"

namespace lumenfold::ui {

// The pixels the host drew for the preview: 8-bit RGB rows, ready for the screen.
struct PreviewPixels {
    const uint8_t* rgb = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t row_bytes = 0;
};

class DialogServices {
public:
    virtual ~DialogServices() = default;

    virtual ParameterRecord& params() = 0;
    // The filter area's size, and what the image holds.
    virtual int32_t image_width() const = 0;
    virtual int32_t image_height() const = 0;
    virtual bool float_image() const = 0;
    // Whether the host serves a zoomable preview (reduced tiles and drawing).
    virtual bool can_zoom() const = 0;
    // Whether the host asked to stop (the user cancelled in the host).
    virtual bool stop_requested() = 0;

    // Renders the view of the settings at `level` with the pan offsets of the record into a
    // pane of pane_width × pane_height and has the host draw it; false when the host stopped
    // it or it could not be made. The pixels stay valid until the next render.
    virtual bool render_preview(int32_t level, int32_t pane_width, int32_t pane_height,
                                PreviewPixels& out) = 0;

    virtual void push_undo(int kind) = 0; // 0: settings only; 1: with the preview picture
    virtual void undo() = 0;
    virtual void randomise() = 0;
    virtual uint32_t random_number() = 0;
    virtual void reset_settings() = 0;

    // Memory dots 0 .. 24.
    virtual bool dot_occupied(int32_t dot) const = 0;
    virtual int32_t current_dot() const = 0; // the last stored or recalled, or -1
    virtual bool dot_marked(int32_t dot) const = 0;
    virtual void set_dot_mark(int32_t dot, bool marked) = 0;
    virtual bool store_dot(int32_t dot) = 0;
    virtual bool recall_dot(int32_t dot) = 0;
    virtual void clear_dot(int32_t dot) = 0;
    virtual bool dot_picture(int32_t dot, SettingsPicture& picture) = 0;
    virtual void plain_dots() = 0; // no dot shown as the current one

    // The host's own colour picker, when it offers one: asks with `prompt` and replaces the
    // colour (16-bit components, the 8-bit value in the high byte). False without a picker.
    virtual bool host_colour(const char* prompt, uint16_t* rgb) = 0;

    // The sun of a settings file rendered at width × height, for the preset browser: RGB rows
    // in `out`, valid until the next call. False for a file that is not a preset.
    virtual bool preset_thumbnail(const std::string& path, int32_t width, int32_t height,
                                  PreviewPixels& out) = 0;

    // The default sun rendered at width × height, for the info box's picture.
    virtual bool sample_sun(int32_t width, int32_t height, PreviewPixels& out) = 0;

    // Files; each returns whether it happened.
    virtual bool load_settings(const std::string& path) = 0;
    virtual bool save_settings(const std::string& path) = 0;
    virtual bool export_psd(const std::string& path, const std::function<void(int)>& percent) = 0;
    virtual bool write_presets_page(const std::string& folder, const std::string& page) = 0;
    virtual bool write_dots_page(const std::string& page) = 0;
};

// Runs the modal main dialog; true when the user pressed OK. `owner` is the host's window, or
// null. Without a display the dialog cannot open: false, with `error` saying why.
bool run_main_dialog(DialogServices& services, void* owner, std::string& error);

// The four texts a message fills in for its markers "^0" .. "^3".
using MessageTexts = std::array<std::string, 4>;

// The windows the filter shows outside its main dialog.
enum class NoticeWindow {
    about,        // the about box
    host_refusal, // the host lacks the services the filter needs
    mode_refusal, // the image's mode cannot be filtered; "^0" names the mode
};

// Shows a notice as a modal window over `owner` (the host's window, or null) and returns when
// the user has closed it. Without a display: false, with `error` saying why, and the caller
// tells the user another way.
bool show_notice_window(NoticeWindow notice, void* owner, const MessageTexts& texts,
                        std::string& error);

} // namespace lumenfold::ui
