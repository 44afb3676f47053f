#pragma once

// Settings files: a complete set of settings with an optional small JPEG picture, in one
// big-endian format of 32-bit integers. The same format serves presets (".q4q"), the last-used
// settings, undo steps and memory dots. The reader accepts every older version and converts
// old values on the way in.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/whole_file.h"
#include "settings/parameter_record.h"

namespace lumenfold {

constexpr int32_t kSettingsFileVersion = 40;

// File helper results.
constexpr int32_t kFileOk = 0;
constexpr int32_t kFileCannotOpen = 99;
constexpr int32_t kFileReadFailed = -19;
constexpr int32_t kFileWriteFailed = -20;

// The picture block: kind 1 is a JPEG stream of width × height pixels.
constexpr int32_t kPictureNone = 0;
constexpr int32_t kPictureJpeg = 1;
constexpr int32_t kMaxPictureSide = 128;
constexpr int32_t kMaxPictureBytes = 128 * 128 * 3;

struct SettingsPicture {
    int32_t kind = kPictureNone;
    int32_t width = 0; // 0..128 when read
    int32_t height = 0;
    std::vector<uint8_t> jpeg; // kind 1 only
};

// The settings as a version-40 file image, with `picture` (kind 1) or without (nullptr).
std::vector<uint8_t> encode_settings(const ParameterRecord& params, const SettingsPicture* picture);

// Reads a file image into `params` (when `load`) and `picture` (when not nullptr). Values the
// data lacks at its end leave their fields as they were; the result is then kFileReadFailed,
// as it is for data that is not a settings file at all (then nothing is changed).
int32_t decode_settings(const uint8_t* data, size_t size, ParameterRecord* params,
                        SettingsPicture* picture);

// A whole-file replacement's outcome as a file helper result.
int32_t file_result(ReplaceResult result);

// Writes the settings file at `path`. The file is replaced as a whole: written beside it under
// a temporary name and then renamed, so a failure never leaves half a file where a good one
// stood. Returns kFileOk, kFileCannotOpen or kFileWriteFailed.
int32_t write_settings_file(const std::string& path, const ParameterRecord& params,
                            const SettingsPicture* picture);

// As write_settings_file, but a file that already holds exactly these bytes is left alone
// (kFileOk): for the files rewritten after every run, which mostly come out the same.
int32_t update_settings_file(const std::string& path, const ParameterRecord& params,
                             const SettingsPicture* picture);

// Reads the settings file at `path` into `params` when `load` is true (the caller has loaded
// the defaults first), and its picture into `picture` when not nullptr. Returns kFileOk,
// kFileCannotOpen, or kFileReadFailed for a short or foreign file.
int32_t read_settings_file(const std::string& path, ParameterRecord& params, bool load,
                           SettingsPicture* picture);

} // namespace lumenfold
