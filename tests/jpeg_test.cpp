/*
 * Tests the JPEG export path. It covers keyword lists, the IPTC and EXIF blocks placed in the
 * file, the quantisation tables, the writer that pulls pixels through a PictureSource, and the
 * reader that decodes into a Picture8 with a requested channel count and largest side. Small
 * helpers build a gradient picture, walk the marker segments before the first scan, write bytes to
 * a temporary file and capture a shell command's output, so that djpeg and exiftool can check the
 * files on their own. The last tests send a picture through a settings file and compress a float
 * offscreen picture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "export/jpeg_codec.h"
#include "export/jpeg_metadata.h"
#include "render/pyramid_image.h"
#include "settings/settings_file.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

// A picture with a smooth gradient and a bright square, as 8-bit RGBA.
Picture8 test_picture(int32_t w, int32_t h) {
    Picture8 p;
    p.width = w;
    p.height = h;
    p.channels = 4;
    p.pixels.resize(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = &p.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // The square lies strictly between a third and a half of each side, giving sharp edges
            // against the gradient.
            const bool square = x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2;
            // std::max keeps the divisor at least 1 when a side is a single pixel.
            px[0] = uint8_t(square ? 250 : x * 255 / std::max(w - 1, 1));
            px[1] = uint8_t(square ? 240 : y * 255 / std::max(h - 1, 1));
            px[2] = uint8_t(square ? 200 : 90);
            px[3] = 255;
        }
    }
    return p;
}

std::vector<uint8_t> encode(const Picture8& picture, const JpegOptions& options = {}) {
    std::vector<uint8_t> out;
    const PictureSource source = picture_source(picture);
    // Any status other than kJpegWritten fails the calling test, but the helper still returns
    // whatever bytes were produced.
    EXPECT_EQ(write_jpeg(&source, out, options), kJpegWritten);
    return out;
}

// The markers of a JPEG stream up to the first scan, in order.
std::vector<int> markers(const std::vector<uint8_t>& jpeg) {
    std::vector<int> found;
    // Each segment after SOI is 0xFF, a marker byte and a big-endian length that counts its own
    // two bytes, so the next marker lies 2 + length further on. The walk stops at SOS (0xDA), at a
    // byte that is not 0xFF, or when fewer than four bytes remain.
    size_t i = 2; // after SOI
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const int marker = jpeg[i + 1];
        found.push_back(marker);
        if (marker == 0xDA) {
            break;
        }
        i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    return found;
}

std::string write_temp(const std::vector<uint8_t>& bytes, const char* suffix) {
    char pattern[] = "/tmp/lumenfold-jpeg-XXXXXX";
    // mkstemp only reserves a unique name. The file is then renamed so the path ends in the given
    // suffix, and the bytes overwrite it.
    const int fd = mkstemp(pattern);
    EXPECT_GE(fd, 0);
    close(fd);
    const std::string path = std::string(pattern) + suffix;
    std::rename(pattern, path.c_str());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::string run(const std::string& command) {
    std::string output;
    // pclose is the deleter, so the pipe closes on every return path. A failed popen records a
    // failure and yields empty output.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    EXPECT_NE(pipe, nullptr) << command;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) {
        output += buffer;
    }
    return output;
}

// A small display profile: the 128-byte header and one tag, a copyright text, padded to
// `size` bytes.
std::vector<uint8_t> minimal_profile(size_t size) {
    // At least 172 bytes, enough for the header, the one-entry tag table and the tag data at
    // offset 144.
    std::vector<uint8_t> p(std::max<size_t>(size, 172), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        p[at] = uint8_t(v >> 24);
        p[at + 1] = uint8_t(v >> 16);
        p[at + 2] = uint8_t(v >> 8);
        p[at + 3] = uint8_t(v);
    };
    // The first header word is the size of the whole profile, big-endian like every field written
    // here.
    put32(0, uint32_t(p.size()));
    put32(8, 0x02100000);                    // version 2.1
    std::memcpy(&p[12], "mntrRGB XYZ ", 12); // class, colour space, connection space
    std::memcpy(&p[36], "acsp", 4);
    put32(128, 1); // one tag
    std::memcpy(&p[132], "cprt", 4);
    // The tag entry gives its data offset and size. The text data begins with its type and four
    // zero bytes, and the memcpy copies the string's closing NUL as well.
    put32(136, 144);
    put32(140, 27);
    std::memcpy(&p[144], "text\0\0\0\0Lumenfold test", 23);
    return p;
}

} // namespace

TEST(Keywords, AddRules) {
    KeywordList list;
    keyword_list_init(list);
    // Empty entries are refused.
    keyword_list_add(list, "");
    keyword_list_add(list, std::string(49, 'a'));
    // 49 characters are accepted and 50 are refused.
    keyword_list_add(list, std::string(50, 'b'));
    keyword_list_add(list, "Screen");
    keyword_list_add(list, "sCREEN");    // the same, in other letters
    keyword_list_add(list, "scr");       // the beginning of an entry already present
    keyword_list_add(list, "screening"); // longer than the entry: new
    // Only the 49-character entry, the first spelling of the word and the longer word survive the
    // rules above.
    EXPECT_EQ(list.entries,
              (std::vector<std::string>{std::string(49, 'a'), "Screen", "screening"}));
    // Of thirty further entries only sixteen are kept, and the list stops at 19.
    for (int i = 0; i < 30; ++i) {
        keyword_list_add(list, "k" + std::to_string(i) + "x");
    }
    EXPECT_EQ(list.entries.size(), 19u);
}

TEST(Keywords, ExportKeywordsInOrder) {
    KeywordList list;
    add_export_keywords(list, {true, 1, true, true, 10});
    EXPECT_EQ(list.entries, (std::vector<std::string>{"HDR", "high dynamic range", "vortices",
                                                      "monopoles", "screen"}));
    KeywordList eclipse;
    // With these settings only a single word is added.
    add_export_keywords(eclipse, {false, 3, true, true, 1});
    EXPECT_EQ(eclipse.entries, (std::vector<std::string>{"eclipse"}));
}

TEST(Metadata, IptcBlock) {
    KeywordList none;
    std::vector<uint8_t> block;
    // Passing nullptr returns the same size without writing, so callers can size the block before
    // building it.
    const size_t size = build_iptc(&block, true, none, "20261212");
    EXPECT_EQ(size, block.size());
    EXPECT_EQ(build_iptc(nullptr, true, none, "20261212"), size); // the size-only pass
    // With the header flag, the block opens with the 14-byte signature including its NUL, followed
    // by an 8BIM resource with id 0x0404.
    EXPECT_EQ(std::string(block.begin(), block.begin() + 14), std::string("Photoshop 3.0\0", 14));
    EXPECT_EQ(std::string(block.begin() + 14, block.begin() + 18), "8BIM");
    EXPECT_EQ(block[18], 0x04);
    EXPECT_EQ(block[19], 0x04);
    // The big-endian data length sits at bytes 22 to 25, the data follows at 26, and its length is
    // even.
    const size_t length = size_t(block[22]) << 24 | size_t(block[23]) << 16 |
                          size_t(block[24]) << 8 | size_t(block[25]);
    EXPECT_EQ(length, block.size() - 26);
    EXPECT_EQ(length % 2, 0u);
    // Five records: version, source, date, caption, keyword "Lumenfold".
    int records = 0;
    // Each record is 0x1C, a record number, a dataset number and a big-endian length in bytes 3
    // and 4, so the walk steps 5 + length.
    for (size_t i = 26; i + 5 <= block.size() && block[i] == 0x1C; ++records) {
        i += 5 + (size_t(block[i + 3]) << 8 | block[i + 4]);
    }
    EXPECT_EQ(records, 5);
    std::vector<uint8_t> bare;
    // Without the header flag the 14-byte signature is left out.
    EXPECT_EQ(build_iptc(&bare, false, none, "20261212"), size - 14);
}

TEST(Metadata, ExifBlockNamesTheSoftware) {
    std::vector<uint8_t> block;
    // The flag adds the six-byte Exif prefix: 42 bytes with it and 36 without.
    EXPECT_EQ(build_exif(&block, true), 42u);
    EXPECT_EQ(build_exif(nullptr, false), 36u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 6), std::string("Exif\0\0", 6));
    // MM marks the TIFF data as big-endian, and the software name fills the block from byte 32 to
    // its end.
    EXPECT_EQ(std::string(block.begin() + 6, block.begin() + 8), "MM");
    EXPECT_EQ(std::string(block.begin() + 32, block.end()), std::string("Lumenfold\0", 10));
}

TEST(JpegWriter, LevelEightTablesAreTheFixedOnes) {
    EXPECT_EQ(luminance_table(8)[0], 2);
    EXPECT_EQ(luminance_table(8)[36], 8);
    EXPECT_EQ(luminance_table(8)[63], 12);
    EXPECT_EQ(chrominance_table(8)[7], 15);
    EXPECT_EQ(chrominance_table(8)[9], 4);
    // Level 0 is the coarsest table, with entries from 12 to 51. Level 9 has no entry above 8.
    EXPECT_EQ(*std::min_element(luminance_table(0).begin(), luminance_table(0).end()), 12);
    EXPECT_EQ(*std::max_element(luminance_table(0).begin(), luminance_table(0).end()), 51);
    EXPECT_EQ(*std::max_element(chrominance_table(0).begin(), chrominance_table(0).end()), 34);
    EXPECT_EQ(*std::max_element(luminance_table(9).begin(), luminance_table(9).end()), 8);
    // Every entry falls or stays the same from one level to the next, so raising the level never
    // coarsens any coefficient.
    for (int level = 0; level < 9; ++level) {
        for (size_t i = 0; i < 64; ++i) {
            ASSERT_GE(luminance_table(level)[i], luminance_table(level + 1)[i]) << level;
        }
    }
}

TEST(JpegWriter, MarkersInOrderAndSmallPicturesRaisedToSixteen) {
    const Picture8 small = test_picture(10, 10);
    const std::vector<uint8_t> jpeg = encode(small);
    const std::vector<int> found = markers(jpeg);
    // SOI, JFIF, then comment, EXIF, IPTC; no ICC profile without one.
    ASSERT_GE(found.size(), 4u);
    EXPECT_EQ(found[0], 0xE0);
    EXPECT_EQ(found[1], 0xFE);
    EXPECT_EQ(found[2], 0xE1);
    EXPECT_EQ(found[3], 0xED);
    // 0xE2 is APP2, which carries an ICC profile.
    EXPECT_EQ(std::count(found.begin(), found.end(), 0xE2), 0);
    Picture8 back;
    ASSERT_TRUE(read_jpeg(jpeg.data(), jpeg.size(), 4, 128, back));
    // A 10 × 10 picture comes back 16 × 16.
    EXPECT_EQ(back.width, 16);
    EXPECT_EQ(back.height, 16);

    // A profile larger than one marker goes in numbered chunks.
    const std::vector<uint8_t> profile = minimal_profile(70000);
    JpegOptions with_profile;
    with_profile.icc = &profile;
    const std::vector<int> chunked = markers(encode(small, with_profile));
    // A segment's 16-bit length caps it below 65536 bytes, so the 70000-byte profile needs two
    // APP2 segments.
    EXPECT_EQ(std::count(chunked.begin(), chunked.end(), 0xE2), 2);
}

TEST(JpegWriter, BlockHeaderAndBrightPixels) {
    Picture8 white;
    white.width = white.height = 20;
    white.pixels.assign(20 * 20 * 4, 255);
    JpegOptions options;
    options.block_header = true;
    const std::vector<uint8_t> out = encode(white, options);
    // Reads a big-endian 32-bit word of the output starting at byte i.
    auto be = [&](size_t i) {
        return uint32_t(out[i]) << 24 | uint32_t(out[i + 1]) << 16 | uint32_t(out[i + 2]) << 8 |
               out[i + 3];
    };
    // The 16-byte header holds 1, the width, the height and the length of the JPEG that follows
    // it.
    EXPECT_EQ(be(0), 1u);
    EXPECT_EQ(be(4), 20u);
    EXPECT_EQ(be(8), 20u);
    EXPECT_EQ(be(12), out.size() - 16);
    // Values above 1.0 (float pictures) are coded as white.
    PictureSource hdr{16, 16,
                      [](const void*, int32_t, int32_t) {
                          return PixelRGBA{3, 3, 3, 1};
                      },
                      nullptr};
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(write_jpeg(&hdr, jpeg, {}), kJpegWritten);
    Picture8 back;
    ASSERT_TRUE(read_jpeg(jpeg.data(), jpeg.size(), 4, 128, back));
    // The value 3 is clamped, so red decodes as 255.
    EXPECT_EQ(back.pixels[0], 255);
    // A null source and a default source with no pixels each produce their own status.
    EXPECT_EQ(write_jpeg(nullptr, jpeg, {}), kJpegNoPicture);
    PictureSource empty;
    EXPECT_EQ(write_jpeg(&empty, jpeg, {}), kJpegNoPixels);
}

TEST(JpegWriter, RoundTripWithinJpegError) {
    const Picture8 picture = test_picture(128, 128);
    const std::vector<uint8_t> jpeg = encode(picture);
    Picture8 back;
    ASSERT_TRUE(read_jpeg(jpeg.data(), jpeg.size(), 4, 128, back));
    ASSERT_EQ(back.width, 128);
    ASSERT_EQ(back.height, 128);
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        if (i % 4 == 3) {
            EXPECT_EQ(back.pixels[i], 255);
            continue;
        }
        const int d = std::abs(int(back.pixels[i]) - int(picture.pixels[i]));
        worst = std::max(worst, d);
        total += d;
    }
    // Mean absolute error below 2 over the 128 × 128 × 3 colour samples; alpha is checked
    // separately.
    EXPECT_LT(total / (128 * 128 * 3), 2.0);
    EXPECT_LT(worst, 40); // the square's edges ring a little

    Picture8 grey;
    // A one-channel decode must equal the integer luma of the colour decode. Using weights 77, 150
    // and 28 shifted right by 8, this is checked at row 64, column 10.
    ASSERT_TRUE(read_jpeg(jpeg.data(), jpeg.size(), 1, 128, grey));
    const uint8_t* c = &back.pixels[(64 * 128 + 10) * 4];
    EXPECT_EQ(grey.pixels[64 * 128 + 10], uint8_t((77 * c[0] + 150 * c[1] + 28 * c[2]) >> 8));
}

TEST(JpegReader, BadStreamsAreRefused) {
    const std::vector<uint8_t> jpeg = encode(test_picture(64, 64));
    Picture8 out;
    out.width = 7;
    // Every truncation, from no bytes up to a third of the stream, is refused.
    for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(20), jpeg.size() / 3}) {
        EXPECT_FALSE(read_jpeg(jpeg.data(), cut, 4, 128, out)) << cut;
    }
    EXPECT_EQ(out.width, 7); // untouched
    // A fixed seed makes the 300 corrupted copies, each with eight random bytes, the same on every
    // run.
    std::mt19937 rng(4);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> noise = jpeg;
        for (int k = 0; k < 8; ++k) {
            noise[rng() % noise.size()] = uint8_t(rng());
        }
        read_jpeg(noise.data(), noise.size(), 4, 128, out); // decodes or not; never crashes
    }
    EXPECT_FALSE(read_jpeg(jpeg.data(), jpeg.size(), 4, 32, out)); // larger than allowed
    // A request for three channels is refused.
    EXPECT_FALSE(read_jpeg(jpeg.data(), jpeg.size(), 3, 128, out));
}

// The files are real JPEG files: the standard tools read them and their metadata.
TEST(JpegWriter, StandardToolsReadTheFiles) {
    const std::vector<uint8_t> profile = minimal_profile(172);
    JpegOptions options;
    options.icc = &profile;
    keyword_list_add(options.keywords, "eclipse");
    options.date = "20261212";
    const std::string path = write_temp(encode(test_picture(64, 48), options), ".jpg");

    // djpeg prints each quantisation table in natural order, eight numbers a line.
    const std::string tables =
        run("djpeg -verbose -verbose -outfile /dev/null '" + path + "' 2>&1");
    for (int table = 0; table < 2; ++table) {
        const std::string title = "Define Quantization Table " + std::to_string(table);
        const size_t at = tables.find(title);
        ASSERT_NE(at, std::string::npos) << tables;
        // The text after the title's newline is parsed as whitespace-separated integers. A missing
        // number leaves v at -1, and the assertion fails.
        std::istringstream rows(tables.substr(tables.find('\n', at) + 1));
        const auto& expected = table == 0 ? luminance_table(8) : chrominance_table(8);
        for (size_t i = 0; i < 64; ++i) {
            int v = -1;
            rows >> v;
            ASSERT_EQ(v, expected[i]) << title << " entry " << i;
        }
    }

    // With -s -G, exiftool prints short tag names padded to a fixed column, and the searches below
    // depend on that spacing.
    const std::string tags = run("exiftool -s -G '" + path + "' 2>&1");
    EXPECT_NE(tags.find("Comment                         : https://lumenfold.app"),
              std::string::npos)
        << tags;
    EXPECT_NE(tags.find("Software                        : Lumenfold"), std::string::npos);
    EXPECT_NE(tags.find("Caption-Abstract                : Made with Lumenfold"),
              std::string::npos);
    EXPECT_NE(tags.find("DateCreated                     : 2026:12:12"), std::string::npos);
    EXPECT_NE(tags.find("Keywords                        : Lumenfold, eclipse"), std::string::npos);
    EXPECT_NE(tags.find("ProfileCopyright                : Lumenfold test"), std::string::npos)
        << tags;
    std::remove(path.c_str());

    const std::string plain = write_temp(encode(test_picture(20, 20)), ".jpg");
    // Without an icc option, no profile tag appears in the file.
    EXPECT_EQ(run("exiftool -s -G '" + plain + "' 2>&1").find("ICC_Profile"), std::string::npos);
    std::remove(plain.c_str());
}

// A 128 × 128 picture travels through a settings file and comes back within JPEG error.
TEST(JpegWriter, PictureThroughASettingsFile) {
    const Picture8 picture = test_picture(128, 128);
    // stored_picture builds the settings block from the picture. Decoding with a null record asks
    // for the picture alone.
    const SettingsPicture block = lumenfold::testing::stored_picture(picture);
    ParameterRecord params{};
    init_record(params);
    const std::vector<uint8_t> file = encode_settings(params, &block);

    SettingsPicture read;
    ASSERT_EQ(decode_settings(file.data(), file.size(), nullptr, &read), kFileOk);
    // The picture is stored as JPEG, so the comparison allows JPEG error rather than exact
    // equality.
    ASSERT_EQ(read.kind, kPictureJpeg);
    Picture8 back;
    ASSERT_TRUE(read_jpeg(read.jpeg.data(), read.jpeg.size(), 4, kMaxPictureSide, back));
    EXPECT_EQ(back.width, read.width);
    EXPECT_EQ(back.height, read.height);
    double total = 0;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        total += std::abs(int(back.pixels[i]) - int(picture.pixels[i]));
    }
    // Unlike the earlier round trip, alpha counts in this average too, and it adds nothing because
    // both sides hold 255.
    EXPECT_LT(total / double(picture.pixels.size()), 2.0);
}

// Offscreen pictures compress through their own colour conversion; float values above 1 code
// as white.
TEST(JpegWriter, CompressesOffscreenPictures) {
    auto picture = PyramidImage::create(40, 30, PictureFormat::rgba_float);
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            // The left half has red 2.5, above 1, and the right half has 0.5.
            picture->store(0, x, y, {x < 20 ? 2.5f : 0.5f, 0.25f, 0.0f, 1.0f});
        }
    }
    // Level 0 is the full-size image.
    const PyramidLevelSource level{picture.get(), 0};
    const PictureSource source = picture_source(level);
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(write_jpeg(&source, jpeg, {}), kJpegWritten);
    Picture8 back;
    ASSERT_TRUE(read_jpeg(jpeg.data(), jpeg.size(), 4, 128, back));
    EXPECT_EQ(back.width, 40);
    // Pixel (5, 15) in the left half codes as white within a few steps, and (35, 15) in the right
    // half comes back near half of 255.
    EXPECT_GE(back.pixels[(15 * 40 + 5) * 4], 250);
    EXPECT_NEAR(back.pixels[(15 * 40 + 35) * 4], 127, 6);
}
