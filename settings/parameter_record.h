#pragma once

#include <cstddef>
#include <cstdint>

namespace lumenfold {

// Texts of names and paths are fixed buffers of this many bytes, terminator included.
constexpr size_t kTextBytes = 260;

// Bytes the plug-in asks the host for to keep the parameter record between calls.
constexpr int32_t kParameterBlockBytes = 14120;

enum class SunType : int32_t { normal = 1, flat = 2, eclipse = 3 };

// Where a render goes: the host's image (the final render), the dialog's 8-bit preview buffer,
// or an offscreen picture (exports).
enum class RenderTarget : int32_t { host_image = 0, preview = 1, offscreen = 2 };

// Every setting of a sun, with the state that travels with it. Lives in the host's parameter
// block, so it is a plain record of fixed size.
//
// Colour components are 16-bit words holding the 8-bit value in the high byte (142 is 0x8E00).
// `sun_type` (1..3) and `glue` (1..19) hold the enumeration numbers; 0 stands for a code that
// a script carried and this program does not know.
struct ParameterRecord {
    // Scripted settings.
    uint16_t sun_red, sun_green, sun_blue;
    uint16_t flare_red, flare_green, flare_blue;
    uint16_t halo_red, halo_green, halo_blue;
    uint16_t spike_red, spike_green, spike_blue;
    int32_t spike_brightness;
    int32_t spike_width;
    int32_t spike_radius;
    int32_t spike_count;
    int32_t sun_radius;
    int32_t sun_cold_hot;
    int32_t sun_smear;
    int32_t sun_swirl_size;
    int32_t sun_swirl_count;
    int32_t sun_detail;
    int32_t spike_gamma;
    int32_t vortices;
    int32_t monopoles;
    int32_t halo_radius;
    int32_t halo_brightness;
    int32_t bow_radius;
    int32_t bow_width;
    int32_t bow_brightness;
    int32_t flare_width;
    int32_t flare_count;
    int32_t bow_smear;
    int32_t flare_radius;
    int32_t sun_type;
    int32_t glue;
    int32_t master_brightness;
    int32_t flare_detail;
    int32_t flip_bow;
    int32_t spike_diffraction;
    int32_t spike_detail;
    float flare_x, flare_y;
    float spike_x, spike_y;
    int32_t random_seed;
    int32_t flare_brightness;
    float x_center, y_center;

    // Unscripted settings stored with the scripted ones.
    float flare_z;
    float spike_z;
    uint16_t spare_color_1[3]; // kept equal to the halo colour by the defaults
    uint16_t spare_color_2[3]; // set only by random settings and files

    // Name of the current settings, and the folders the file choosers propose.
    char settings_name[kTextBytes];
    char settings_folder[kTextBytes];
    char psd_folder[kTextBytes];
    char batch_folder[kTextBytes];

    uint8_t host_preview_available; // set at every Start
    uint8_t host_preview_disabled;  // a setting that forces the above off
    int32_t pending_action;         // a dialog command waiting to run

    // The sun centre in whole pixels of the filter area.
    int32_t center_px_x, center_px_y;

    // The render in progress.
    int32_t render_target; // a RenderTarget
    int32_t render_scale;  // 1 for the final render, the preview's reduction otherwise
    int32_t pan_x, pan_y;  // the preview's pan offsets, in image pixels
};

static_assert(sizeof(ParameterRecord) <= size_t(kParameterBlockBytes));

// A colour component 0..255 as the record stores it, and back.
constexpr uint16_t colour_word(int32_t component) {
    return uint16_t(uint32_t(component) << 8);
}
constexpr int32_t colour_component(uint16_t word) {
    return word >> 8;
}

// Writes the default of every setting. Leaves the settings name alone.
void load_defaults(ParameterRecord& record);

// Prepares the record for a run: clears the host-preview flags and the pending action, selects
// the final render, names the settings "Lumenfold settings" and loads the defaults.
void init_record(ParameterRecord& record);

// Copies text into a fixed text buffer, cutting it to fit.
void set_text(char (&buffer)[kTextBytes], const char* text);

} // namespace lumenfold
