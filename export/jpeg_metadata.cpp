/*
 * Builds the metadata blocks written with exported pictures: IPTC records wrapped in an image
 * resource with the 8BIM signature, and a one-entry big-endian TIFF block for EXIF, each
 * optionally after its marker prefix. Keywords reach the IPTC records through keyword_list_add,
 * which keeps the list within its limits and free of repeats.
 */
#include "export/jpeg_metadata.h"

#include <strings.h>

#include <cstdio>
#include <ctime>

#include "composite/glue_modes.h"
#include "platform/big_endian.h"

namespace lumenfold {

namespace {

constexpr char kIptcPrefix[] = "Photoshop 3.0"; // followed by a zero byte: 14 bytes
// Its own terminator is the first zero byte; build_exif adds the second.
constexpr char kExifPrefix[] = "Exif";          // followed by two zero bytes: 6 bytes

void put_text(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// One IPTC record: 1C 02, the dataset, a 16-bit length and the bytes.
void put_record(std::vector<uint8_t>& out, uint8_t dataset, const std::string& bytes) {
    out.push_back(0x1C);
    out.push_back(0x02);
    out.push_back(dataset);
    put_be16(out, uint32_t(bytes.size()));
    put_text(out, bytes);
}

} // namespace

void keyword_list_init(KeywordList& list) {
    list.entries.clear();
}

void keyword_list_add(KeywordList& list, const std::string& text) {
    // Repeats are caught by prefix, ignoring letter case. With "Eclipse photos" present, "eclipse"
    // is refused, yet "Eclipse photos 2" is added, because only entries at least as long as the
    // text are compared.
    if (list.entries.size() >= KeywordList::kMaxEntries || text.empty() ||
        text.size() >= KeywordList::kMaxBytes) {
        return;
    }
    for (const std::string& entry : list.entries) {
        if (entry.size() >= text.size() &&
            strncasecmp(entry.c_str(), text.c_str(), text.size()) == 0) {
            return;
        }
    }
    list.entries.push_back(text);
}

void add_export_keywords(KeywordList& list, const ExportKeywords& options) {
    if (options.float32) {
        keyword_list_add(list, "HDR");
        keyword_list_add(list, "high dynamic range");
    }
    if (options.sun_type == 3) {
        keyword_list_add(list, "eclipse");
    }
    if (options.sun_type == 1) {
        if (options.vortices) {
            keyword_list_add(list, "vortices");
        }
        if (options.monopoles) {
            keyword_list_add(list, "monopoles");
        }
    }
    // Glue 1 adds nothing; any other glue adds the text that glue_name gives for it.
    if (options.glue != 1) {
        keyword_list_add(list, glue_name(options.glue));
    }
}

size_t build_iptc(std::vector<uint8_t>* out, bool with_prefix, const KeywordList& keywords,
                  const std::string& date) {
    std::vector<uint8_t> records;
    // Dataset 0, the record version, comes first.
    put_record(records, 0, std::string("\x00\x02", 2));
    put_record(records, 115, kMakerAddress);
    put_record(records, 55, date);
    put_record(records, 120, "Made with Lumenfold");
    put_record(records, 25, "Lumenfold");
    for (const std::string& keyword : keywords.entries) {
        if (!keyword.empty()) {
            put_record(records, 25, keyword);
        }
    }
    // Image resource data is padded to an even length.
    if (records.size() % 2 == 1) {
        records.push_back(0);
    }
    std::vector<uint8_t> block;
    if (with_prefix) {
        for (const char c : kIptcPrefix) { // its terminator included
            block.push_back(uint8_t(c));
        }
    }
    // Resource header: the signature, id 0x0404, an empty name padded to two zero bytes, then the
    // 32-bit data length.
    put_text(block, "8BIM");
    put_be16(block, 0x0404);
    put_be16(block, 0);
    put_be32(block, uint32_t(records.size()));
    block.insert(block.end(), records.begin(), records.end());
    if (out != nullptr) {
        *out = block;
    }
    return block.size();
}

// Offsets count from the "MM" byte-order mark. The header is 8 bytes, the entry count sits at 8,
// the 12-byte entry at 10 and the next-directory offset at 22, so the 10-byte string lands at 26.
// The block is 36 bytes, or 42 with the prefix.
size_t build_exif(std::vector<uint8_t>* out, bool with_prefix) {
    std::vector<uint8_t> block;
    if (with_prefix) {
        for (const char c : kExifPrefix) {
            block.push_back(uint8_t(c));
        }
        block.push_back(0);
    }
    put_text(block, "MM");
    put_be16(block, 42);
    put_be32(block, 8);      // the first directory
    put_be16(block, 1);      // one entry
    put_be16(block, 0x0131); // Software
    put_be16(block, 2);      // ASCII
    put_be32(block, 10);     // "Lumenfold" and its terminator
    put_be32(block, 26);     // where they are
    put_be32(block, 0);      // no next directory
    put_text(block, "Lumenfold");
    block.push_back(0);
    if (out != nullptr) {
        *out = block;
    }
    return block.size();
}

std::string today_utc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday);
    return text;
}

} // namespace lumenfold
