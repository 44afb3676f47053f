#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "settings/settings_table.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

std::vector<uint8_t> be(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        const uint32_t u = uint32_t(v);
        out.insert(out.end(), {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
    }
    return out;
}

void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
}

int32_t be_at(const std::vector<uint8_t>& bytes, size_t index) {
    const size_t i = index * 4;
    return int32_t(uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 |
                   uint32_t(bytes[i + 2]) << 8 | uint32_t(bytes[i + 3]));
}

// The head every version shares: colours, the first integers (halo brightness last), the bow
// and flare integers, and six colour words. `halo` is the stored halo brightness.
std::vector<uint8_t> old_head(int32_t version, int32_t halo) {
    std::vector<uint8_t> f = be({version});
    append(f, be({0x1100, 0x2200, 0x3300, 0x4400, 0x5500, 0x6600, 0x7700, 0x8800, 0x9900}));
    append(f, be({11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 1, 1, 24, halo}));
    append(f, be({26, 27, 28, 29, 30}));
    append(f, be({0xA100, 0xA200, 0xA300, 0xB100, 0xB200, 0xB300}));
    return f;
}

std::string temp_dir() {
    char pattern[] = "/tmp/lumenfold-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    EXPECT_NE(dir, nullptr);
    return dir ? dir : "/tmp";
}

} // namespace

TEST(SettingsFile, VersionFortyRoundTrip) {
    ParameterRecord p = lumenfold::testing::default_params();
    // Every field a file stores, away from its default.
    for (const SettingInfo& info : scripted_settings()) {
        set_setting_value(p, info, info.type == SettingType::floating ? -0.37 : 3.0);
    }
    p.flare_z = 0.25f;
    p.spike_z = -0.5f;
    p.spare_color_1[1] = 0x1200;
    p.spare_color_2[2] = 0xFE00;
    const std::vector<uint8_t> bytes = encode_settings(p, nullptr);
    EXPECT_EQ(bytes.size(), 61u * 4);
    EXPECT_EQ(be_at(bytes, 0), 40);
    EXPECT_EQ(be_at(bytes, 43), 1); // the markers
    EXPECT_EQ(be_at(bytes, 57), 1);
    EXPECT_EQ(be_at(bytes, 60), 0); // no picture

    ParameterRecord back = lumenfold::testing::default_params();
    ASSERT_EQ(decode_settings(bytes.data(), bytes.size(), &back, nullptr), kFileOk);
    for (const SettingInfo& info : scripted_settings()) {
        if (info.type == SettingType::floating) {
            // Directions keep two decimals, the centre 1/65536.
            const double step = info.field[0] == 'x' || info.field[0] == 'y' ? 1.0 / 65536 : 0.01;
            EXPECT_NEAR(setting_value(back, info), setting_value(p, info), step) << info.field;
        } else {
            EXPECT_EQ(setting_value(back, info), setting_value(p, info)) << info.field;
        }
    }
    EXPECT_FLOAT_EQ(back.flare_z, 0.25f);
    EXPECT_FLOAT_EQ(back.spike_z, -0.5f);
    EXPECT_EQ(back.spare_color_1[1], 0x1200);
    EXPECT_EQ(back.spare_color_2[2], 0xFE00);
}

TEST(SettingsFile, FixedPointSteps) {
    ParameterRecord p = lumenfold::testing::default_params();
    const std::vector<uint8_t> bytes = encode_settings(p, nullptr);
    EXPECT_EQ(be_at(bytes, 49), -30);   // flare_x -0.3
    EXPECT_EQ(be_at(bytes, 50), -18);   // flare_y -0.18
    EXPECT_EQ(be_at(bytes, 58), 42598); // x_center 0.65
    EXPECT_EQ(be_at(bytes, 59), 32768); // y_center 0.5
    ParameterRecord back{};
    decode_settings(bytes.data(), bytes.size(), &back, nullptr);
    EXPECT_FLOAT_EQ(back.x_center, 42598.0f / 65536.0f); // 0.649994
    EXPECT_NEAR(back.x_center, 0.649994, 1e-6);
}

TEST(SettingsFile, VersionOneConverts) {
    const std::vector<uint8_t> file = old_head(1, 30);
    ParameterRecord p = lumenfold::testing::default_params();
    ASSERT_EQ(decode_settings(file.data(), file.size(), &p, nullptr), kFileOk);
    EXPECT_EQ(p.sun_red, 0x1100);
    EXPECT_EQ(p.sun_radius, 15);
    EXPECT_EQ(p.halo_brightness, 70); // inverted
    EXPECT_EQ(p.flare_count, 30);
    EXPECT_EQ(p.spare_color_1[0], 0xA100);
    // The spike colour becomes the sun colour, with full diffraction and gamma 50.
    EXPECT_EQ(p.spike_red, 0x1100);
    EXPECT_EQ(p.spike_blue, 0x3300);
    EXPECT_EQ(p.spike_diffraction, 100);
    EXPECT_EQ(p.spike_gamma, 50);
    EXPECT_EQ(p.bow_smear, 0);
    const ParameterRecord d = lumenfold::testing::default_params();
    EXPECT_EQ(p.sun_type, d.sun_type); // later fields keep their defaults
    EXPECT_EQ(p.glue, d.glue);
    EXPECT_EQ(p.master_brightness, d.master_brightness);
    EXPECT_EQ(p.random_seed, d.random_seed);
    EXPECT_EQ(p.x_center, d.x_center);
}

// Versions 12, 13 and 14 carry the fields up to the flare brightness; 12 inverts spike detail
// too, and all three invert the halo's brightness.
TEST(SettingsFile, VersionsTwelveToFourteen) {
    for (int32_t version : {12, 13, 14}) {
        std::vector<uint8_t> file = old_head(version, 40);
        append(file, be({0xC100, 0xC200, 0xC300, 55, 56, /*sun type*/ 2}));
        append(file, be({/*glue*/ 10, 1, /*master*/ 31, 32, 1, /*diffraction*/ 41, 42}));
        append(file, be({-50, 25, 80, 10, -20, 30, /*seed*/ 777}));
        if (version > 13) {
            append(file, be({/*flare brightness*/ 61}));
        }
        ParameterRecord p = lumenfold::testing::default_params();
        ASSERT_EQ(decode_settings(file.data(), file.size(), &p, nullptr), kFileOk) << version;
        EXPECT_EQ(p.halo_brightness, 60) << version;
        EXPECT_EQ(p.spike_detail, version == 12 ? 58 : 42) << version;
        EXPECT_EQ(p.sun_type, 2) << version; // numbered from 1 since version 11
        EXPECT_EQ(p.glue, 10);
        EXPECT_EQ(p.spike_red, 0xB100); // kept: version 7 and later have spike colours
        EXPECT_EQ(p.bow_smear, 55);
        EXPECT_FLOAT_EQ(p.flare_x, -0.5f);
        EXPECT_FLOAT_EQ(p.spike_z, 0.3f);
        EXPECT_EQ(p.random_seed, 777);
        EXPECT_EQ(p.flare_brightness, version > 13 ? 61 : 50);
        EXPECT_EQ(p.x_center, 0.65f); // no centre before version 20
    }
}

TEST(SettingsFile, VersionTenNumbersSunTypesFromZero) {
    std::vector<uint8_t> file = old_head(10, 40);
    append(file, be({0xC100, 0xC200, 0xC300, 55, 56, /*sun type*/ 1, /*glue*/ 4, 1, 31, 32, 1, 41,
                     42, 1, 2, 3, 4, 5, 6}));
    ParameterRecord p = lumenfold::testing::default_params();
    ASSERT_EQ(decode_settings(file.data(), file.size(), &p, nullptr), kFileOk);
    EXPECT_EQ(p.sun_type, 2);
    EXPECT_EQ(p.random_seed, 203); // no seed before version 12
}

TEST(SettingsFile, PictureBlock) {
    ParameterRecord p = lumenfold::testing::default_params();
    SettingsPicture picture;
    picture.kind = kPictureJpeg;
    picture.width = 128;
    picture.height = 96;
    picture.jpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    std::vector<uint8_t> bytes = encode_settings(p, &picture);
    SettingsPicture back;
    ASSERT_EQ(decode_settings(bytes.data(), bytes.size(), nullptr, &back), kFileOk);
    EXPECT_EQ(back.kind, kPictureJpeg);
    EXPECT_EQ(back.height, 96);
    EXPECT_EQ(back.jpeg, picture.jpeg);

    // A width of 500 reads as 128; pictures of other kinds, and oversized ones, are skipped.
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 60 * 4);
    struct Case {
        std::vector<uint8_t> block;
        int32_t kind, width, result;
    } cases[] = {
        {be({1, 500, -3, 2, 0x0102}), kPictureJpeg, 128, kFileOk},
        {be({7, 10, 10, 4, 0}), kPictureNone, 0, kFileOk},
        {be({1, 10, 10, 49153}), kPictureNone, 0, kFileReadFailed}, // announces more than it has
        {be({1, 10, 10, -8}), kPictureNone, 0, kFileReadFailed},
        {be({1, 10, 10}), kPictureNone, 0, kFileReadFailed},
    };
    for (Case& c : cases) {
        std::vector<uint8_t> file = head;
        append(file, c.block);
        SettingsPicture got;
        EXPECT_EQ(decode_settings(file.data(), file.size(), nullptr, &got), c.result);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.width, c.width);
    }
    std::vector<uint8_t> big = head;
    append(big, be({1, 128, 128, 49153}));
    big.resize(big.size() + 49153, 0);
    SettingsPicture got;
    EXPECT_EQ(decode_settings(big.data(), big.size(), nullptr, &got), kFileOk);
    EXPECT_EQ(got.kind, kPictureNone);
}

TEST(SettingsFile, ShortAndForeignData) {
    const ParameterRecord d = lumenfold::testing::default_params();
    const std::vector<uint8_t> full = encode_settings(d, nullptr);
    // Cut anywhere: what is there loads, the rest keeps its value, the result says short.
    for (size_t cut = 4; cut < full.size(); cut += 3) {
        ParameterRecord p = d;
        p.sun_radius = 99;
        EXPECT_EQ(decode_settings(full.data(), cut, &p, nullptr), kFileReadFailed) << cut;
        EXPECT_EQ(p.sun_radius, cut >= 15 * 4 ? 38 : 99) << cut;
    }
    // Not a settings file: nothing changes.
    std::mt19937 rng(1);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> noise(size_t(rng() % 400));
        for (uint8_t& b : noise) {
            b = uint8_t(rng());
        }
        ParameterRecord p = d;
        SettingsPicture picture;
        const int32_t result = decode_settings(noise.data(), noise.size(), &p, &picture);
        EXPECT_TRUE(result == kFileOk || result == kFileReadFailed);
        EXPECT_LE(picture.width, 128);
    }
    ParameterRecord p = d;
    EXPECT_EQ(decode_settings(nullptr, 0, &p, nullptr), kFileReadFailed);
    const std::vector<uint8_t> zero = be({0, 1, 2});
    p.sun_red = 5;
    EXPECT_EQ(decode_settings(zero.data(), zero.size(), &p, nullptr), kFileReadFailed);
    EXPECT_EQ(p.sun_red, 5);
}

TEST(SettingsFile, FilesAreReplacedWhole) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/sun.q4q";
    ParameterRecord p = lumenfold::testing::default_params();
    p.sun_radius = 61;
    ASSERT_EQ(write_settings_file(path, p, nullptr), kFileOk);
    ParameterRecord back = lumenfold::testing::default_params();
    ASSERT_EQ(read_settings_file(path, back, true, nullptr), kFileOk);
    EXPECT_EQ(back.sun_radius, 61);

    // A folder that cannot be written: the old file stays as it was, no temporary is left.
    if (getuid() != 0) {
        ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
        p.sun_radius = 5;
        EXPECT_EQ(write_settings_file(path, p, nullptr), kFileCannotOpen);
        chmod(dir.c_str(), 0700);
        ASSERT_EQ(read_settings_file(path, back, true, nullptr), kFileOk);
        EXPECT_EQ(back.sun_radius, 61);
    }
    EXPECT_EQ(write_settings_file(dir + "/missing/sun.q4q", p, nullptr), kFileCannotOpen);
    EXPECT_EQ(read_settings_file(dir + "/absent.q4q", back, true, nullptr), kFileCannotOpen);
    // A failed replacement (here: the name is taken by a folder with something in it) reports
    // the failure and leaves no temporary file behind.
    const std::string taken = dir + "/taken.q4q";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(write_settings_file(taken + "/inner.q4q", p, nullptr), kFileOk);
    EXPECT_EQ(write_settings_file(taken, p, nullptr), kFileWriteFailed);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sun.q4q", "taken.q4q"}));
    std::filesystem::remove_all(dir);
}

// The files rewritten after every run are left alone when their bytes would not change, and
// replaced whole otherwise — also when what stands at the name is not a plain file.
TEST(SettingsFile, UnchangedFilesAreLeftAlone) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/sun.q4q";
    auto inode = [&](const std::string& at) {
        struct stat st {};
        return lstat(at.c_str(), &st) == 0 ? uint64_t(st.st_ino) : uint64_t(0);
    };
    ParameterRecord p = lumenfold::testing::default_params();
    p.sun_radius = 61;
    ASSERT_EQ(update_settings_file(path, p, nullptr), kFileOk); // none yet: written
    const uint64_t first = inode(path);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(update_settings_file(path, p, nullptr), kFileOk);
    EXPECT_EQ(inode(path), first) << "the same bytes were written again";
    EXPECT_EQ(write_settings_file(path, p, nullptr), kFileOk);
    EXPECT_NE(inode(path), first) << "a plain write always replaces";

    ParameterRecord back = lumenfold::testing::default_params();
    const uint64_t before = inode(path);
    p.sun_radius = 62;
    EXPECT_EQ(update_settings_file(path, p, nullptr), kFileOk);
    EXPECT_NE(inode(path), before);
    ASSERT_EQ(read_settings_file(path, back, true, nullptr), kFileOk);
    EXPECT_EQ(back.sun_radius, 62);

    // A file holding the bytes and more, a link to a file holding them, and a FIFO (which must
    // not block the comparison) are each replaced by a plain file with the settings.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string longer = dir + "/longer.q4q", linked = dir + "/linked.q4q",
                      fifo = dir + "/fifo.q4q";
    std::ofstream(longer, std::ios::binary) << bytes << 'x';
    ASSERT_EQ(symlink(path.c_str(), linked.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& at : {longer, linked, fifo}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(update_settings_file(at, p, nullptr), kFileOk);
        struct stat st {};
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(uint64_t(st.st_size), bytes.size());
    }
    std::filesystem::remove_all(dir);
}
