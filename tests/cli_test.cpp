// End-to-end tests of the lumenfold command on small real files, made and compared with
// OpenImageIO's own tools.

#include "tests/command_fixture.h"

using namespace lumenfold::testing;

// With no input file, `render` draws its built-in picture. The command must report the path it
// wrote, and `oiiotool --info` must show 1600 x 1000 with 3 channels of uint8.
TEST_F(Command, RendersTheDefaultPicture) {
    const Result r = lumenfold("render -o " + path("sun.png") + " --set glue=screen");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("wrote " + path("sun.png")), std::string::npos);
    const Result info = run("oiiotool --info " + path("sun.png"));
    EXPECT_NE(info.output.find("1600 x 1000, 3 channel, uint8"), std::string::npos) << info.output;
}

// The input is a black 96x64 image, so anything the render puts on it is the sun alone.
TEST_F(Command, BlackImageWithAddShowsExactlyTheSun) {
    const std::string black = path("black.png");
    ASSERT_EQ(run("oiiotool --pattern constant:color=0,0,0 96x64 3 -d uint8 -o " + black).status,
              0);
    ASSERT_EQ(lumenfold("render " + black + " -o " + path("add.png") + " --set glue=add -q").status,
              0);
    ASSERT_EQ(lumenfold("render " + black + " -o " + path("sun.png") + " -q").status, 0);
    EXPECT_TRUE(same(path("add.png"), path("sun.png")));
    // The output must also differ from the black input, which shows that something was drawn.
    EXPECT_FALSE(same(path("add.png"), black)); // and there is a sun
}

// The mask is one 8-bit channel at the same 96x64 size as the picture. A zero mask must give
// output identical to the input. A mask of 0.5 must change it.
TEST_F(Command, AZeroMaskLeavesTheImageUntouched) {
    const std::string in = picture("in.png", 3, "uint8");
    ASSERT_EQ(
        run("oiiotool --pattern constant:color=0 96x64 1 -d uint8 -o " + path("mask.png")).status,
        0);
    const Result r = lumenfold("render " + in + " -o " + path("out.png") + " --mask " +
                               path("mask.png") + " -q");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(same(in, path("out.png")));
    // A half mask changes the image.
    ASSERT_EQ(
        run("oiiotool --pattern constant:color=0.5 96x64 1 -d uint8 -o " + path("half.png")).status,
        0);
    ASSERT_EQ(lumenfold("render " + in + " -o " + path("half-out.png") + " --mask " +
                        path("half.png") + " -q")
                  .status,
              0);
    // A half mask must give a different output, so a mask that is ignored cannot pass the
    // zero-mask check by accident.
    EXPECT_FALSE(same(in, path("half-out.png")));
}

// The test runs once for 16-bit TIFF and once for half-float EXR. A render with a fixed random
// seed of 7 records its descriptor to `sun.json`. Replaying that file without the seed or the glue
// must give an identical image.
TEST_F(Command, RecordThenReplayReproducesTheImage) {
    for (const std::string ext : {".tif", ".exr"}) {
        const std::string in = picture("in" + ext, 3, ext == ".exr" ? "half" : "uint16");
        ASSERT_EQ(lumenfold("render " + in + " -o " + path("a" + ext) +
                            " --random 7 --set glue=overlay -q --record " + path("sun.json"))
                      .status,
                  0);
        std::ifstream json(path("sun.json"));
        std::string text((std::istreambuf_iterator<char>(json)), {});
        // The recorded file must contain the key "lumenfold-descriptor". That key is the marker
        // whose absence, for a plain-text file, makes `--replay` fail with status 5 in the
        // bad-input test.
        EXPECT_NE(text.find("\"lumenfold-descriptor\""), std::string::npos);
        ASSERT_EQ(lumenfold("render " + in + " -o " + path("b" + ext) + " --replay " +
                            path("sun.json") + " -q")
                      .status,
                  0);
        EXPECT_TRUE(same(path("a" + ext), path("b" + ext))) << ext;
    }
}

// With no light (master brightness 0) and "add", a picture comes back as it went in: exactly
// for black and white, within one step of the host's 0..32768 range for 16-bit values.
TEST_F(Command, SixteenBitRoundTrip) {
    const std::string in = picture("in16.tif", 3, "uint16");
    ASSERT_EQ(lumenfold("render " + in + " -o " + path("out16.tif") +
                        " --set master_brightness=0 --set glue=add -q")
                  .status,
              0);
    // The tolerance 1/32768 allows one step of the host's 0..32768 range for a 16-bit value. This
    // covers rounding as the value goes to that range and back.
    EXPECT_TRUE(same(in, path("out16.tif"), 1.0 / 32768));
    const std::string ends = path("ends.tif");
    // An 8x8 checker of pure black and pure white holds only the two ends of the range. These must
    // come back with a tolerance of 0.0.
    ASSERT_EQ(run("oiiotool --pattern checker:width=8:height=8:color1=0,0,0:color2=1,1,1 32x32 3 "
                  "-d uint16 -o " +
                  ends)
                  .status,
              0);
    ASSERT_EQ(lumenfold("render " + ends + " -o " + path("ends-out.tif") +
                        " --set master_brightness=0 --set glue=add -q")
                  .status,
              0);
    EXPECT_TRUE(same(ends, path("ends-out.tif"), 0.0));
}

// Every depth and channel layout runs, keeps its size and channels, and with no light comes
// back unchanged in its colours.
TEST_F(Command, EveryDepthAndLayout) {
    // Each case is a file name whose extension picks the format, a channel count, an OpenImageIO
    // type name and the colour tolerance allowed after the render.
    struct Case {
        const char* name;
        int channels;
        const char* type;
        double tolerance;
    } cases[] = {
        {"grey8.png", 1, "uint8", 0},    {"grey16.png", 1, "uint16", 1.0 / 32768},
        {"rgb8.bmp", 3, "uint8", 0},     {"rgb16.tif", 3, "uint16", 1.0 / 32768},
        {"rgbfloat.exr", 3, "float", 0}, {"rgbhalf.exr", 3, "half", 0},
        {"rgb8.jpg", 3, "uint8", 0},     {"greyalpha.png", 2, "uint8", 0},
        {"rgba16.tif", 4, "uint16", 0},  {"rgbafloat.exr", 4, "float", 0},
    };
    for (const Case& c : cases) {
        const std::string in = picture(c.name, c.channels, c.type);
        const std::string out = path(std::string("out-") + c.name);
        const Result r = lumenfold("render " + in + " -o " + out +
                                   " --set master_brightness=0 --set glue=add -q");
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.output;
        const Result info = run("oiiotool --info " + out);
        // The `--info` line must still show the height of 64, the same channel count and the same
        // type. This proves that depth and layout were kept.
        EXPECT_NE(info.output.find(" 64, " + std::to_string(c.channels) + " channel, " +
                                   (std::string(c.type) == "uint8" ? "uint8" : c.type)),
                  std::string::npos)
            << c.name << ": " << info.output;
        // Only 1- and 3-channel pictures are compared for colour. The layouts with transparency
        // are checked just for size, channels and type.
        if (c.channels == 1 || c.channels == 3) {
            // JPEG files are decoded and coded again: compare within JPEG error.
            const bool jpeg = std::string(c.name).ends_with(".jpg");
            // JPEG is lossy, so a tolerance of 0.05 is used for it whatever the case lists.
            EXPECT_TRUE(same(in, out, jpeg ? 0.05 : c.tolerance)) << c.name;
        }
    }
}

// A picture's transparency sits beside colours that are not multiplied by it, as in a paint
// program: without light a half-transparent pixel keeps its colour (the glue makes it opaque),
// and an opaque one keeps every byte.
TEST_F(Command, TransparentPicturesKeepTheirColours) {
    for (const std::string name : {"straight.png", "straight.tif"}) {
        SCOPED_TRACE(name);
        // Pillow and NumPy build an 8x8 RGBA picture. Every pixel is (10,20,30,255) except row 2,
        // column 3, which is (200,100,50) at alpha 128. PNG and TIFF both store these colours
        // unmultiplied.
        const Result made = run("/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
                                "a=np.zeros((8,8,4),np.uint8); a[...]=(10,20,30,255); "
                                "a[2,3]=(200,100,50,128); Image.fromarray(a,'RGBA').save('" +
                                path(name) + "')\"");
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string out = path("out-" + name);
        const Result r = lumenfold("render " + path(name) + " -o " + out +
                                   " --set master_brightness=0 --set glue=add -q");
        ASSERT_EQ(r.status, 0) << r.output;
        const Result seen = run("/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
                                "a=np.asarray(Image.open('" +
                                out + "')); print(list(a[2,3]), list(a[0,0]))\"");
        // The half-transparent pixel must come back with its colour bytes unchanged and alpha 255.
        // The opaque pixel must come back exactly.
        EXPECT_EQ(seen.output, "[200, 100, 50, 255] [10, 20, 30, 255]\n") << seen.output;
    }
}

TEST_F(Command, BadInputGetsOneClearLineAndNothingIsWritten) {
    const std::string in = picture("in.png", 3, "uint8");
    const std::string out = path("out.png");
    // The output path is filled with "keep me" first. After each failing run it is read back, to
    // prove that a failure never overwrites an existing output.
    std::ofstream(out) << "keep me";
    // This file starts with the PNG signature bytes and then has plain text, so it looks like a
    // PNG but cannot be decoded.
    std::ofstream(path("corrupt.png")) << "\x89PNG\r\n\x1a\n not really";
    // One plain-text file serves as both a bad preset and a bad descriptor.
    std::ofstream(path("bad.q4q")) << "not a preset";
    // A 10x10 mask does not match the 96x64 picture and must be refused.
    ASSERT_EQ(
        run("oiiotool --pattern constant:color=1 10x10 1 -d uint8 -o " + path("small.png")).status,
        0);
    // The exit status groups errors as seen in these cases. Status 2 is for a bad argument, 3 for
    // an unreadable input or a mask that does not fit, 4 for an output folder that does not exist,
    // and 5 for a bad preset or descriptor. The message must contain the given text.
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {path("missing.png") + " -o " + out, 3, "missing.png"},
        {path("corrupt.png") + " -o " + out, 3, "corrupt.png"},
        {in + " -o " + out + " --set sun_size=3", 2, "no setting is called \"sun_size\""},
        {in + " -o " + out + " --set sun_radius=big", 2, "expected a whole number"},
        {in + " -o " + out + " --set sun_radius=101", 2, "within 0..100"},
        {in + " -o " + out + " --set x_center=2", 2, "within 0..1"},
        {in + " -o " + out + " --set glue=shine", 2, "\"pin light\""},
        {in + " -o " + out + " --set sun_type=dark", 2, "\"eclipse\""},
        {in + " -o " + out + " --set sun_color=red", 2, "#rrggbb"},
        {in + " -o " + out + " --mask " + path("small.png"), 3, "the mask is 10x10"},
        {in + " -o " + out + " --select 500,500,10,10", 2, "outside the 96x64 image"},
        {in + " -o " + out + " --select 1,2,3", 2, "X,Y,W,H"},
        {in + " -o " + path("nowhere/out.png"), 4, "does not exist"},
        {in + " -o " + out + " --preset " + path("bad.q4q"), 5, "not a Lumenfold preset"},
        {in + " -o " + out + " --replay " + path("bad.q4q"), 5, "not a Lumenfold descriptor"},
        {in + " -o " + out + " --threads 0", 2, "threads"},
    };
    for (const Case& c : cases) {
        // `-q` is added to every case, so the output searched holds only the error line.
        const Result r = lumenfold("render " + c.args + " -q");
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
        std::ifstream kept(out);
        std::string text((std::istreambuf_iterator<char>(kept)), {});
        EXPECT_EQ(text, "keep me") << c.args;
    }
    // No temporary files are left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
    }
}

TEST_F(Command, SettingsAndPresetListings) {
    const Result list = lumenfold("settings");
    ASSERT_EQ(list.status, 0);
    // Listing rows are matched with their exact column spacing. Changing a column width or a
    // default value in the listing breaks this check.
    EXPECT_NE(list.output.find("sun_radius           0014  integer   0..100       38"),
              std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("glue                 sgky  glue      1..19        1"),
              std::string::npos);
    // A preset file that does not exist gives status 5, the same as a file that is not a preset.
    EXPECT_EQ(lumenfold("preset show " + path("absent.q4q")).status, 5);
    EXPECT_EQ(lumenfold("render --help").status, 0);
    EXPECT_NE(lumenfold("render --help").output.find("Examples"), std::string::npos);
}

// A 32-bit picture gets the sun's light laid over it in linear float: "add" gives the picture
// plus the sun drawn on black, sample by sample, and keeps values above 1.0; "none" gives the
// light alone, as the filter draws it.
TEST_F(Command, HdrPicturesGetTheLightLaidOver) {
    const std::string picture = path("sky.exr"), black = path("black.exr");
    // The sky is a float gradient whose top blue is 2.5 and bottom green is 1.5. Its values above
    // 1.0 test whether the float path clamps.
    ASSERT_EQ(run("oiiotool --pattern fill:top=0.2,0.3,2.5:bottom=0.1,1.5,0.05 80x60 3 -d float "
                  "-o " +
                  picture)
                  .status,
              0);
    ASSERT_EQ(run("oiiotool --pattern constant:color=0,0,0 80x60 3 -d float -o " + black).status,
              0);
    const std::string settings = " --set sun_radius=40 -q";
    // The same sun settings are rendered on black, which gives the light alone. That image is the
    // reference for both blend modes.
    ASSERT_EQ(lumenfold("render " + black + " -o " + path("light.exr") + settings).status, 0);
    ASSERT_EQ(lumenfold("render " + picture + " -o " + path("add.exr") + settings).status, 0);
    ASSERT_EQ(
        lumenfold("render " + picture + " -o " + path("none.exr") + settings + " --hdr-blend none")
            .status,
        0);
    ASSERT_EQ(run("oiiotool " + picture + " " + path("light.exr") + " --add -o " + path("sum.exr"))
                  .status,
              0);
    EXPECT_TRUE(same(path("add.exr"), path("sum.exr")));
    EXPECT_TRUE(same(path("none.exr"), path("light.exr")));
    EXPECT_FALSE(same(path("add.exr"), picture));
    // The blue of the sky's top (2.5) survives, and more where the sun adds to it.
    const Result stats = run("oiiotool --stats " + path("add.exr"));
    // The first three values after "Stats Max: " are read as the red, green and blue maxima of the
    // "add" result.
    const size_t at = stats.output.find("Stats Max: ");
    ASSERT_NE(at, std::string::npos) << stats.output;
    double red = 0, green = 0, blue = 0;
    ASSERT_EQ(std::sscanf(stats.output.c_str() + at, "Stats Max: %lf %lf %lf", &red, &green, &blue),
              3);
    // A blue maximum above 2.5 shows that the sky's value above 1.0 was kept and that the sun
    // raised it further.
    EXPECT_GT(blue, 2.5);
    // "over" is not an accepted `--hdr-blend` value, so the run is refused as a bad argument with
    // status 2.
    EXPECT_EQ(lumenfold("render " + picture + " -o " + path("x.exr") + " --hdr-blend over").status,
              2);
}

// What the run does to the picture that a user might not expect is said once, unless quiet.
TEST_F(Command, SaysWhatWillHappenToThePicture) {
    const std::string rgb = picture("in.png", 3, "uint8");
    const std::string rgba = picture("in-alpha.png", 4, "uint8");
    struct Case {
        std::string args;
        // An empty text means the output must not contain the word "glue" anywhere.
        std::string says; // "" for nothing
    } cases[] = {
        {rgb, "--set glue=screen adds the sun"},
        {rgb + " -q", ""},
        {rgb + " --set glue=screen", ""},
        {"", ""}, // the built-in sky
        {rgba + " --set glue=screen", "--set glue=composite keeps its transparency"},
        {rgba + " --set glue=composite", ""},
    };
    for (const Case& c : cases) {
        const Result r = lumenfold("render " + c.args + " -o " + path("out.png"));
        ASSERT_EQ(r.status, 0) << r.output;
        if (c.says.empty()) {
            EXPECT_EQ(r.output.find("glue"), std::string::npos) << c.args << ": " << r.output;
        } else {
            EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
        }
    }
    // Help for `render` must name each of the listed uses and point to presets, replay and the
    // settings listing.
    const Result help = lumenfold("render --help");
    for (const char* wish : {"Add a sun to a photo", "A sun on its own", "An HDR picture",
                             "--preset", "--replay", "lumenfold settings"}) {
        EXPECT_NE(help.output.find(wish), std::string::npos) << wish;
    }
}
