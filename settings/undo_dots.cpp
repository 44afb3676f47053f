/*
 * Keeps in-memory undo snapshots and the memory dots, both built on copies of a ParameterRecord.
 * save_snapshot and restore_snapshot move the record's values into and out of a SettingsSnapshot
 * in the single order that fields_of lays down. The UndoStore's two slots alternate, and a slot
 * may also have a full settings file, with its picture, written beside it. Each memory dot is a
 * settings file in the caller's folder; MemoryDots tracks which dots are occupied, how each is
 * displayed and the last one touched. The occupied flags are saved to the dot map file by
 * save_dot_map and read back by load_dot_map.
 */
#include "settings/undo_dots.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <type_traits>
#include <vector>

#include "platform/big_endian.h"
#include "platform/whole_file.h"

namespace lumenfold {

namespace {

// The record's fields a snapshot holds, in snapshot order (const for reading, plain for
// writing).
template <typename Record> auto fields_of(Record& p) {
    using Colour = std::conditional_t<std::is_const_v<Record>, const uint16_t, uint16_t>;
    using Integer = std::conditional_t<std::is_const_v<Record>, const int32_t, int32_t>;
    using Float = std::conditional_t<std::is_const_v<Record>, const float, float>;
    // The array lengths must equal those of SettingsSnapshot's colours, integers and directions,
    // since save and restore index both with the same i. A record field reaches undo only once it
    // is listed below.
    struct Fields {
        std::array<Colour*, 18> colours;
        std::array<Integer*, 31> integers;
        std::array<Float*, 6> directions;
    };
    // Save and restore both take their order from here, so a snapshot always lands back in the
    // fields it came from.
    return Fields{
        {&p.sun_red, &p.sun_green, &p.sun_blue, &p.flare_red, &p.flare_green, &p.flare_blue,
         &p.halo_red, &p.halo_green, &p.halo_blue, &p.spare_color_1[0], &p.spare_color_1[1],
         &p.spare_color_1[2], &p.spike_red, &p.spike_green, &p.spike_blue, &p.spare_color_2[0],
         &p.spare_color_2[1], &p.spare_color_2[2]},
        {&p.spike_brightness,  &p.spike_width,    &p.spike_radius,    &p.spike_count,
         &p.sun_radius,        &p.sun_cold_hot,   &p.sun_smear,       &p.sun_swirl_size,
         &p.sun_swirl_count,   &p.sun_detail,     &p.spike_gamma,     &p.vortices,
         &p.monopoles,         &p.halo_radius,    &p.halo_brightness, &p.bow_radius,
         &p.bow_width,         &p.bow_brightness, &p.flare_width,     &p.flare_count,
         &p.bow_smear,         &p.flare_radius,   &p.sun_type,        &p.glue,
         &p.master_brightness, &p.flare_detail,   &p.flip_bow,        &p.spike_diffraction,
         &p.spike_detail,      &p.random_seed,    &p.flare_brightness},
        {&p.flare_x, &p.flare_y, &p.flare_z, &p.spike_x, &p.spike_y, &p.spike_z}};
}

// Real dots are 0 to kMemoryDots - 1; callers check for the scratch dot separately.
bool valid_dot(int32_t n) {
    return n >= 0 && n < kMemoryDots;
}

} // namespace

void save_snapshot(const ParameterRecord& params, SettingsSnapshot& s) {
    const auto f = fields_of(params);
    for (size_t i = 0; i < f.colours.size(); ++i) {
        s.colours[i] = *f.colours[i];
    }
    for (size_t i = 0; i < f.integers.size(); ++i) {
        s.integers[i] = *f.integers[i];
    }
    for (size_t i = 0; i < f.directions.size(); ++i) {
        s.directions[i] = *f.directions[i];
    }
    // The whole name buffer is copied, whether or not it holds a terminator.
    std::memcpy(s.settings_name, params.settings_name, kTextBytes);
}

void restore_snapshot(const SettingsSnapshot& s, ParameterRecord& params) {
    const auto f = fields_of(params);
    for (size_t i = 0; i < f.colours.size(); ++i) {
        *f.colours[i] = s.colours[i];
    }
    for (size_t i = 0; i < f.integers.size(); ++i) {
        *f.integers[i] = s.integers[i];
    }
    for (size_t i = 0; i < f.directions.size(); ++i) {
        *f.directions[i] = s.directions[i];
    }
    std::memcpy(params.settings_name, s.settings_name, kTextBytes);
    // Forces a terminator in case the snapshot's name filled all kTextBytes bytes without one.
    params.settings_name[kTextBytes - 1] = '\0';
}

std::string undo_file(const std::string& folder, int32_t slot) {
    return folder + "/Lumenfold undo " + std::to_string(slot);
}

std::string dot_file(const std::string& folder, int32_t dot) {
    char name[64];
    // Dot 3 gives "Lumenfold A memory dot 3.q4q"; the 64-byte buffer holds this text for any
    // int32_t dot number.
    std::snprintf(name, sizeof name, "%s A memory dot %d%s", "Lumenfold", dot, ".q4q");
    return folder + "/" + name;
}

std::string dot_map_file(const std::string& folder) {
    return folder + "/Lumenfold memdot map 2";
}

std::string last_used_file(const std::string& folder) {
    return folder + "/Lumenfold cached settings D";
}

void read_last_used(const std::string& folder, ParameterRecord& params) {
    // Reads into a copy and keeps it unless the file could not be opened. A file cut short still
    // applies the values it held, and a foreign one leaves the copy untouched, because
    // decode_settings changes nothing then.
    ParameterRecord loaded = params;
    if (read_settings_file(last_used_file(folder), loaded, true, nullptr) != kFileCannotOpen) {
        params = loaded;
    }
}

void push_undo(UndoStore& store, const ParameterRecord& params, int kind, const std::string& folder,
               const SettingsPicture* picture) {
    // Flipping first puts the new snapshot in the slot not holding the previous one, so the state
    // pushed before stays in the other slot.
    store.current = store.current == 0 ? 1 : 0;
    const int32_t slot = store.current;
    save_snapshot(params, store.slots[slot]);
    // Cleared before writing, so a failed write cannot leave the slot pointing at an older undo
    // file that holds other settings.
    store.with_file[slot] = 0;
    // Only kind 1 with a non-empty folder gets a file, which also carries the picture; any other
    // kind keeps the snapshot alone.
    if (kind == 1 && !folder.empty() &&
        write_settings_file(undo_file(folder, slot), params, picture) == kFileOk) {
        store.with_file[slot] = 1;
    }
    store.valid[slot] = 1;
}

void undo(UndoStore& store, ParameterRecord& params, const std::string& folder,
          SettingsPicture* picture) {
    // Undo restores the slot that is not current and makes it current, so a second undo swaps
    // back: after pushes of A then B, undo gives A and undo again gives B.
    const int32_t other = store.current == 0 ? 1 : 0;
    // Nothing happens until the other slot has been marked valid by a push.
    if (!store.valid[other]) {
        return;
    }
    restore_snapshot(store.slots[other], params);
    // The file is read over the restored snapshot and its result is ignored. Values a missing or
    // short file lacks keep the snapshot's, and the picture changes only if a JPEG is read.
    if (store.with_file[other] && !folder.empty()) {
        read_settings_file(undo_file(folder, other), params, true, picture);
    }
    store.current = other;
}

// Forgets the dots in memory only; their files stay in the folder.
void reset_dots(MemoryDots& dots) {
    for (int32_t i = 0; i < kMemoryDots; ++i) {
        dots.occupied[i] = 0;
        dots.display[i] = 0;
    }
    dots.last_dot = -1;
}

int32_t store_dot(MemoryDots& dots, int32_t n, const ParameterRecord& params,
                  const std::string& folder, const SettingsPicture* picture) {
    // An out-of-range dot is refused as kFileCannotOpen before any file is written.
    if (!valid_dot(n) && n != kScratchDot) {
        return kFileCannotOpen;
    }
    const int32_t result = write_settings_file(dot_file(folder, n), params, picture);
    // The scratch dot is only a file: it never becomes occupied, displayed or last_dot. A failed
    // write leaves all dot state as it was.
    if (result != kFileOk || n == kScratchDot) {
        return result;
    }
    dots.occupied[n] = 1;
    // Display 2 marks the dot last stored or recalled; demoting every other 2 to 1 leaves the new
    // dot as the only 2.
    for (int32_t i = 0; i < kMemoryDots; ++i) {
        if (dots.display[i] == 2) {
            dots.display[i] = 1;
        }
    }
    dots.display[n] = 2;
    dots.last_dot = n;
    return kFileOk;
}

bool recall_dot(MemoryDots& dots, int32_t n, ParameterRecord& params, const std::string& folder,
                SettingsPicture* picture) {
    if (!valid_dot(n) && n != kScratchDot) {
        return false;
    }
    // The file is read into a copy: a missing or foreign file leaves the settings unchanged.
    ParameterRecord loaded = params;
    // Only a file that cannot be opened is refused. A short file still loads what it held, and a
    // foreign one leaves the settings unchanged but still returns true and marks the dot.
    const int32_t result = read_settings_file(dot_file(folder, n), loaded, true, picture);
    if (result == kFileCannotOpen) {
        return false;
    }
    params = loaded;
    if (n == kScratchDot) {
        return true;
    }
    char name[32];
    // Names are 1-based: dot 0 is named "dot 1".
    std::snprintf(name, sizeof name, "dot %d", n + 1);
    set_text(params.settings_name, name);
    for (int32_t i = 0; i < kMemoryDots; ++i) {
        if (dots.display[i] == 2) {
            dots.display[i] = 1;
        }
    }
    dots.display[n] = 2;
    dots.last_dot = n;
    return true;
}

void show_dot(MemoryDots& dots, int32_t n, const std::string& folder, SettingsPicture* preview) {
    // A negative dot clears the preview and the selection; a dot past the last one is ignored.
    if (n < 0) {
        if (preview) {
            *preview = SettingsPicture{};
        }
        dots.last_dot = -1;
        return;
    }
    if (!valid_dot(n)) {
        return;
    }
    ParameterRecord unused{};
    // The preview is emptied before reading, so a missing file or one with no JPEG shows nothing
    // rather than the previous picture. With load false, only the picture is read and unused is
    // never written.
    if (preview) {
        *preview = SettingsPicture{};
        read_settings_file(dot_file(folder, n), unused, false, preview);
    }
    // last_dot is set even with no preview and even when the file could not be read.
    dots.last_dot = n;
}

void clear_dot(MemoryDots& dots, int32_t n) {
    if (!valid_dot(n)) {
        return;
    }
    // The dot's file stays in the folder; only the flags change.
    dots.occupied[n] = 0;
    dots.display[n] = 0;
    dots.last_dot = -1;
}

void clear_dots(MemoryDots& dots) {
    // Hides every dot but keeps the occupied flags, so show_dots can bring back display 1 for each
    // occupied dot, though the 2 highlight is lost.
    for (int32_t& d : dots.display) {
        d = 0;
    }
    dots.last_dot = -1;
}

void show_dots(MemoryDots& dots) {
    for (int32_t i = 0; i < kMemoryDots; ++i) {
        dots.display[i] = dots.occupied[i] ? 1 : 0;
    }
}

// The lowest unoccupied index, or -1 when every dot is occupied.
int32_t first_free_dot(const MemoryDots& dots) {
    for (int32_t i = 0; i < kMemoryDots; ++i) {
        if (!dots.occupied[i]) {
            return i;
        }
    }
    return -1;
}

int32_t save_dot_map(const MemoryDots& dots, const std::string& folder) {
    // The map is the file version followed by one 0 or 1 per dot, each a big-endian 32-bit word: 4
    // × (kMemoryDots + 1) bytes in all.
    std::vector<uint8_t> bytes;
    put_be32(bytes, uint32_t(kSettingsFileVersion));
    for (int32_t flag : dots.occupied) {
        put_be32(bytes, flag ? 1 : 0);
    }
    return file_result(update_file(dot_map_file(folder), bytes.data(), bytes.size(), 0600));
}

void load_dot_map(MemoryDots& dots, const std::string& folder) {
    std::ifstream in(dot_map_file(folder), std::ios::binary);
    uint8_t bytes[4 * (kMemoryDots + 1)];
    // The full map size must be readable. A missing or shorter file leaves occupied as it was,
    // which is empty only if the caller reset the dots first.
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        return; // missing or short: the dots stay empty
    }
    auto at = [&](int i) {
        return get_be32(bytes + 4 * i);
    };
    // Only a map with exactly the current file version is used, so a map written under another
    // kSettingsFileVersion is ignored.
    if (at(0) != kSettingsFileVersion) {
        return;
    }
    for (int32_t i = 0; i < kMemoryDots; ++i) {
        // Any word other than 1 counts as free; display and last_dot are left for the caller to
        // set.
        dots.occupied[i] = at(i + 1) == 1 ? 1 : 0;
    }
}

} // namespace lumenfold
