// Layered documents: every section at each depth, read back by a small reader of the format.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/psd_writer.h"
#include "render/pyramid_image.h"

namespace lumenfold {
namespace {

// A cursor over big-endian bytes.
struct Reader {
    // Holds a reference, so the vector must outlive the reader; at() throws past the end, so a
    // short file fails the test instead of reading beyond it.
    const std::vector<uint8_t>& d;
    size_t at = 0;
    uint32_t u8() { return d.at(at++); }
    uint32_t u16() {
        const uint32_t v = uint32_t(d.at(at)) << 8 | d.at(at + 1);
        at += 2;
        return v;
    }
    uint32_t u32() {
        // High half first, as big-endian requires.
        const uint32_t hi = u16();
        return hi << 16 | u16();
    }
    std::string text(size_t n) {
        std::string s(d.begin() + long(at), d.begin() + long(at + n));
        at += n;
        return s;
    }
};

// A picture whose every channel value is known: a ramp across, alpha varying down.
std::unique_ptr<PyramidImage> ramp_picture(int32_t w, int32_t h, PictureFormat format) {
    auto picture = PyramidImage::create(w, h, format, true);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Red ramps from 0 to 1 across, green the reverse and blue half of red; alpha is 1 on
            // row 0, then y / h, so for h = 13 it ranges from 1/13 to 12/13. w must be above 1.
            const float v = float(x) / float(w - 1);
            const float a = y == 0 ? 1.0f : float(y) / float(h);
            picture->store(0, x, y, {v, 1.0f - v, 0.5f * v, a});
        }
    }
    return picture;
}

PictureFormat format_for(int32_t bytes) {
    // A width of 1 or 2 maps to an integer format; any other value means float.
    return bytes == 1   ? PictureFormat::rgba8
           : bytes == 2 ? PictureFormat::rgba16
                        : PictureFormat::rgba_float;
}

// Writes through a descriptor sink into a unique file from mkstemp, reads the bytes back and
// deletes the file.
std::vector<uint8_t> write_to_memory(const PsdContent& content, PyramidImage& picture) {
    char name[] = "/tmp/lumenfold-psd-XXXXXX";
    const int fd = mkstemp(name);
    int32_t result;
    {
        // The inner block destroys the sink before close(fd) runs.
        PsdSink sink(fd);
        result = write_psd(content, &picture, {}, sink);
    }
    close(fd);
    EXPECT_EQ(result, 0);
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(name);
    return bytes;
}

PsdContent content_of(int32_t w, int32_t h, int32_t bytes) {
    PsdContent c;
    c.options.width = w;
    c.options.height = h;
    c.options.bytes_per_channel = bytes;
    // One default layer, with IPTC built from an empty keyword list and EXIF added.
    c.layers.push_back(LayerInfo{});
    KeywordList keywords;
    keyword_list_init(keywords);
    build_iptc(&c.iptc, false, keywords, "20261213");
    build_exif(&c.exif, false);
    return c;
}

// The value a sample of the picture is written as in the layer's channel data.
uint32_t channel_value(const PyramidImage& p, int32_t x, int32_t y, int32_t c) {
    const uint8_t* at = p.pixel(0, x, y);
    switch (p.format()) {
    case PictureFormat::rgba8:
        return at[c];
    case PictureFormat::rgba16: {
        uint16_t v;
        std::memcpy(&v, at + 2 * c, 2);
        // Picture samples run 0–32768 and are doubled for the file's 0–65535, except that 32768
        // maps to 65535, since doubling it would need 17 bits.
        return v == 0x8000 ? 65535 : 2u * v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, at + 4 * c, 4);
        // Floats are compared as their raw bits.
        return v;
    }
    }
}

uint32_t merged_value(const PyramidImage& p, int32_t x, int32_t y, int32_t c) {
    // (x ^ y) & 8 flips every 8 pixels in each direction, giving a checkerboard of light and dark
    // squares.
    const bool light = ((x ^ y) & 8) == 0;
    const uint8_t* at = p.pixel(0, x, y);
    if (p.format() == PictureFormat::rgba8) {
        const uint32_t k = light ? 255 : 204, a = at[3];
        // Over a light square of 255, colour 0 with alpha 128 gives (127 × 255 + 0) / 255 = 127.
        return ((255 - a) * k + at[c] * a) / 255;
    }
    if (p.format() == PictureFormat::rgba16) {
        uint16_t cv, av;
        std::memcpy(&cv, at + 2 * c, 2);
        std::memcpy(&av, at + 6, 2);
        // The 16-bit squares are the 8-bit 255 and 204 scaled by 128; the blend works in 1/32768
        // steps before the same doubling.
        const uint32_t k = light ? 32640 : 26112;
        const uint32_t v = (k * (0x8000u - av) + uint32_t(av) * cv) >> 15;
        return v == 0x8000 ? 65535 : 2 * v;
    }
    // Float merged samples equal the layer's: no checkerboard is blended in.
    return channel_value(p, x, y, c);
}

uint32_t read_value(Reader& r, int32_t bytes) {
    return bytes == 1 ? r.u8() : bytes == 2 ? r.u16() : r.u32();
}

TEST(PsdWriter, EverySectionAtEachDepthReadsBack) {
    const int32_t w = 21, h = 13; // odd sizes: padding and rounding show
    for (const int32_t bytes : {1, 2, 4}) {
        SCOPED_TRACE(bytes);
        auto picture = ramp_picture(w, h, format_for(bytes));
        const PsdContent content = content_of(w, h, bytes);
        const std::vector<uint8_t> file = write_to_memory(content, *picture);
        // psd_size computes the length without writing, and it must equal the written size.
        EXPECT_EQ(file.size(), psd_size(content)); // the size-only mode agrees
        Reader r{file};

        // Header.
        EXPECT_EQ(r.text(4), "8BPS");
        EXPECT_EQ(r.u16(), 1u);
        // Skips the six reserved bytes after the version.
        r.at += 6;
        // Four channels at 16 bits, since a fourth plane of 65535 follows the merged image; three
        // otherwise.
        EXPECT_EQ(r.u16(), bytes == 2 ? 4u : 3u);
        EXPECT_EQ(r.u32(), uint32_t(h));
        EXPECT_EQ(r.u32(), uint32_t(w));
        EXPECT_EQ(r.u16(), uint32_t(8 * bytes));
        // Colour mode 3 is RGB.
        EXPECT_EQ(r.u16(), 3u);

        // Colour mode data: the HDR toning block for floats only.
        const uint32_t mode_length = r.u32();
        EXPECT_EQ(mode_length, bytes == 4 ? 74u : 0u);
        // The 70 bytes after the "hdrt" tag are skipped unread.
        if (mode_length == 74) {
            EXPECT_EQ(r.text(4), "hdrt");
            r.at += 70;
        }

        // Resources, in order, each padded to even.
        const uint32_t resources = r.u32();
        const size_t resources_end = r.at + resources;
        std::vector<uint32_t> ids;
        // Each resource is a signature, an id, an empty two-byte name, a length, and data padded
        // to an even size.
        while (r.at < resources_end) {
            EXPECT_EQ(r.text(4), "8BIM");
            ids.push_back(r.u16());
            EXPECT_EQ(r.u16(), 0u);
            const uint32_t length = r.u32();
            if (ids.back() == 1005) {
                EXPECT_EQ(r.u32(), 72u << 16); // 72 pixels per inch
                // Steps back so the skip below covers the whole block.
                r.at -= 4;
            }
            r.at += length + (length & 1);
        }
        EXPECT_EQ(r.at, resources_end);
        std::vector<uint32_t> expected = {1001, 1005, 1011, 1016, 1035, 1028, 1058};
        if (bytes == 4) {
            // 1069 and 1072 appear only in float files, before 1024 and 1026.
            expected.insert(expected.end(), {1069, 1072});
        }
        expected.insert(expected.end(), {1024, 1026});
        EXPECT_EQ(ids, expected);
        // The section's length by its formula: fixed blocks, the IPTC block, EXIF, floats.
        const uint64_t address = (std::strlen(kMakerAddress) + 1) / 2 * 2;
        EXPECT_EQ(resources, 344 + address + 2 + content.iptc.size() + 48 + (bytes == 4 ? 32 : 0));

        // Layer and mask information.
        const uint32_t section = r.u32();
        const size_t section_end = r.at + section;
        // Deeper files start with two zero lengths and an empty Mt16/Mt32 block, and carry the
        // layers in an Lr16/Lr32 block.
        if (bytes != 1) {
            EXPECT_EQ(r.u32(), 0u);
            EXPECT_EQ(r.u32(), 0u);
            EXPECT_EQ(r.text(8), bytes == 2 ? "8BIMMt16" : "8BIMMt32");
            EXPECT_EQ(r.u32(), 0u);
            EXPECT_EQ(r.text(8), bytes == 2 ? "8BIMLr16" : "8BIMLr32");
        }
        const size_t info_start = r.at;
        const uint32_t info_length = r.u32();
        EXPECT_EQ(int16_t(r.u16()), 1);
        const size_t record_start = r.at;
        // The bounds are top 0, left 0, bottom h, right w: the whole picture.
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_EQ(r.u32(), uint32_t(h));
        EXPECT_EQ(r.u32(), uint32_t(w));
        EXPECT_EQ(r.u16(), 4u);
        // Channel −1 is transparency, 0–2 are colour, and each length is a 2-byte compression word
        // plus w × h samples.
        for (const int32_t id : {-1, 0, 1, 2}) {
            EXPECT_EQ(int16_t(r.u16()), id);
            EXPECT_EQ(r.u32(), uint32_t(bytes * w * h + 2));
        }
        EXPECT_EQ(r.text(8), "8BIMnorm");
        EXPECT_EQ(r.u8(), 255u);
        EXPECT_EQ(r.u8(), 0u);
        // The flags byte is 0x28 at integer depths and 0x08 for floats.
        EXPECT_EQ(r.u8(), bytes == 4 ? 0x08u : 0x28u);
        EXPECT_EQ(r.u8(), 0u);
        // 4 bytes of mask length, 4 of blending-range length, 40 of ranges, and the name at 8
        // bytes (1 + 7) make 56.
        EXPECT_EQ(r.u32(), 56u); // 48 + the padded name
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_EQ(r.u32(), 40u);
        r.at += 40;
        EXPECT_EQ(r.u8(), 7u);
        EXPECT_EQ(r.text(7), "layer 1");
        // 16 bounds + 2 count + 4 × 6 channel entries + 12 blend bytes + 4 length + 56 extra =
        // 114.
        EXPECT_EQ(r.at - record_start, 114u); // the record of "layer 1"
        // Channel data follows the order of the channel entries, transparency first, each with a
        // zero (raw) compression word.
        for (const int32_t c : {3, 0, 1, 2}) {
            EXPECT_EQ(r.u16(), 0u);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    ASSERT_EQ(read_value(r, bytes), channel_value(*picture, x, y, c))
                        << c << " " << x << "," << y;
                }
            }
        }
        // The layer info length counts everything after its own four bytes.
        EXPECT_EQ(r.at - info_start - 4, info_length);
        if (bytes == 1) {
            EXPECT_EQ(r.u32(), 0u); // global mask
        } else {
            // At 16 and 32 bits the layer info is padded to a multiple of four counted from its
            // length field.
            r.at = (r.at - info_start + 3) / 4 * 4 + info_start;
        }
        if (bytes == 4) {
            EXPECT_EQ(r.text(8), "8BIMLMsk");
            EXPECT_EQ(r.u32(), 14u);
            // Its 14 bytes padded to 16.
            r.at += 16;
            EXPECT_EQ(r.text(8), "8BIMPat3");
            EXPECT_EQ(r.u32(), 0u);
        }
        EXPECT_EQ(r.at, section_end);

        // The merged image: over the checkerboard, or the floats; a 16-bit fourth plane of
        // 65535.
        EXPECT_EQ(r.u16(), 0u);
        for (int32_t c = 0; c < (bytes == 2 ? 4 : 3); ++c) {
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    // The fourth 16-bit plane is always 65535.
                    const uint32_t want = c == 3 ? 65535 : merged_value(*picture, x, y, c);
                    ASSERT_EQ(read_value(r, bytes), want) << c << " " << x << "," << y;
                }
            }
        }
        // Nothing may follow the merged image.
        EXPECT_EQ(r.at, file.size());
    }
}

TEST(PsdWriter, AnOddProfileIsPaddedAndMoreLayersAreDescribed) {
    auto picture = ramp_picture(8, 8, PictureFormat::rgba8);
    PsdContent content = content_of(8, 8, 1);
    // A three-byte profile has an odd length, so one pad byte follows it.
    const std::vector<uint8_t> icc = {1, 2, 3};
    content.icc = &icc;
    LayerInfo halo;
    halo.name = "halo";
    halo.hidden = true;
    std::memcpy(halo.blend_key, "scrn", 5);
    content.layers.push_back(halo);
    const std::vector<uint8_t> file = write_to_memory(content, *picture);
    EXPECT_EQ(file.size(), psd_size(content));
    Reader r{file};
    // The 26-byte header plus the zero colour-mode length at 8 bits.
    r.at = 26 + 4;
    const uint32_t resources = r.u32();
    const size_t end = r.at + resources;
    bool profile = false;
    while (r.at < end) {
        ASSERT_EQ(r.text(4), "8BIM");
        const uint32_t id = r.u16();
        r.u16();
        const uint32_t length = r.u32();
        if (id == 1039) {
            profile = true;
            EXPECT_EQ(length, 3u);
            EXPECT_EQ(r.u8(), 1u);
            r.at -= 1;
        }
        if (id == 1024) {
            EXPECT_EQ(r.u16(), 2u);
            r.at -= 2;
        }
        r.at += length + (length & 1);
    }
    EXPECT_TRUE(profile);
    EXPECT_EQ(r.at, end); // the block after the profile is where a reader looks for it
    // Skips the section length and the layer info length.
    r.u32();
    r.u32();
    EXPECT_EQ(r.u16(), 2u); // two layers
    r.at += 114;            // "layer 1"
    // The second record: "halo" (5 bytes with its length, padded to 8), hidden, screen.
    r.at += 16 + 2 + 24;
    EXPECT_EQ(r.text(8), "8BIMscrn");
    r.at += 2;
    // The integer-depth 0x28 with 0x02 added because the layer is hidden.
    EXPECT_EQ(r.u8(), 0x28u | 0x02u);
}

TEST(PsdWriter, RunRefusesWhatTheFormatCannotHoldAndLeavesNothing) {
    const std::string folder = std::filesystem::temp_directory_path() / "lumenfold-psd-run";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    PsdExport job;
    job.path = folder + "/big.psd";
    job.options.width = kPsdMaxSide + 1;
    job.options.height = 10;
    EXPECT_EQ(run_psd_export(job), kPsdTooLarge);
    // Four channels of 25000 × 25000 × 2 bytes come to 5 000 000 000, beyond a 32-bit length.
    job.options.width = 25000; // fits the sides, not the 32-bit lengths at 16 bits
    job.options.height = 25000;
    job.options.bytes_per_channel = 2;
    EXPECT_EQ(run_psd_export(job), kPsdTooLarge);

    // Resets every option to its default before the size is set again.
    job.options = {};
    job.options.width = 16;
    job.options.height = 8;
    job.path = folder + "/no-such-folder/x.psd";
    EXPECT_EQ(run_psd_export(job), kPsdCannotOpen);

    // A renderer that fails: its code ends the export and no file appears.
    job.path = folder + "/failed.psd";
    // The renderer's code is returned unchanged and the folder stays empty.
    job.renderer.render = [](void*, int32_t, PyramidImage&) {
        return int32_t(-128);
    };
    EXPECT_EQ(run_psd_export(job), -128);
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    job.renderer.render = [](void*, int32_t, PyramidImage&) {
        return int32_t(0);
    };
    EXPECT_EQ(run_psd_export(job), 0);
    EXPECT_TRUE(std::filesystem::exists(job.path));
    std::filesystem::remove_all(folder);
}

TEST(PsdWriter, KeywordsFollowTheSettings) {
    struct Case {
        int32_t glue;
        int32_t sun_type;
        bool has_screen;
    };
    // Glue 10 adds a second keyword containing "screen"; glue 1 with sun type 2 leaves only the
    // one.
    for (const Case c : {Case{1, 2, false}, Case{10, 2, true}}) {
        KeywordList list;
        keyword_list_init(list);
        ExportKeywords options;
        options.glue = c.glue;
        options.sun_type = c.sun_type;
        add_export_keywords(list, options);
        std::vector<uint8_t> iptc;
        build_iptc(&iptc, false, list, "20261213");
        const std::string text(iptc.begin(), iptc.end());
        EXPECT_EQ(text.find("screen") != std::string::npos, c.has_screen);
        // Record 2:25 holds a keyword: only "Lumenfold" with glue "normal" and a flat sun.
        size_t keywords = 0;
        for (size_t i = 0; i + 2 < iptc.size(); ++i) {
            keywords += iptc[i] == 0x1C && iptc[i + 1] == 2 && iptc[i + 2] == 25;
        }
        EXPECT_EQ(keywords, c.has_screen ? 2u : 1u);
    }
}

} // namespace
} // namespace lumenfold
