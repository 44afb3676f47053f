// The command's own PNG, TIFF and JPEG codecs against the general image library (OpenImageIO,
// in the module the command loads when it needs it): the same samples and colour profile from
// every file both read, the layouts they leave to it, what they write, and damaged files.

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "command_fixture.h"
#include "hosts/cli/image_files.h"
#include "hosts/cli/native_files.h"
#include "hosts/cli/oiio_files.h"

namespace lumenfold::testing {
namespace {

using cli::LoadedImage;
using cli::LoadResult;
using cli::NativeFormat;

// Loads the general library's module once per process: the lambda runs on the first call only, and
// later calls return the same pointer. RTLD_NOW resolves every symbol at load, so a missing
// dependency shows up here rather than mid-test, and RTLD_LOCAL keeps its symbols out of later
// lookups. A missing module or entry point yields null, which SetUp turns into a failure carrying
// dlerror()'s text. The module is never closed, so the returned table stays usable.
const cli::OiioFiles* general_library() {
    static const cli::OiioFiles* files = []() -> const cli::OiioFiles* {
        void* library = dlopen(LUMENFOLD_OIIO_FILES_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return nullptr;
        }
        using Entry = const cli::OiioFiles* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(library, cli::kOiioFilesEntry));
        return entry != nullptr ? entry() : nullptr;
    }();
    return files;
}

// Layout, bit depth, every sample byte and the colour profile must match. The byte vectors are
// compared with == inside EXPECT_TRUE, so a mismatch reports the case name instead of printing
// both buffers.
void expect_same(const LoadedImage& a, const LoadedImage& b, const std::string& what) {
    EXPECT_EQ(a.image.width, b.image.width) << what;
    EXPECT_EQ(a.image.height, b.image.height) << what;
    EXPECT_EQ(a.image.colour_planes, b.image.colour_planes) << what;
    EXPECT_EQ(a.image.alpha, b.image.alpha) << what;
    EXPECT_EQ(a.image.type, b.image.type) << what;
    EXPECT_EQ(a.bits, b.bits) << what;
    EXPECT_TRUE(a.image.bytes == b.image.bytes) << what;
    EXPECT_EQ(a.icc, b.icc) << what;
}

class ImageFiles : public Command {
protected:
    // Command::SetUp runs first. A fatal failure here skips the test body, so no test runs without
    // the general library to compare against.
    void SetUp() override {
        Command::SetUp();
        ASSERT_NE(general_library(), nullptr) << dlerror();
    }

    // A 67 × 45 gradient of `channels` at `type` (oiiotool's names), written with `options`
    // (oiiotool's, before -o): sizes that leave strips and tiles part-filled.
    std::string make(const std::string& name, int channels, const std::string& type,
                     const std::string& options = "") const {
        // Corner colours for the fill pattern, top-left and bottom-right separated by ':', one
        // value per channel: grey 0.1 to 0.9, grey with alpha, RGB, or RGBA for four or more
        // channels.
        const std::string colours = channels == 1   ? "0.1:0.9"
                                    : channels == 2 ? "0,0.2:1,0.7"
                                    : channels == 3 ? "0,0.1,0.9:1,0.6,0.05"
                                                    : "0,0.1,0.9,0.3:1,0.6,0.05,1";
        const auto split = colours.find(':');
        // For 3 channels of uint8 this builds "oiiotool --pattern
        // fill:topleft=0,0.1,0.9:bottomright=1,0.6,0.05 67x45 3
        // --noise:type=uniform:min=-0.1:max=0.1 -d uint8", followed by the options and -o with the
        // file's path. The noise keeps neighbouring samples from lying on a smooth ramp.
        const std::string command = "oiiotool --pattern fill:topleft=" + colours.substr(0, split) +
                                    ":bottomright=" + colours.substr(split + 1) + " 67x45 " +
                                    std::to_string(channels) +
                                    " --noise:type=uniform:min=-0.1:max=0.1 -d " + type + " " +
                                    options + " -o " + path(name);
        const Result r = run(command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.output;
        return path(name);
    }

    // An sRGB colour profile, made by littlecms through Python's imaging library.
    std::vector<uint8_t> profile() const {
        const std::string file = path("srgb.icc");
        // The profile is written to srgb.icc in the test folder, where the --iccread cases read
        // it, and is then read back whole. A file that could not be opened gives an empty vector,
        // which the reading test rejects by its size.
        const Result r = run("cd / && /usr/bin/python3 -c \"from PIL import ImageCms; "
                             "open('" +
                             file +
                             "','wb').write(ImageCms.ImageCmsProfile("
                             "ImageCms.createProfile('sRGB')).tobytes())\"");
        EXPECT_EQ(r.status, 0) << r.output;
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(ImageFiles, OwnReadersReadWhatTheGeneralLibraryReads) {
    const std::vector<uint8_t> icc = profile();
    ASSERT_GT(icc.size(), 100u);
    const std::string with_icc = "--iccread " + path("srgb.icc");
    struct Case {
        const char* name;
        int channels;
        const char* type;
        std::string options;
    } cases[] = {
        {"grey8.png", 1, "uint8", ""},
        {"greyalpha16.png", 2, "uint16", ""},
        {"rgb8.png", 3, "uint8", with_icc},
        {"rgba16.png", 4, "uint16", ""},
        {"grey8.tif", 1, "uint8", "--compression none"},
        {"greyalpha8.tif", 2, "uint8", "--chnames Y,A"},
        {"rgb16.tif", 3, "uint16", "--compression lzw " + with_icc},
        {"rgbafloat.tif", 4, "float", "--compression zip"},
        {"tiled16.tif", 3, "uint16", "--tile 16 16"},
        {"tiledfloat.tif", 1, "float", "--tile 32 16 --compression none"},
        {"packbits.tif", 3, "uint8", "--compression packbits"},
        {"grey.jpg", 1, "uint8", ""},
        {"rgb.jpg", 3, "uint8", with_icc},
        {"rgb444.jpg", 3, "uint8", "--attrib jpeg:subsampling 4:4:4 --compression jpeg:70"},
        {"progressive.jpg", 3, "uint8", "--attrib jpeg:progressive 1"},
    };
    // Each file is made by oiiotool, classified by native_format_of_file and read twice. The
    // command's own reader must accept it (a true return) and finish with done, and the general
    // library reads it as well; the two results must then match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c.name, c.channels, c.type, c.options);
        const NativeFormat format = cli::native_format_of_file(file);
        ASSERT_NE(format, NativeFormat::none);
        LoadedImage own, general;
        LoadResult result = LoadResult::bad_image;
        std::string error;
        ASSERT_TRUE(cli::read_native(format, file, 1, own, true, result, error));
        ASSERT_EQ(result, LoadResult::done) << error;
        ASSERT_EQ(general_library()->load(file, 1, general, error, true), LoadResult::done)
            << error;
        expect_same(own, general, c.name);
        // Only the cases written with --iccread carry a profile, and theirs must be exactly the
        // bytes made above.
        if (c.options.find("--iccread") != std::string::npos) {
            EXPECT_EQ(own.icc, icc);
        }
        // Without its samples, the same layout and profile, every sample 0.
        LoadedImage layout;
        ASSERT_TRUE(cli::read_native(format, file, 1, layout, false, result, error));
        EXPECT_EQ(layout.icc, own.icc);
        // A layout-only read still sizes the sample buffer as a full read does, but leaves every
        // byte zero.
        EXPECT_EQ(layout.image.bytes.size(), own.image.bytes.size());
        EXPECT_TRUE(std::all_of(layout.image.bytes.begin(), layout.image.bytes.end(),
                                [](unsigned char b) { return b == 0; }));
    }
}

// Writes a 37 × 23 RGB PNG of a fixed pattern with libpng, interlaced or not.
void write_pattern_png(const std::string& path, bool interlaced) {
    // ASSERT_NE returns from this helper on failure, which gtest allows only in functions
    // returning void.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    const int width = 37, height = 23;
    // 37 × 23 is not a multiple of Adam7's 8-pixel blocks, so the interlaced file's passes end on
    // partial blocks.
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> rows(size_t(width) * height * 3);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Bytes follow i × 7 + i / 111, wrapped to 0..255, so neighbouring samples and rows
        // differ.
        rows[i] = uint8_t(i * 7 + i / 111);
    }
    // png_set_interlace_handling returns the pass count, 7 for Adam7 and 1 otherwise. libpng
    // expects every full row once per pass and picks out that pass's pixels itself.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            png_write_row(png, rows.data() + size_t(y) * width * 3);
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Decoding the interlaced file must give exactly the samples of the plain one, and the general
// library must agree.
TEST_F(ImageFiles, InterlacedPngComesWhole) {
    write_pattern_png(path("plain.png"), false);
    write_pattern_png(path("interlaced.png"), true);
    LoadedImage plain, interlaced, general;
    LoadResult result = LoadResult::bad_image;
    std::string error;
    ASSERT_TRUE(
        cli::read_native(NativeFormat::png, path("plain.png"), 1, plain, true, result, error));
    ASSERT_TRUE(cli::read_native(NativeFormat::png, path("interlaced.png"), 1, interlaced, true,
                                 result, error));
    ASSERT_EQ(result, LoadResult::done) << error;
    ASSERT_EQ(general_library()->load(path("interlaced.png"), 1, general, error, true),
              LoadResult::done);
    expect_same(interlaced, plain, "interlaced");
    expect_same(interlaced, general, "interlaced");
}

// Layouts the own readers do not take are read whole by the general library.
TEST_F(ImageFiles, OtherLayoutsGoToTheGeneralLibrary) {
    // Pillow makes a palette PNG with one pixel at index 1, a 1-bit PNG, an RGB PNG with a
    // transparent colour key, a CMYK JPEG, and 1-bit and palette TIFFs. oiiotool adds a TIFF with
    // separate planes.
    const Result made =
        run("cd / && /usr/bin/python3 -c \"from PIL import Image; "
            "p=Image.new('P',(9,7)); p.putpalette([0,0,0,250,10,20]*128); p.putpixel((2,3),1); "
            "p.save('" +
            path("palette.png") +
            "'); "
            "Image.new('1',(9,7),1).save('" +
            path("bits.png") +
            "'); "
            "t=Image.new('RGB',(9,7),(5,6,7)); t.save('" +
            path("keyed.png") +
            "', transparency=(5,6,7)); "
            "Image.new('CMYK',(9,7),(10,20,30,40)).save('" +
            path("cmyk.jpg") +
            "'); "
            "Image.new('1',(9,7),1).save('" +
            path("bits.tif") +
            "'); "
            "p.save('" +
            path("palette.tif") + "')\"");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<std::string> files = {
        path("palette.png"),
        path("bits.png"),
        path("keyed.png"),
        path("cmyk.jpg"),
        path("bits.tif"),
        path("palette.tif"),
        make("planes.tif", 3, "uint8", "--planarconfig separate"),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        LoadedImage own;
        LoadResult result = LoadResult::done;
        std::string error;
        // The own reader declines each file by returning false. load_image then reads it through
        // the general library, and the result must match a direct load.
        EXPECT_FALSE(
            cli::read_native(cli::native_format_of_file(file), file, 1, own, true, result, error));
        LoadedImage through, general;
        ASSERT_EQ(cli::load_image(file, 1, through, error), LoadResult::done) << error;
        ASSERT_EQ(general_library()->load(file, 1, general, error, true), LoadResult::done);
        expect_same(through, general, file);
    }
}

TEST_F(ImageFiles, OwnWritersWriteWhatTheyAreGiven) {
    const std::vector<uint8_t> icc = profile();
    struct Case {
        const char* made; // read back through the general library, then written
        int channels;
        const char* type;
        const char* written;
        const char* compression;
        const char* shown; // what oiiotool names the file's compression, "" for none
    } cases[] = {
        {"a.tif", 1, "uint8", "grey8.png", "", ""},
        {"b.tif", 4, "uint16", "rgba16.png", "zip:9", ""},
        {"c.tif", 2, "uint8", "greyalpha8.png", "none", ""},
        {"d.tif", 3, "uint8", "rgb8.tif", "", "zip"},
        {"e.tif", 4, "uint16", "rgba16.tif", "lzw", "lzw"},
        {"f.tif", 4, "float", "rgbafloat.tif", "zip:1", "zip"},
        {"g.tif", 1, "float", "greyfloat.tif", "none", "none"},
        {"h.tif", 3, "uint8", "packbits.tif", "packbits", "packbits"},
        {"i.tif", 3, "uint8", "rgb.jpg", "", ""},
        {"j.tif", 1, "uint8", "grey.jpg", "jpeg:60", ""},
    };
    // Each case makes a TIFF, loads it through the general library and writes it in the format
    // named by `written`. writes_native must accept the write first, so the file comes from the
    // command's own writer and not the general library. It is then read back through the general
    // library.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        LoadedImage source;
        std::string error;
        ASSERT_EQ(general_library()->load(make(c.made, c.channels, c.type), 1, source, error, true),
                  LoadResult::done);
        const cli::SaveOptions how{source.bits, false, c.compression};
        const std::string out = path(c.written);
        ASSERT_TRUE(cli::writes_native(cli::native_format_of_name(out), source.image, how));
        // (An RGB profile suits colour pictures only: PNG's writer leaves it out of grey ones.)
        const std::vector<uint8_t> colours = c.channels >= 3 ? icc : std::vector<uint8_t>();
        ASSERT_TRUE(cli::save_image(out, source.image, how, colours, error)) << error;
        LoadedImage back;
        ASSERT_EQ(general_library()->load(out, 1, back, error, true), LoadResult::done) << error;
        // A profile comes back only where one was written: the sRGB bytes for colour pictures,
        // none for grey ones.
        EXPECT_EQ(back.icc, colours);
        // JPEG is lossy, so its samples are compared with a JPEG the general library writes from
        // the same source and options, not with the source.
        if (std::string(c.written).ends_with(".jpg")) {
            // Coded again: the general library's own JPEG of the same picture, at the same
            // quality, decodes to the same samples.
            const std::string theirs = path(std::string("theirs-") + c.written);
            ASSERT_TRUE(general_library()->write(theirs, theirs, source.image, how, colours, error))
                << error;
            LoadedImage reference;
            ASSERT_EQ(general_library()->load(theirs, 1, reference, error, true), LoadResult::done);
            EXPECT_TRUE(back.image.bytes == reference.image.bytes);
            EXPECT_EQ(back.image.bytes.size(), source.image.bytes.size());
            continue;
        }
        // Profiles were checked above; copying the source's profile over lets expect_same judge
        // layout and samples only.
        back.icc = source.icc;
        expect_same(back, source, c.written);
        // An empty `shown` skips this check. d.tif's empty compression must come out as zip, which
        // makes zip the TIFF writer's default.
        if (*c.shown != '\0') {
            const Result info = run("oiiotool --info -v " + out);
            EXPECT_NE(info.output.find(std::string("compression: \"") + c.shown), std::string::npos)
                << info.output;
        }
    }
    // The zip level is the one asked for.
    EXPECT_LT(std::filesystem::file_size(path("rgba16.png")), [&] {
        LoadedImage source;
        std::string error;
        EXPECT_EQ(general_library()->load(path("b.tif"), 1, source, error, true), LoadResult::done);
        EXPECT_TRUE(
            cli::save_image(path("fast.png"), source.image, {16, false, "zip:0"}, {}, error));
        return std::filesystem::file_size(path("fast.png"));
    }());
}

// Settings and depths the own writers do not take go to the general library.
TEST_F(ImageFiles, OtherWritesGoToTheGeneralLibrary) {
    LoadedImage rgba8;
    std::string error;
    ASSERT_EQ(general_library()->load(make("a.png", 4, "uint8"), 1, rgba8, error, true),
              LoadResult::done);
    const host::HostImage& image = rgba8.image;
    struct Case {
        const char* name;
        cli::SaveOptions how;
    } cases[] = {
        {"alpha.jpg", {8, false, ""}},         {"deeper.png", {16, false, ""}},
        {"shallower.tif", {8, false, "jpeg"}}, {"level.png", {8, false, "zip:11"}},
        {"half.tif", {32, true, ""}},          {"other.bmp", {8, false, ""}},
    };
    // None of these settings is taken by the own writers: JPEG with alpha, 8-bit samples saved at
    // 16 bits as PNG, TIFF with jpeg compression, a zip level of 11, a 32-bit case with the second
    // option set, and BMP.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(cli::writes_native(cli::native_format_of_name(c.name), image, c.how));
    }
    // Written all the same, by the general library: 8 bits made 16.
    ASSERT_TRUE(cli::save_image(path("deeper.png"), image, {16, false, ""}, {}, error)) << error;
    LoadedImage back;
    ASSERT_EQ(cli::load_image(path("deeper.png"), 1, back, error), LoadResult::done);
    EXPECT_EQ(back.bits, 16);
    // 16-bit samples run to 32768 here, so each 8-bit value is scaled by 32768 / 255 and rounded;
    // 255 becomes 32768.
    EXPECT_EQ(back.image.sample(5, 6, 2), std::round(image.sample(5, 6, 2) * 32768 / 255));
}

// A file cut short is reported as damaged, never filled in.
TEST_F(ImageFiles, CutShortFilesAreDamaged) {
    // Each file is written uncompressed, then cut to 60 % of its size, so the cut falls among the
    // sample data. Searching for the bare name followed by the message matches whether the error
    // names the file by its full path or by its bare name.
    for (const std::string name : {"cut.png", "cut.tif", "cut.jpg"}) {
        SCOPED_TRACE(name);
        const std::string file = make(name, 3, "uint8", "--compression none");
        std::filesystem::resize_file(file, std::filesystem::file_size(file) * 6 / 10);
        LoadedImage own;
        std::string error;
        EXPECT_EQ(cli::load_image(file, 1, own, error), LoadResult::bad_image);
        EXPECT_NE(error.find(name + ": the file is damaged or cut short"), std::string::npos)
            << error;
    }
}

// Tiled files the general library reads (here OpenEXR, which it failed on when asked for
// scanlines) come whole, band by band, and cut short are damaged.
TEST_F(ImageFiles, TiledFilesOfTheGeneralLibraryAreReadInBands) {
    // The flat file is the reference: a tiled read assembled band by band must give exactly its
    // bytes.
    const std::string tiled = make("tiled.exr", 4, "half", "--tile 16 16");
    const std::string flat = make("flat.exr", 4, "half");
    LoadedImage a, b;
    std::string error;
    ASSERT_EQ(cli::load_image(tiled, 1, a, error), LoadResult::done) << error;
    ASSERT_EQ(cli::load_image(flat, 1, b, error), LoadResult::done) << error;
    expect_same(a, b, "tiled");
    std::filesystem::resize_file(tiled, std::filesystem::file_size(tiled) * 6 / 10);
    EXPECT_EQ(cli::load_image(tiled, 1, a, error), LoadResult::bad_image);
    EXPECT_NE(error.find("damaged or cut short"), std::string::npos) << error;
}

// A write that runs out of room (here the file size limit, its signal ignored) fails with one
// line naming the file, keeps the file it would have replaced and leaves no temporary, in every
// format the command writes itself and in one it leaves to the general library.
TEST_F(ImageFiles, AWriteThatRunsOutOfRoomKeepsTheOldFile) {
    const std::string in = make("in.png", 3, "uint8");
    for (const std::string name : {"full.png", "full.tif", "full.jpg", "full.exr"}) {
        SCOPED_TRACE(name);
        const std::string out = path(name);
        // Each output already holds a known text, which must survive the failed write.
        std::ofstream(out) << "the old picture";
        // trap '' XFSZ ignores the signal a write past the limit raises, so the write fails with
        // an error instead of killing the command. ulimit -f 4 sets that limit in the shell, and
        // the command inherits it.
        const Result r = run("trap '' XFSZ; ulimit -f 4; " + std::string(LUMENFOLD_CLI_PATH) +
                             " render " + in + " -o " + out + " --set glue=screen -q");
        EXPECT_EQ(r.status, 4) << r.output;
        // rfind at position 0 tests for exactly the prefix "lumenfold: " followed by the output
        // path. The next check requires that line to be the only one.
        EXPECT_EQ(r.output.rfind("lumenfold: " + out + ": ", 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        std::ifstream kept(out);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the old picture");
    }
    size_t files = 0;
    // Counting the regular files in the test folder shows that no temporary was left behind.
    for (const auto& entry : std::filesystem::directory_iterator(path(""))) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 5u); // the input and the four old pictures
}

// A run on PNG, TIFF or JPEG files never loads the general library (and its hundreds of
// libraries); one on an OpenEXR file does.
TEST_F(ImageFiles, UsualFormatsLeaveTheGeneralLibraryUnloaded) {
    const std::string png = make("in.png", 3, "uint8");
    const std::string exr = make("in.exr", 3, "half");
    const std::string quiet = " --set master_brightness=0 -q";
    // LD_DEBUG=files makes the dynamic loader log each file it loads, and the test looks for the
    // library's name in that captured log.
    const Result usual = run("LD_DEBUG=files " + std::string(LUMENFOLD_CLI_PATH) + " render " +
                             png + " -o " + path("out.tif") + quiet);
    ASSERT_EQ(usual.status, 0) << usual.output;
    EXPECT_EQ(usual.output.find("OpenImageIO"), std::string::npos);
    const Result other = run("LD_DEBUG=files " + std::string(LUMENFOLD_CLI_PATH) + " render " +
                             exr + " -o " + path("out.exr") + quiet);
    ASSERT_EQ(other.status, 0) << other.output;
    EXPECT_NE(other.output.find("OpenImageIO"), std::string::npos);
}

} // namespace
} // namespace lumenfold::testing
