#pragma once

// The metadata written with Lumenfold's pictures: keywords, an IPTC block (caption, date,
// source, keywords) and a minimal EXIF block naming the software. JPEG files carry both with
// their prefixes; layered documents carry them without.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

// The maker's web address, in the comment marker, the IPTC source record and the layered
// document's address resource; chosen when the program is built.
#ifndef LUMENFOLD_MAKER_ADDRESS
#define LUMENFOLD_MAKER_ADDRESS "https://lumenfold.app"
#endif
constexpr const char* kMakerAddress = LUMENFOLD_MAKER_ADDRESS;

// Up to 19 keywords, each shorter than 50 bytes.
struct KeywordList {
    static constexpr size_t kMaxEntries = 19;
    static constexpr size_t kMaxBytes = 50; // a keyword must be shorter than this
    std::vector<std::string> entries;
};

void keyword_list_init(KeywordList& list);

// Appends `text` unless the list is full, the text is empty or 50 bytes or longer, or an entry
// already present begins with it (letter case ignored).
void keyword_list_add(KeywordList& list, const std::string& text);

// The keywords of an export: "HDR" and "high dynamic range" for 32-bit float, "eclipse" for
// sun type 3, for sun type 1 "vortices" and "monopoles" when on, the glue's name unless normal.
struct ExportKeywords {
    bool float32 = false;
    int32_t sun_type = 1;
    bool vortices = false;
    bool monopoles = false;
    int32_t glue = 1;
};
void add_export_keywords(KeywordList& list, const ExportKeywords& options);

// The IPTC data: record version, source, date created ("YYYYMMDD", UTC), caption "Made with
// Lumenfold", keyword "Lumenfold", then the list's keywords; an odd total gains one zero byte.
// With `out` null only the length is computed. Returns the block's length.
size_t build_iptc(std::vector<uint8_t>* out, bool with_prefix, const KeywordList& keywords,
                  const std::string& date);

// The EXIF block: a big-endian TIFF structure with one entry, Software = "Lumenfold".
size_t build_exif(std::vector<uint8_t>* out, bool with_prefix);

// Today's date in UTC as "YYYYMMDD".
std::string today_utc();

} // namespace lumenfold
