#pragma once

// The main dialog's controls without any toolkit: which control edits which setting, where each
// sits in the fixed 957 × 656 layout, the label texts, and the arithmetic of the program-drawn
// controls (slider positions, typed values, direction pads, zoom and pan of the preview), and the
// texts of the message windows.

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/parameter_record.h"
#include "ui/dialog_services.h"

namespace lumenfold::ui {

constexpr int32_t kDialogWidth = 957;
constexpr int32_t kDialogHeight = 656;
constexpr int32_t kControlCount = 200;

// Control identifiers the logic refers to by name.
enum Control : int32_t {
    kCancel = 2,
    kOk = 3,
    kSunColour = 7,
    kFlareColour = 8,
    kHaloColour = 9,
    kSpikeColour = 14,
    kReset = 17,
    kPreview = 18,
    kNextGlue = 23,
    kPictureButton = 25,
    kSave = 26,
    kUndo = 29,
    kZoomIn = 32,
    kZoomOut = 33,
    kZoom100 = 34,
    kLoad = 35,
    kDice = 72,
    kGlueList = 73,
    kEcce = 75,
    kStatusLine = 76,
    kSpikePad = 100,
    kSunTypeList = 101,
    kFlarePad = 112,
    kInfo = 116,
    kPsdExport = 117,
    kDotPreview = 119,
    kFirstDot = 121, // memory dots 0 .. 24 are 121 .. 145
    kGlueLabel = 146,
    kPresetsPage = 150,
    kTimerCommit = 777, // a value committed by the timer or by a click in the preview
};

enum class Kind : int32_t {
    none = -1,
    slider = 0,
    label = 1,
    value_box = 2,
    check_box = 3,
    dialog_button = 4,
    tool_button = 7,
    colour_button = 8,
    direction_pad = 9,
    list = 13,
    picture_button = 18,
    memory_dot = 25,
    dot_preview = 26,
    preview = 100, // the preview pane
    status = 101,  // the status line
    plain_button = 102,
};

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool contains(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    bool empty() const { return right <= left || bottom <= top; }
};

// Which setting a slider edits.
enum class Field : int32_t {
    none,
    sun_radius,
    sun_cold_hot,
    sun_smear,
    sun_swirl_size,
    sun_swirl_count,
    sun_detail,
    flare_radius,
    flare_width,
    flare_count,
    flare_detail,
    flare_brightness,
    halo_radius,
    halo_brightness,
    bow_radius,
    bow_width,
    bow_brightness,
    bow_smear,
    spike_brightness,
    spike_width,
    spike_radius,
    spike_count,
    spike_gamma,
    spike_diffraction,
    spike_detail,
    master_brightness,
    vortices,
    monopoles,
    flip_bow,
    glue,
    sun_type,
};

struct ControlInfo {
    int32_t id = -1;
    Kind kind = Kind::none;
    Field field = Field::none;
    int32_t partner = -1;    // a slider's value box
    int32_t label_index = 0; // labels: the text's index
    const char* text = "";   // buttons: their caption
    int32_t minimum = 0;
    int32_t maximum = 100;
};

// The description of control `id` (0 .. 199): kind none for an identifier without a control.
const ControlInfo& describe_control(int32_t id);

// The control's rectangle in the dialog (left, top, right, bottom); empty when it has none.
Rect layout_rect(int32_t id);

// The text of a label index; "-undef string-" for an index without one.
const char* label_text(int32_t index);

// The tooltip of a control; empty for none.
std::string tooltip_text(int32_t id);

// A setting's value as the control shows it, and back into the record.
int32_t field_value(const ParameterRecord& params, Field field);
void set_field_value(ParameterRecord& params, Field field, int32_t value);

// ---- Sliders and value boxes ------------------------------------------------------------------

// The thumb's left edge for a value on a slider of rectangle `r`.
int32_t thumb_left(const Rect& r, int32_t value, int32_t minimum, int32_t maximum);
// The value under a pointer at x while dragging (the pointer taken as the thumb's centre),
// clamped to the range.
int32_t slider_value_at(const Rect& r, int32_t x, int32_t minimum, int32_t maximum);
// A value box's text: the longest numeric prefix (0 without one).
double parse_box_text(const std::string& text);
// "%g" of a value.
std::string format_value(double value);

// ---- Direction pads ---------------------------------------------------------------------------

struct Direction {
    float x = 0, y = 0, z = 1;
};
// The direction a pointer at (x, y) picks on a pad of rectangle `r`; straight ahead with Ctrl.
Direction pad_direction(const Rect& r, int32_t x, int32_t y, bool ctrl);
// Where the knob of a direction is drawn.
void knob_point(const Rect& r, const Direction& d, int32_t& x, int32_t& y);

// The message windows' texts, by template name: "REFUSAL2" (the host lacks what the filter
// needs) and "REFUSAL_MODE" (the image's mode, named by "^0", cannot be filtered); nullptr for
// a name without a template.
struct MessageTemplate {
    const char* name;
    const char* title;
    const char* text;
};
const MessageTemplate* message_template(std::string_view name);

// Replaces every "^n" (n 0..3) whose text is not empty; the others stay as written.
std::string fill_placeholders(const std::string& text, const MessageTexts& texts);

} // namespace lumenfold::ui
