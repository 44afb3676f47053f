#pragma once

// Two small stores of whole settings beside the parameter record: a two-step undo, and
// twenty-five memory dots kept as settings files in the program's private folder.

#include <array>
#include <cstdint>
#include <string>

#include "settings/parameter_record.h"
#include "settings/settings_file.h"

namespace lumenfold {

// The settings a snapshot holds: everything but the centre.
struct SettingsSnapshot {
    uint16_t colours[18]; // sun, flare, halo, spare 1, spike, spare 2
    int32_t integers[31]; // spike_brightness .. flare_count, bow_smear .. flare_brightness
    float directions[6];  // flare x, y, z, spike x, y, z
    char settings_name[kTextBytes];
};

void save_snapshot(const ParameterRecord& params, SettingsSnapshot& snapshot);
void restore_snapshot(const SettingsSnapshot& snapshot, ParameterRecord& params);

struct UndoStore {
    SettingsSnapshot slots[2];
    uint8_t valid[2];
    uint8_t with_file[2]; // the slot's state was also written to its undo file
    int32_t current;      // the slot holding the latest recorded state
};

constexpr int32_t kMemoryDots = 25;
constexpr int32_t kScratchDot = 25; // parks the settings during batch work

struct MemoryDots {
    int32_t occupied[kMemoryDots];
    int32_t display[kMemoryDots]; // 0 empty, 1 occupied, 2 occupied and current
    int32_t last_dot;             // most recently stored or recalled, or -1
};

// Names of the program's files inside its folder.
std::string undo_file(const std::string& folder, int32_t slot);
std::string dot_file(const std::string& folder, int32_t dot);
std::string dot_map_file(const std::string& folder);
std::string last_used_file(const std::string& folder);

// Reads the last-used settings kept in `folder` over `params`: a missing or unreadable file
// leaves them as they are; a short one gives what it holds.
void read_last_used(const std::string& folder, ParameterRecord& params);

// Records the settings as they are now in the other slot, which becomes current. Kind 1 also
// writes the slot's undo file (with `picture`, which may be null).
void push_undo(UndoStore& store, const ParameterRecord& params, int kind, const std::string& folder,
               const SettingsPicture* picture);

// Swaps back to the other slot's state when it holds one; a slot recorded with its file reads
// the file in full (centre and picture too, into `picture` when not null).
void undo(UndoStore& store, ParameterRecord& params, const std::string& folder,
          SettingsPicture* picture);

void reset_dots(MemoryDots& dots); // all empty, no last dot

// Dot operations; indices above 24 (and below 0) are ignored.
int32_t store_dot(MemoryDots& dots, int32_t n, const ParameterRecord& params,
                  const std::string& folder, const SettingsPicture* picture);
bool recall_dot(MemoryDots& dots, int32_t n, ParameterRecord& params, const std::string& folder,
                SettingsPicture* picture);
void show_dot(MemoryDots& dots, int32_t n, const std::string& folder, SettingsPicture* preview);
void clear_dot(MemoryDots& dots, int32_t n);
void clear_dots(MemoryDots& dots);
void show_dots(MemoryDots& dots);
int32_t first_free_dot(const MemoryDots& dots);

// The map file: 40, then the 25 occupied flags, big-endian 32-bit. A file that already holds
// them is left as it is.
int32_t save_dot_map(const MemoryDots& dots, const std::string& folder);
void load_dot_map(MemoryDots& dots, const std::string& folder);

} // namespace lumenfold
