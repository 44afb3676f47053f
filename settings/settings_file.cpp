#include "settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/big_endian.h"
#include "platform/saturating.h"
#include "platform/whole_file.h"

namespace lumenfold {

namespace {

// Versions this reader knows what to do with; anything else is not a settings file.
constexpr int32_t kOldestVersion = 1;
constexpr int32_t kNewestReadable = 1000;

struct Writer {
    std::vector<uint8_t> bytes;
    void put(int32_t v) { put_be32(bytes, uint32_t(v)); }
    void colour(uint16_t word) { put(word); }
};

// Reads big-endian integers; a value past the end leaves its field alone and marks the data
// short.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool short_data = false;

    bool get(int32_t& v) {
        if (at > size || size - at < 4) {
            short_data = true;
            return false;
        }
        v = get_be32(data + at);
        at += 4;
        return true;
    }
    void get_int(int32_t& field) {
        int32_t v;
        if (get(v)) {
            field = v;
        }
    }
    void get_colour(uint16_t& field) {
        int32_t v;
        if (get(v)) {
            field = uint16_t(v);
        }
    }
    // A direction component stored × 100, or the centre × 65536.
    void get_fixed(float& field, float unit) {
        int32_t v;
        if (get(v)) {
            field = float(v) / unit;
        }
    }
    void skip_int() {
        int32_t v;
        get(v);
    }
};

int32_t fixed(float value, float unit) {
    return trunc_i32(double(value * unit));
}

// 100 − v, for settings that old files stored the other way round.
int32_t inverted_percent(int32_t v) {
    return int32_t(std::clamp<int64_t>(100 - int64_t(v), INT32_MIN, INT32_MAX));
}

void read_picture(Reader& r, SettingsPicture* picture) {
    int32_t kind = 0, width = 0, height = 0, length = 0;
    if (!r.get(kind) || kind == kPictureNone) {
        return;
    }
    if (!r.get(width) || !r.get(height) || !r.get(length)) {
        return;
    }
    // A negative length cannot be skipped; nothing after it can be trusted.
    if (length < 0 || size_t(length) > r.size - r.at) {
        r.short_data = true;
        return;
    }
    const uint8_t* bytes = r.data + r.at;
    r.at += size_t(length);
    // Pictures of another kind, and pictures too large for any 128 × 128 JPEG, are skipped.
    if (picture == nullptr || kind != kPictureJpeg || length > kMaxPictureBytes) {
        return;
    }
    picture->kind = kind;
    picture->width = std::clamp(width, 0, kMaxPictureSide);
    picture->height = std::clamp(height, 0, kMaxPictureSide);
    picture->jpeg.assign(bytes, bytes + length);
}

} // namespace

std::vector<uint8_t> encode_settings(const ParameterRecord& p, const SettingsPicture* picture) {
    Writer w;
    w.put(kSettingsFileVersion);
    for (uint16_t c : {p.sun_red, p.sun_green, p.sun_blue, p.flare_red, p.flare_green, p.flare_blue,
                       p.halo_red, p.halo_green, p.halo_blue}) {
        w.colour(c);
    }
    for (int32_t v :
         {p.spike_brightness, p.spike_width, p.spike_radius,   p.spike_count,     p.sun_radius,
          p.sun_cold_hot,     p.sun_smear,   p.sun_swirl_size, p.sun_swirl_count, p.sun_detail,
          p.spike_gamma,      p.vortices,    p.monopoles,      p.halo_radius,     p.halo_brightness,
          p.bow_radius,       p.bow_width,   p.bow_brightness, p.flare_width,     p.flare_count}) {
        w.put(v);
    }
    for (uint16_t c :
         {p.spare_color_1[0], p.spare_color_1[1], p.spare_color_1[2], p.spike_red, p.spike_green,
          p.spike_blue, p.spare_color_2[0], p.spare_color_2[1], p.spare_color_2[2]}) {
        w.colour(c);
    }
    for (int32_t v : {p.bow_smear, p.flare_radius, p.sun_type, p.glue, 1, p.master_brightness,
                      p.flare_detail, p.flip_bow, p.spike_diffraction, p.spike_detail}) {
        w.put(v);
    }
    for (float v : {p.flare_x, p.flare_y, p.flare_z, p.spike_x, p.spike_y, p.spike_z}) {
        w.put(fixed(v, 100.0f));
    }
    w.put(p.random_seed);
    w.put(p.flare_brightness);
    w.put(1);
    w.put(fixed(p.x_center, 65536.0f));
    w.put(fixed(p.y_center, 65536.0f));
    if (picture != nullptr && picture->kind == kPictureJpeg && !picture->jpeg.empty() &&
        picture->jpeg.size() <= size_t(INT32_MAX)) {
        w.put(kPictureJpeg);
        w.put(picture->width);
        w.put(picture->height);
        w.put(int32_t(picture->jpeg.size()));
        w.bytes.insert(w.bytes.end(), picture->jpeg.begin(), picture->jpeg.end());
    } else {
        w.put(kPictureNone);
    }
    return std::move(w.bytes);
}

int32_t decode_settings(const uint8_t* data, size_t size, ParameterRecord* params,
                        SettingsPicture* picture) {
    Reader r{data, size};
    int32_t v = 0;
    if (!r.get(v) || v < kOldestVersion || v > kNewestReadable) {
        return kFileReadFailed;
    }
    // Reading into a copy keeps the caller's record whole when it only wants the picture.
    ParameterRecord scratch = params ? *params : ParameterRecord{};
    ParameterRecord& p = scratch;

    // 1. Colours and the first integers.
    for (uint16_t* c : {&p.sun_red, &p.sun_green, &p.sun_blue, &p.flare_red, &p.flare_green,
                        &p.flare_blue, &p.halo_red, &p.halo_green, &p.halo_blue}) {
        r.get_colour(*c);
    }
    for (int32_t* f :
         {&p.spike_brightness, &p.spike_width, &p.spike_radius, &p.spike_count, &p.sun_radius,
          &p.sun_cold_hot, &p.sun_smear, &p.sun_swirl_size, &p.sun_swirl_count, &p.sun_detail,
          &p.spike_gamma, &p.vortices, &p.monopoles, &p.halo_radius}) {
        r.get_int(*f);
    }
    // 2. Old files counted the halo's brightness the other way round. Conversions apply only
    // to values the file holds.
    int32_t halo = 0;
    if (r.get(halo)) {
        p.halo_brightness = v < 15 ? inverted_percent(halo) : halo;
    }
    // 3.
    for (int32_t* f :
         {&p.bow_radius, &p.bow_width, &p.bow_brightness, &p.flare_width, &p.flare_count}) {
        r.get_int(*f);
    }
    for (uint16_t* c : {&p.spare_color_1[0], &p.spare_color_1[1], &p.spare_color_1[2], &p.spike_red,
                        &p.spike_green, &p.spike_blue}) {
        r.get_colour(*c);
    }
    // 4. Old files numbered the sun types from 0.
    if (v > 1) {
        for (uint16_t* c : {&p.spare_color_2[0], &p.spare_color_2[1], &p.spare_color_2[2]}) {
            r.get_colour(*c);
        }
        r.get_int(p.bow_smear);
        r.get_int(p.flare_radius);
        int32_t type = 0;
        if (r.get(type)) {
            p.sun_type = v <= 10 && type < INT32_MAX ? type + 1 : type;
        }
    }
    // 5.
    if (v > 2) {
        r.get_int(p.glue);
        r.skip_int(); // marker
    }
    // 6.
    if (v > 3) {
        r.get_int(p.master_brightness);
        r.get_int(p.flare_detail);
        r.get_int(p.flip_bow);
    }
    // 7. Spike detail, too, once ran the other way.
    if (v > 4) {
        r.get_int(p.spike_diffraction);
        int32_t detail = 0;
        if (r.get(detail)) {
            p.spike_detail = v <= 12 ? inverted_percent(detail) : detail;
        }
    }
    // 8. Before spike colours and diffraction existed, spikes took the sun's colour.
    if (v < 7) {
        p.spike_red = p.sun_red;
        p.spike_green = p.sun_green;
        p.spike_blue = p.sun_blue;
        p.spike_diffraction = 100;
        p.spike_gamma = 50;
    }
    // 9.
    if (v > 7) {
        r.get_fixed(p.flare_x, 100.0f);
        r.get_fixed(p.flare_y, 100.0f);
        r.get_fixed(p.flare_z, 100.0f);
    }
    // 10.
    if (v < 9) {
        p.bow_smear = 0;
    }
    // 11.
    if (v > 7) {
        r.get_fixed(p.spike_x, 100.0f);
        r.get_fixed(p.spike_y, 100.0f);
        r.get_fixed(p.spike_z, 100.0f);
    }
    // 12.
    if (v > 11) {
        r.get_int(p.random_seed);
    }
    if (v > 13) {
        r.get_int(p.flare_brightness);
    }
    if (v > 15) {
        r.skip_int(); // marker
    }
    // 13.
    if (v >= 20) {
        r.get_fixed(p.x_center, 65536.0f);
        r.get_fixed(p.y_center, 65536.0f);
    }
    // 14.
    if (v >= 40) {
        read_picture(r, picture);
    }
    if (params != nullptr) {
        *params = scratch;
    }
    return r.short_data ? kFileReadFailed : kFileOk;
}

int32_t file_result(ReplaceResult result) {
    switch (result) {
    case ReplaceResult::done:
        return kFileOk;
    case ReplaceResult::cannot_open:
        return kFileCannotOpen;
    case ReplaceResult::write_failed:
        break;
    }
    return kFileWriteFailed;
}

int32_t write_settings_file(const std::string& path, const ParameterRecord& params,
                            const SettingsPicture* picture) {
    const std::vector<uint8_t> bytes = encode_settings(params, picture);
    // Replaced as a whole: a failure never leaves half a file where a good one stood.
    return file_result(replace_file(path, bytes.data(), bytes.size()));
}

int32_t update_settings_file(const std::string& path, const ParameterRecord& params,
                             const SettingsPicture* picture) {
    const std::vector<uint8_t> bytes = encode_settings(params, picture);
    return file_result(update_file(path, bytes.data(), bytes.size()));
}

int32_t read_settings_file(const std::string& path, ParameterRecord& params, bool load,
                           SettingsPicture* picture) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return kFileCannotOpen;
    }
    // Settings files are small; a file far larger than any (a picture is at most 48 KiB) is
    // read only as far as a settings file can reach.
    constexpr std::streamsize kMaxBytes = 1 << 20;
    std::vector<uint8_t> bytes(static_cast<size_t>(kMaxBytes));
    in.read(reinterpret_cast<char*>(bytes.data()), kMaxBytes);
    if (in.bad()) {
        return kFileReadFailed;
    }
    bytes.resize(size_t(in.gcount()));
    return decode_settings(bytes.data(), bytes.size(), load ? &params : nullptr, picture);
}

} // namespace lumenfold
