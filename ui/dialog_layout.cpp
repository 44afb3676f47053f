/*
 * Builds two tables indexed by control id, once and on first use: what each control is (kind, the
 * setting it edits, its text, partner, label index and range) and where it sits in the dialog's
 * pixel space. describe_control and layout_rect read these tables and answer out-of-range ids with
 * an empty entry. tooltip_text and label_text turn ids and label indices into display strings; the
 * tooltips of sliders and value boxes come from a search for the slider that shares their field.
 * field_value and set_field_value map a Field to a ParameterRecord member, while the slider and
 * pad helpers convert pointer pixels to values and back.
 */
#include "ui/dialog_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lumenfold::ui {

namespace {

// A slider row: the slider, its value box and label, the setting, the label index and the top
// of the slider in its column.
struct SliderRow {
    // Control ids of the slider, its value box and its label; the three are placed together so
    // they line up on one row.
    int32_t slider, box, label;
    Field field;
    // Copied into the label's ControlInfo; label_text turns it into the shown word, e.g. 11 gives
    // "Radius".
    int32_t label_index;
    // The slider's top y; the label shares it, and the value box sits 4 pixels higher in the left
    // column and 3 in the right.
    int32_t top;
    // Picks the right column's x positions (slider from 742) instead of the left's (slider from
    // 113).
    bool right_column;
};

// Traced for the first row: slider 37 gets {113, 19, 248, 31}, value box 86 gets {256, 15, 280,
// 29} and label 36 gets {74, 19, 104, 35}, all tied to Field::sun_radius. The left and right tops
// overlap in y, but the rows sit in different x ranges.
constexpr SliderRow kSliderRows[] = {
    {37, 86, 36, Field::sun_radius, 11, 19, false},
    {39, 85, 38, Field::sun_cold_hot, 12, 41, false},
    {45, 88, 44, Field::sun_swirl_count, 14, 63, false},
    {43, 87, 42, Field::sun_swirl_size, 13, 85, false},
    {41, 84, 40, Field::sun_smear, 15, 107, false},
    {47, 89, 46, Field::sun_detail, 16, 129, false},
    {71, 96, 70, Field::flare_count, 26, 203, false},
    {98, 99, 97, Field::flare_radius, 7, 225, false},
    {69, 95, 68, Field::flare_width, 25, 247, false},
    {110, 111, 109, Field::flare_detail, 21, 269, false},
    {114, 115, 113, Field::flare_brightness, 34, 291, false},
    {13, 80, 4, Field::spike_count, 10, 335, false},
    {10, 77, 24, Field::spike_radius, 5, 357, false},
    {11, 78, 15, Field::spike_width, 8, 379, false},
    {12, 79, 22, Field::spike_brightness, 9, 401, false},
    {51, 83, 50, Field::spike_gamma, 17, 423, false},
    {65, 81, 64, Field::spike_diffraction, 23, 445, false},
    {67, 82, 66, Field::spike_detail, 24, 467, false},
    {55, 90, 54, Field::halo_radius, 27, 509, false},
    {57, 91, 56, Field::halo_brightness, 28, 531, false},
    {59, 92, 58, Field::bow_radius, 18, 457, true},
    {61, 93, 60, Field::bow_width, 19, 479, true},
    {63, 94, 62, Field::bow_brightness, 22, 501, true},
    {103, 104, 102, Field::bow_smear, 6, 523, true},
    {107, 108, 106, Field::master_brightness, 0, 570, true},
};

// The memory dots' top-left corners, dots 0 .. 24, on an arc around the dot preview.
constexpr int32_t kDotCorners[25][2] = {{402, 449}, {406, 461}, {406, 473}, {402, 486}, {398, 499},
                                        {394, 512}, {394, 525}, {398, 537}, {405, 548}, {413, 558},
                                        {424, 566}, {436, 575}, {449, 581}, {464, 585}, {479, 585},
                                        {493, 581}, {506, 575}, {518, 566}, {527, 554}, {533, 541},
                                        {537, 526}, {537, 511}, {533, 497}, {527, 484}, {518, 472}};

// Both arrays are indexed by control id. An id that put never touches keeps a default ControlInfo,
// with only its id set, and a default Rect.
struct Tables {
    std::array<ControlInfo, kControlCount> controls{};
    std::array<Rect, kControlCount> rects{};
};

// info.id indexes both arrays without a check, so each id handed in must be below kControlCount. A
// later put for the same id overwrites the earlier one.
void put(Tables& t, const ControlInfo& info, const Rect& r) {
    t.controls[size_t(info.id)] = info;
    t.rects[size_t(info.id)] = r;
}

// Any ControlInfo member not set here, such as partner, label_index or the range, keeps its
// default. Text defaults to the empty string.
ControlInfo make(int32_t id, Kind kind, Field field = Field::none, const char* text = "") {
    ControlInfo info;
    info.id = id;
    info.kind = kind;
    info.field = field;
    info.text = text;
    return info;
}

// The first loop gives every entry its own id, so describe_control(id).id equals id even for ids
// that are never placed. Everything after that fills the entries that are placed.
Tables build_tables() {
    Tables t;
    for (int32_t id = 0; id < kControlCount; ++id) {
        t.controls[size_t(id)].id = id;
    }
    // Id 0 gets the whole dialog's rectangle, though its ControlInfo keeps only its id.
    t.rects[0] = {0, 0, kDialogWidth, kDialogHeight};
    for (const SliderRow& row : kSliderRows) {
        ControlInfo slider = make(row.slider, Kind::slider, row.field);
        // partner ties the slider to its value box, so code that reads the table can reach the box
        // from the slider.
        slider.partner = row.box;
        const int32_t top = row.top;
        if (row.right_column) {
            // The right-column slider is 135 × 12, the size the art draws a track. Its box is 24 ×
            // 14, placed 8 pixels past the slider's right edge.
            put(t, slider, {742, top, 877, top + 12});
            put(t, make(row.box, Kind::value_box, row.field), {885, top - 3, 909, top + 11});
            ControlInfo label = make(row.label, Kind::label);
            label.label_index = row.label_index;
            put(t, label, {703, top, 733, top + 16});
        } else {
            // The left column has the same sizes, only its box sits one pixel higher relative to
            // the slider.
            put(t, slider, {113, top, 248, top + 12});
            put(t, make(row.box, Kind::value_box, row.field), {256, top - 4, 280, top + 10});
            ControlInfo label = make(row.label, Kind::label);
            label.label_index = row.label_index;
            put(t, label, {74, top, 104, top + 16});
        }
    }
    // Four 20 × 20 colour buttons, all at x 293, each level with the first row of its group.
    put(t, make(kSunColour, Kind::colour_button), {293, 14, 313, 34});
    put(t, make(kFlareColour, Kind::colour_button), {293, 199, 313, 219});
    put(t, make(kSpikeColour, Kind::colour_button), {293, 328, 313, 348});
    put(t, make(kHaloColour, Kind::colour_button), {293, 509, 313, 529});

    // The check boxes are 14 × 14. Each label is placed separately beside its box, its text chosen
    // by label_index (3 "Vortices", 4 "Monopoles").
    put(t, make(48, Kind::check_box, Field::vortices), {297, 106, 311, 120});
    put(t, make(52, Kind::check_box, Field::monopoles), {297, 128, 311, 142});
    put(t, make(105, Kind::check_box, Field::flip_bow), {743, 544, 757, 558});
    ControlInfo label = make(49, Kind::label);
    label.label_index = 3;
    put(t, label, {315, 109, 380, 122});
    label = make(53, Kind::label);
    label.label_index = 4;
    put(t, label, {316, 131, 381, 144});
    // Label 30 uses index 41, "Flip", and sits left of check box 105, level with it.
    label = make(30, Kind::label);
    label.label_index = 41;
    put(t, label, {703, 546, 733, 562});

    // Each pad is 85 × 85, the size of the art's pad disc. pad_direction and knob_point take their
    // centre from this rectangle.
    put(t, make(kSpikePad, Kind::direction_pad), {291, 230, 376, 315});
    put(t, make(kFlarePad, Kind::direction_pad), {291, 361, 376, 446});

    // The range 1..3 matches the three sun types that have icons in the style list.
    ControlInfo sun_type = make(kSunTypeList, Kind::list, Field::sun_type);
    sun_type.minimum = 1;
    sun_type.maximum = 3;
    put(t, sun_type, {113, 151, 228, 167});
    label = make(31, Kind::label);
    label.label_index = 40;
    put(t, label, {74, 156, 104, 172});
    // Glue values run from 1 to 19; its label uses index 39, "Glue".
    ControlInfo glue = make(kGlueList, Kind::list, Field::glue);
    glue.minimum = 1;
    glue.maximum = 19;
    put(t, glue, {113, 566, 228, 582});
    label = make(kGlueLabel, Kind::label);
    label.label_index = 39;
    put(t, label, {74, 571, 104, 587});
    // A 14 × 14 tool button right of the glue list, with the text "N".
    put(t, make(kNextGlue, Kind::tool_button, Field::none, "N"), {256, 570, 270, 584});

    // The preview starts at y -1, so its top edge lies one pixel above the dialog's top. It spans
    // 522 × 377 pixels.
    put(t, make(kPreview, Kind::preview), {420, -1, 942, 376});
    put(t, make(kStatusLine, Kind::status), {421, 422, 943, 440});
    put(t, make(kInfo, Kind::tool_button, Field::none, "i"), {420, 390, 442, 412});
    put(t, make(kZoomOut, Kind::tool_button, Field::none, "-"), {645, 392, 659, 406});
    put(t, make(kZoom100, Kind::plain_button, Field::none, "%"), {664, 390, 699, 407});
    put(t, make(kZoomIn, Kind::tool_button, Field::none, "+"), {705, 392, 719, 406});
    put(t, make(kPresetsPage, Kind::tool_button, Field::none, "-"), {921, 390, 943, 412});

    // 96 × 96, the size of the art's dot frame; the memory dots ring it.
    put(t, make(kDotPreview, Kind::dot_preview), {419, 460, 515, 556});
    // The 25 dots take the consecutive ids kFirstDot .. kFirstDot + 24, each 12 × 12 from its
    // corner; dot 0, for example, gets {402, 449, 414, 461}.
    for (int32_t i = 0; i < 25; ++i) {
        const int32_t x = kDotCorners[i][0], y = kDotCorners[i][1];
        put(t, make(kFirstDot + i, Kind::memory_dot), {x, y, x + 12, y + 12});
    }

    put(t, make(kPictureButton, Kind::picture_button), {14, 609, 46, 641});
    // Every bottom button is 60 × 29 at y 609. The tool buttons are 80 pixels apart, from 114 to
    // 594, and Cancel and OK sit further right.
    const struct {
        int32_t id;
        const char* text;
        int32_t left;
        Kind kind;
    } bottom[] = {
        {kDice, "&Dice", 114, Kind::tool_button},    {kUndo, "&Undo", 194, Kind::tool_button},
        {kReset, "Reset", 274, Kind::tool_button},   {kEcce, "&Ecce", 354, Kind::tool_button},
        {kLoad, "&Load", 434, Kind::tool_button},    {kSave, "&Save", 514, Kind::tool_button},
        {kPsdExport, "PSD", 594, Kind::tool_button}, {kCancel, "&Cancel", 701, Kind::dialog_button},
        {kOk, "&OK", 877, Kind::dialog_button},
    };
    for (const auto& b : bottom) {
        put(t, make(b.id, b.kind, Field::none, b.text), {b.left, 609, b.left + 60, 638});
    }
    return t;
}

// A function-local static, built by the first call and then shared; C++ makes that first
// initialisation happen only once, even across threads.
const Tables& tables() {
    static const Tables t = build_tables();
    return t;
}

} // namespace

// Ids outside 0 .. kControlCount - 1 get a shared default ControlInfo instead of an out-of-bounds
// read.
const ControlInfo& describe_control(int32_t id) {
    static const ControlInfo none;
    if (id < 0 || id >= kControlCount) {
        return none;
    }
    return tables().controls[size_t(id)];
}

// Out-of-range ids get a default-constructed Rect.
Rect layout_rect(int32_t id) {
    if (id < 0 || id >= kControlCount) {
        return {};
    }
    return tables().rects[size_t(id)];
}

// Several indices share a word, e.g. 5, 7, 11, 18 and 27 all give "Radius". Indices not listed,
// including 0 and anything above 41, fall through to the default text.
const char* label_text(int32_t index) {
    switch (index) {
    case 1:
        return "E";
    case 2:
        return "Auto Preview";
    case 3:
        return "Vortices";
    case 4:
        return "Monopoles";
    case 5:
    case 7:
    case 11:
    case 18:
    case 27:
        return "Radius";
    case 6:
    case 15:
        return "Smear";
    case 8:
    case 19:
    case 25:
        return "Width";
    case 9:
    case 22:
    case 28:
    case 34:
        return "Brightness";
    case 10:
    case 26:
        return "Count";
    case 12:
        return "Cold/hot";
    case 13:
        return "Swirl size";
    case 14:
        return "Swirl count";
    case 16:
    case 21:
    case 24:
        return "Detail";
    case 17:
        return "Gamma";
    case 20:
        return "*";
    case 23:
        return "Diffraction";
    case 29:
    case 30:
        return "Lumenfold";
    case 31:
        return "An error occurred while translating a document on a locked disk.";
    case 32:
        return "An error occurred while translating a document.";
    case 33:
        return "random settings";
    case 35:
        return "Choose the sun color.";
    case 36:
        return "Choose the flare color.";
    case 37:
        return "Choose the halo color.";
    case 38:
        return "Choose the spike color.";
    case 39:
        return "Glue";
    case 40:
        return "Style";
    case 41:
        return "Flip";
    default:
        return "-undef string-";
    }
}

// Checked in a fixed order: explicit ids first, then the memory dots, then the search over
// sliders, and last the labels of the two lists; anything left gets the empty string.
std::string tooltip_text(int32_t id) {
    switch (id) {
    case kOk:
        return "Draw the sun into the image (Enter)";
    case kCancel:
        return "Close without drawing; the settings go back to how they were (Escape)";
    case kSunColour:
        return "The colour of the sun's disc and of the bow";
    case kFlareColour:
        return "The colour of the flares";
    case kHaloColour:
        return "The colour of the halo";
    case kSpikeColour:
        return "The colour of the spikes";
    case kReset:
        return "Back to the plain settings";
    case kPreview:
        return "Click to move the sun there; drag to look around when zoomed in";
    case kNextGlue:
        return "The next glue";
    case kPictureButton:
        return "About Lumenfold";
    case kSave:
        return "Save these settings as a preset";
    case kUndo:
        return "Undo the last change (again to redo it)";
    case kZoomIn:
        return "Zoom the preview in";
    case kZoomOut:
        return "Zoom the preview out";
    case kZoom100:
        return "Show the preview at 100 %";
    case kLoad:
        return "Load a preset";
    case kDice:
        return "Random settings";
    case kGlueList:
        return "How the sun meets the picture";
    case kEcce:
        return "A new random seed: the same sun with other textures and streaks";
    case kStatusLine:
        return "The name of the current settings";
    case kSpikePad:
        return "The direction the spikes point in; Ctrl points them straight ahead";
    case kSunTypeList:
        return "The kind of disc: textured, flat or an eclipse";
    case kFlarePad:
        return "The direction of the light behind the flares; Ctrl for straight ahead";
    case kInfo:
        return "Information about the image and the filter";
    case kPsdExport:
        return "Save the sun as a layered PSD document";
    case kDotPreview:
        return "The dot under the pointer. Click: recall it; right-click: a web page of all "
               "dots; Ctrl-click: re-save a folder of presets";
    case kPresetsPage:
        return "A web page of the presets in a folder";
    // A check box and its label share one tooltip, e.g. 48 and 49 both describe the vortices.
    case 48:
    case 49:
        return "Swirling vortices in the disc's texture";
    case 52:
    case 53:
        return "Magnetic monopole spots in the disc's texture";
    case 105:
    case 30:
        return "Turn the bow's spectrum inside out";
    default:
        break;
    }
    // Dots are shown numbered from 1, so kFirstDot + 4 reads "Memory dot 5".
    if (id >= kFirstDot && id < kFirstDot + 25) {
        return "Memory dot " + std::to_string(id - kFirstDot + 1) +
               ". Click an empty dot to store the settings, a stored one to recall them; "
               "right-click to clear it; Ctrl-click to unmark it";
    }
    // The loop returns the text of the first slider whose field equals this control's field; for a
    // label, that slider's rectangle must also share the label's top. A value box such as 86, with
    // Field::sun_radius, thus finds slider 37 and gets "The size of the sun's disc".
    const ControlInfo& info = describe_control(id);
    if (info.kind == Kind::slider || info.kind == Kind::value_box || info.kind == Kind::label) {
        for (int32_t slider = 0; slider < kControlCount; ++slider) {
            const ControlInfo& s = describe_control(slider);
            if (s.kind != Kind::slider || s.field != info.field ||
                (info.kind == Kind::label && layout_rect(id).top != layout_rect(slider).top)) {
                continue;
            }
            switch (s.field) {
            case Field::sun_radius:
                return "The size of the sun's disc";
            case Field::sun_cold_hot:
                return "From a cold to a hot disc";
            case Field::sun_smear:
                return "How much the disc's texture is smeared";
            case Field::sun_swirl_size:
                return "The size of the swirls in the disc";
            case Field::sun_swirl_count:
                return "How many swirls stir the disc";
            case Field::sun_detail:
                return "The fineness of the disc's texture";
            case Field::flare_radius:
                return "How far the flares reach";
            case Field::flare_width:
                return "How wide each flare is";
            case Field::flare_count:
                return "How many flares";
            case Field::flare_detail:
                return "The fineness of the flares' streaks";
            case Field::flare_brightness:
                return "How bright the flares are";
            case Field::halo_radius:
                return "How far the halo reaches";
            case Field::halo_brightness:
                return "How bright the halo is";
            case Field::bow_radius:
                return "The radius of the spectral bow";
            case Field::bow_width:
                return "The width of the bow";
            case Field::bow_brightness:
                return "How bright the bow is";
            case Field::bow_smear:
                return "How softly the bow's colours run into each other";
            case Field::spike_brightness:
                return "How bright the spikes are";
            case Field::spike_width:
                return "How wide the spikes are";
            case Field::spike_radius:
                return "How long the spikes are";
            case Field::spike_count:
                return "How many spikes";
            case Field::spike_gamma:
                return "How the spikes fade along their length";
            case Field::spike_diffraction:
                return "The rainbow colours along the spikes";
            case Field::spike_detail:
                return "The fineness of the spikes";
            case Field::master_brightness:
                return "The brightness of the whole sun";
            default:
                break;
            }
        }
    }
    // Labels 39 and 40 belong to the glue and style lists, so they repeat those lists' tooltips.
    if (info.kind == Kind::label && info.label_index == 39) {
        return "How the sun meets the picture";
    }
    if (info.kind == Kind::label && info.label_index == 40) {
        return "The kind of disc: textured, flat or an eclipse";
    }
    return "";
}

// Field::none, and any value that falls past the switch, returns 0. The flags and list settings
// come back as their stored ints.
int32_t field_value(const ParameterRecord& p, Field field) {
    switch (field) {
    case Field::sun_radius:
        return p.sun_radius;
    case Field::sun_cold_hot:
        return p.sun_cold_hot;
    case Field::sun_smear:
        return p.sun_smear;
    case Field::sun_swirl_size:
        return p.sun_swirl_size;
    case Field::sun_swirl_count:
        return p.sun_swirl_count;
    case Field::sun_detail:
        return p.sun_detail;
    case Field::flare_radius:
        return p.flare_radius;
    case Field::flare_width:
        return p.flare_width;
    case Field::flare_count:
        return p.flare_count;
    case Field::flare_detail:
        return p.flare_detail;
    case Field::flare_brightness:
        return p.flare_brightness;
    case Field::halo_radius:
        return p.halo_radius;
    case Field::halo_brightness:
        return p.halo_brightness;
    case Field::bow_radius:
        return p.bow_radius;
    case Field::bow_width:
        return p.bow_width;
    case Field::bow_brightness:
        return p.bow_brightness;
    case Field::bow_smear:
        return p.bow_smear;
    case Field::spike_brightness:
        return p.spike_brightness;
    case Field::spike_width:
        return p.spike_width;
    case Field::spike_radius:
        return p.spike_radius;
    case Field::spike_count:
        return p.spike_count;
    case Field::spike_gamma:
        return p.spike_gamma;
    case Field::spike_diffraction:
        return p.spike_diffraction;
    case Field::spike_detail:
        return p.spike_detail;
    case Field::master_brightness:
        return p.master_brightness;
    case Field::vortices:
        return p.vortices;
    case Field::monopoles:
        return p.monopoles;
    case Field::flip_bow:
        return p.flip_bow;
    case Field::glue:
        return p.glue;
    case Field::sun_type:
        return p.sun_type;
    case Field::none:
        break;
    }
    return 0;
}

// For Field::none the record is left unchanged. No value is clamped here, so range checks belong
// to the caller.
void set_field_value(ParameterRecord& p, Field field, int32_t v) {
    int32_t* at = nullptr;
    switch (field) {
    case Field::sun_radius:
        at = &p.sun_radius;
        break;
    case Field::sun_cold_hot:
        at = &p.sun_cold_hot;
        break;
    case Field::sun_smear:
        at = &p.sun_smear;
        break;
    case Field::sun_swirl_size:
        at = &p.sun_swirl_size;
        break;
    case Field::sun_swirl_count:
        at = &p.sun_swirl_count;
        break;
    case Field::sun_detail:
        at = &p.sun_detail;
        break;
    case Field::flare_radius:
        at = &p.flare_radius;
        break;
    case Field::flare_width:
        at = &p.flare_width;
        break;
    case Field::flare_count:
        at = &p.flare_count;
        break;
    case Field::flare_detail:
        at = &p.flare_detail;
        break;
    case Field::flare_brightness:
        at = &p.flare_brightness;
        break;
    case Field::halo_radius:
        at = &p.halo_radius;
        break;
    case Field::halo_brightness:
        at = &p.halo_brightness;
        break;
    case Field::bow_radius:
        at = &p.bow_radius;
        break;
    case Field::bow_width:
        at = &p.bow_width;
        break;
    case Field::bow_brightness:
        at = &p.bow_brightness;
        break;
    case Field::bow_smear:
        at = &p.bow_smear;
        break;
    case Field::spike_brightness:
        at = &p.spike_brightness;
        break;
    case Field::spike_width:
        at = &p.spike_width;
        break;
    case Field::spike_radius:
        at = &p.spike_radius;
        break;
    case Field::spike_count:
        at = &p.spike_count;
        break;
    case Field::spike_gamma:
        at = &p.spike_gamma;
        break;
    case Field::spike_diffraction:
        at = &p.spike_diffraction;
        break;
    case Field::spike_detail:
        at = &p.spike_detail;
        break;
    case Field::master_brightness:
        at = &p.master_brightness;
        break;
    case Field::vortices:
        at = &p.vortices;
        break;
    case Field::monopoles:
        at = &p.monopoles;
        break;
    case Field::flip_bow:
        at = &p.flip_bow;
        break;
    case Field::glue:
        at = &p.glue;
        break;
    case Field::sun_type:
        at = &p.sun_type;
        break;
    case Field::none:
        break;
    }
    if (at != nullptr) {
        *at = v;
    }
}

// Maps value onto the track's travel, track width minus 15. With a 135-wide track at left 113 and
// range 0..100, value 50 gives 114 + 50 * 120 / 100 = 174, and value 100 gives 234. span is at
// least 1, so a range with minimum == maximum does not divide by zero.
int32_t thumb_left(const Rect& r, int32_t value, int32_t minimum, int32_t maximum) {
    const int32_t span = std::max(maximum - minimum, 1);
    return r.left + 1 + (value - minimum) * (r.width() - 15) / span;
}

// Turns a pointer x back into a value with the travel width minus 14, then clamps it to the range.
// Same track and range as above: x 178 becomes 174, then (174 - 114) * 100 / 121 = 49.
int32_t slider_value_at(const Rect& r, int32_t x, int32_t minimum, int32_t maximum) {
    const int32_t span = std::max(maximum - minimum, 1);
    x -= 4; // the pointer is taken as the thumb's centre
    const int32_t value = (x - r.left - 1) * span / std::max(r.width() - 14, 1) + minimum;
    return std::clamp(value, minimum, maximum);
}

// strtod also reads "inf" and "nan", which isfinite turns into 0 as well. Which decimal point it
// accepts follows the current C locale.
double parse_box_text(const std::string& text) {
    // The longest prefix strtod reads, after leading blanks; nothing read is 0.
    const char* start = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    if (end == start || !std::isfinite(v)) {
        return 0;
    }
    return v;
}

// %g keeps six significant digits and drops trailing zeros, so 2.50 gives "2.5" and 1234567 gives
// "1.23457e+06". 32 bytes hold any such output.
std::string format_value(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The offset from the pad's centre, (43, 41) inside its rectangle, is divided by at least 33.
// Inside that radius the direction grows linearly, and outside it lands on the rim. 20 pixels
// right gives x ≈ 0.606 and z = sqrt(1 - 0.367) ≈ 0.795; 66 pixels right gives x = 1 and z = 0.
// Ctrl gives (0, 0, 1).
Direction pad_direction(const Rect& r, int32_t x, int32_t y, bool ctrl) {
    const double dx = x - r.left - 43, dy = y - r.top - 41;
    const double radius = std::max(std::sqrt(dx * dx + dy * dy), 33.0);
    float px = float(dx / radius), py = float(dy / radius);
    if (ctrl) {
        px = py = 0;
    }
    // z is whatever lifts (x, y) onto the unit sphere, at least 0. Dividing by length then only
    // removes float rounding; the check keeps a zero vector from being divided.
    float pz = std::sqrt(std::max(0.0f, 1 - px * px - py * py));
    const float length = std::sqrt(px * px + py * py + pz * pz);
    if (length > 0) {
        px /= length, py /= length, pz /= length;
    }
    return {px, py, pz};
}

// Places the knob 33 pixels times the direction from the centre; int32_t truncates toward zero. x
// 0.606 gives left + 42 + 20, and the centre x here is 42, one less than pad_direction's 43.
void knob_point(const Rect& r, const Direction& d, int32_t& x, int32_t& y) {
    x = r.left + 42 + int32_t(d.x * 33);
    y = r.top + 41 + int32_t(d.y * 33);
}

// Each "^0" .. "^3" is replaced by the matching entry of texts. If that entry is empty, the '^'
// and digit are copied unchanged, as are any other '^' and a trailing '^'. "on ^0:" with texts[0]
// = "CMYK" gives "on CMYK:".
std::string fill_placeholders(const std::string& text, const MessageTexts& texts) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            const std::string& value = texts[size_t(text[i + 1] - '0')];
            if (!value.empty()) {
                out += value;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

namespace {

// The templates are found by their first string. REFUSAL_MODE's "^0" is meant to be filled by
// fill_placeholders.
constexpr MessageTemplate kMessages[] = {
    {"REFUSAL2", "Plug-in error",
     "The filter cannot run because your paint program does not support enough of the "
     "Photoshop 3.0 plug-in standard."},
    {"REFUSAL_MODE", "Plug-in error",
     "The filter cannot run on ^0: Lumenfold works on RGB and grayscale images of 8, 16 or 32 "
     "bits per channel."},
};

} // namespace

// A linear search with an exact, case-sensitive match on the name; returns nullptr when nothing
// matches. The pointer stays valid because it points into the static array.
const MessageTemplate* message_template(std::string_view name) {
    for (const MessageTemplate& m : kMessages) {
        if (name == m.name) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace lumenfold::ui
