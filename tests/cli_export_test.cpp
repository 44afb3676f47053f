// The exports from the command line, read back by real readers: layered documents by
// psd-tools, GIMP and exiftool; web pages by tidy and a headless browser; memory dots shared
// with the filter.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "export/jpeg_codec.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/plugin_module.h"
#include "plugin/render_flow.h"
#include "render/pyramid_image.h"
#include "settings/settings_file.h"
#include "settings/undo_dots.h"
#include "tests/command_fixture.h"
#include "tests/test_support.h"

namespace lumenfold::testing {
namespace {

using host::FilterHost;
using host::HostImage;
using host::SampleType;

std::vector<float> read_floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// The sun as the document's layer should hold it: rendered into an offscreen picture of the
// depth, with the settings the command was given.
std::unique_ptr<PyramidImage> offscreen_sun(int32_t w, int32_t h, int depth,
                                            const ParameterRecord& params) {
    const SampleType type = depth == 8    ? SampleType::u8
                            : depth == 16 ? SampleType::u16
                                          : SampleType::f32;
    const PictureFormat format = depth == 8    ? PictureFormat::rgba8
                                 : depth == 16 ? PictureFormat::rgba16
                                               : PictureFormat::rgba_float;
    HostImage image = HostImage::make(w, h, 3, false, type);
    FilterHost host(image);
    auto picture = PyramidImage::create(w, h, format, true);
    ParameterRecord settings = params;
    EXPECT_EQ(render_offscreen(host.record(), settings, *picture, 2), 0);
    return picture;
}

// A layer value as psd-tools gives it (0..1) back in the picture's own steps.
double picture_steps(float value, int depth) {
    return depth == 8 ? value * 255.0 : depth == 16 ? value * 65535.0 : value;
}

double stored_steps(const PyramidImage& p, int32_t x, int32_t y, int32_t c, int depth) {
    const uint8_t* at = p.pixel(0, x, y);
    if (depth == 8) {
        return at[c];
    }
    if (depth == 16) {
        uint16_t v;
        std::memcpy(&v, at + 2 * c, 2);
        return v >= 0x8000 ? 65535 : 2 * v;
    }
    float f;
    std::memcpy(&f, at + 4 * c, 4);
    return f;
}

// GIMP runs with a profile of its own in the file's folder, so that runs never share one.
std::string gimp_read(const std::string& file, int x, int y) {
    const std::string folder = file.substr(0, file.rfind('/'));
    return run("GIMP2_DIRECTORY='" + folder +
               "/gimp-profile' timeout 300 gimp-console -i -d -f --batch-interpreter "
               "plug-in-script-fu-eval "
               "-b '(begin (load \"" LUMENFOLD_TEST_TOOLS "/gimp_read_layer.scm\") "
               "(lumenfold-read \"" +
               file + "\" " + std::to_string(x) + " " + std::to_string(y) +
               "))' -b '(gimp-quit 0)'")
        .output;
}

TEST_F(Command, DocumentsOpenInRealReaders) {
    const std::string input = picture("in.png", 3, "uint8"); // 96 × 64
    ParameterRecord params = default_params();
    params.glue = 10; // screen
    for (const int depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        const std::string psd = path("sun" + std::to_string(depth) + ".psd");
        const Result made = lumenfold("psd " + input + " -o " + psd + " --depth " +
                                      std::to_string(depth) + " --set glue=screen -q");
        ASSERT_EQ(made.status, 0) << made.output;

        // psd-tools: one layer "layer 1" holding the render, and the merged image.
        const Result read = run("/usr/bin/python3 " LUMENFOLD_TEST_TOOLS "/read_psd.py " + psd +
                                " " + path("layer.raw") + " " + path("merged.raw"));
        ASSERT_EQ(read.status, 0) << read.output;
        EXPECT_NE(read.output.find("\"depth\": " + std::to_string(depth)), std::string::npos);
        EXPECT_NE(read.output.find("\"channels\": " + std::to_string(depth == 16 ? 4 : 3)),
                  std::string::npos);
        EXPECT_NE(
            read.output.find(
                "\"layers\": [{\"name\": \"layer 1\", \"visible\": true, \"blend\": \"NORMAL\"}]"),
            std::string::npos)
            << read.output;
        const std::vector<float> layer = read_floats(path("layer.raw"));
        ASSERT_EQ(layer.size(), size_t(96 * 64 * 4));
        const auto sun = offscreen_sun(96, 64, depth, params);
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = 0; x < 96; ++x) {
                for (int32_t c = 0; c < 4; ++c) {
                    const double seen = picture_steps(layer[size_t((y * 96 + x) * 4 + c)], depth);
                    ASSERT_NEAR(seen, stored_steps(*sun, x, y, c, depth), depth == 32 ? 0 : 0.01)
                        << x << "," << y << " channel " << c;
                }
            }
        }
        const std::vector<float> merged = read_floats(path("merged.raw"));
        ASSERT_EQ(merged.size(), size_t(96 * 64 * (depth == 16 ? 4 : 3)));
        if (depth == 16) {
            EXPECT_EQ(merged[3], 1.0f); // the fourth plane is 65535
        }
    }

    // exiftool: the keywords and the software tag.
    const Result tags = run("exiftool -s -s -s -Keywords -Software " + path("sun8.psd"));
    EXPECT_EQ(tags.output, "Lumenfold, vortices, screen\nLumenfold\n");

    // GIMP reads the 8 and 16-bit documents; the layer's pixel is the render's.
    const std::string at8 = gimp_read(path("sun8.psd"), 48, 32);
    EXPECT_NE(at8.find("layers=1"), std::string::npos) << at8;
    EXPECT_NE(at8.find("name=layer 1"), std::string::npos) << at8;
    const auto sun8 = offscreen_sun(96, 64, 8, params);
    const uint8_t* p = sun8->pixel(0, 48, 32);
    EXPECT_NE(at8.find("pixel=" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                       std::to_string(p[2])),
              std::string::npos)
        << at8;
    // GIMP 2.10 does not read the layer data that 16 and 32-bit documents keep in their
    // "Lr16" and "Lr32" blocks: it opens a 16-bit document as its merged image, one layer at
    // 16 bits (precision 250) showing the same colours.
    const std::string at16 = gimp_read(path("sun16.psd"), 48, 32);
    EXPECT_NE(at16.find("layers=1"), std::string::npos) << at16;
    EXPECT_NE(at16.find("precision=250"), std::string::npos) << at16;
    std::smatch seen;
    ASSERT_TRUE(std::regex_search(at16, seen, std::regex("pixel=(\\d+),(\\d+),(\\d+)"))) << at16;
    const auto sun16 = offscreen_sun(96, 64, 16, params);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(std::stoi(seen[c + 1].str()), stored_steps(*sun16, 48, 32, c, 16) / 257, 1)
            << at16;
    }
    // A 32-bit document it refuses ("Unexpected end of file"): GIMP 2.10 takes non-empty colour
    // mode data of an RGB document for something else, and 32-bit documents keep their HDR
    // toning block there.
    const std::string at32 = gimp_read(path("sun32.psd"), 48, 32);
    EXPECT_NE(at32.find("Unexpected end of file"), std::string::npos) << at32;
}

TEST_F(Command, DocumentsWithElementLayers) {
    const std::string psd = path("elements.psd");
    const Result made =
        lumenfold("psd " + picture("in.png", 3, "uint8") + " -o " + psd + " --elements -q");
    ASSERT_EQ(made.status, 0) << made.output;
    const Result read = run("/usr/bin/python3 " LUMENFOLD_TEST_TOOLS "/read_psd.py " + psd);
    ASSERT_EQ(read.status, 0) << read.output;
    std::string want =
        "\"layers\": [{\"name\": \"layer 1\", \"visible\": true, \"blend\": \"NORMAL\"}";
    for (const char* name : {"disc", "halo", "bow", "flares", "spikes"}) {
        want += std::string(", {\"name\": \"") + name +
                "\", \"visible\": false, \"blend\": \"SCREEN\"}";
    }
    EXPECT_NE(read.output.find(want + "]"), std::string::npos) << read.output;

    // The default document is exactly one layer, whatever else the run did before.
    const Result plain = lumenfold("psd " + path("in.png") + " -o " + path("plain.psd") + " -q");
    ASSERT_EQ(plain.status, 0) << plain.output;
    const Result one =
        run("/usr/bin/python3 " LUMENFOLD_TEST_TOOLS "/read_psd.py " + path("plain.psd"));
    EXPECT_NE(one.output.find("\"layers\": [{\"name\": \"layer 1\", \"visible\": true, "
                              "\"blend\": \"NORMAL\"}]"),
              std::string::npos)
        << one.output;
}

TEST_F(Command, ExportErrorsAreClearAndLeaveNothing) {
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::string big = path("big.png");
    ASSERT_EQ(run("oiiotool --create 30001x2 3 -d uint8 -o " + big).status, 0);
    std::filesystem::create_directories(path("locked"));
    chmod(path("locked").c_str(), 0500);
    const Case cases[] = {
        {"psd " + big + " -o " + path("big.psd"), 3, "larger than a document can hold"},
        {"psd -o " + path("no/such/folder.psd"), 4, "cannot be written"},
        {"gallery " + path("missing") + " -o " + path("g.html"), 3, "no such folder"},
        {"gallery " + path("in.png") + " -o " + path("g.html"), 3, "not a folder"},
        {"dots store 26", 2, "memory dots are numbered 1 to 25"},
        {"dots store 0", 2, "memory dots are numbered 1 to 25"},
        {"dots clear -1", 2, "memory dots are numbered 1 to 25"},
        {"render -o " + path("x.png") + " --dot 99", 2, "memory dots are numbered 1 to 25"},
        {"render -o " + path("x.png") + " --dot 7", 2, "the dot holds no settings"},
        {"dots page -o " + path("d.html") + " --size 0,5", 2, "--size 0,5"},
    };
    picture("in.png", 3, "uint8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = lumenfold(c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    if (geteuid() != 0) {
        const Result r = lumenfold("gallery " + dir_ + " -o " + path("locked/g.html"));
        EXPECT_EQ(r.status, 4) << r.output;
    }
    for (const char* name : {"big.psd", "x.png", "g.html", "d.html"}) {
        EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
    }
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(Command, MemoryDotsAreSharedWithTheFilter) {
    Result r = lumenfold("dots list");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("no memory dot holds settings"), std::string::npos);
    r = lumenfold("dots store 3 --set glue=screen --set sun_radius=60 -q");
    ASSERT_EQ(r.status, 0) << r.output;
    r = lumenfold("dots store 25 --set glue=add -q");
    ASSERT_EQ(r.status, 0) << r.output;
    r = lumenfold("dots list");
    EXPECT_EQ(r.output, "dot 3\ndot 25\n");
    // The dot keeps a picture of its sun for the dialog's dot preview.
    ParameterRecord unused{};
    SettingsPicture stored;
    ASSERT_EQ(read_settings_file(dot_file(dir_ + "/own", 2), unused, false, &stored), kFileOk);
    EXPECT_EQ(stored.kind, kPictureJpeg);
    EXPECT_EQ(stored.width, 128);
    EXPECT_EQ(stored.height, 80);

    // A render from the dot equals one with its settings; --set still applies after it.
    picture("in.png", 3, "uint8");
    ASSERT_EQ(
        lumenfold("render " + path("in.png") + " -q -o " + path("dot.png") + " --dot 3").status, 0);
    ASSERT_EQ(lumenfold("render " + path("in.png") + " -q -o " + path("set.png") +
                        " --set glue=screen --set sun_radius=60")
                  .status,
              0);
    EXPECT_TRUE(same(path("dot.png"), path("set.png")));
    ASSERT_EQ(lumenfold("render " + path("in.png") + " -q -o " + path("dot2.png") +
                        " --dot 3 --set sun_radius=20")
                  .status,
              0);
    EXPECT_FALSE(same(path("dot.png"), path("dot2.png")));

    r = lumenfold("dots clear 3");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lumenfold("dots list").output, "dot 25\n");
}

// Whether a headless browser shows every picture of a page: a copy of the page reports each
// picture's load state and place, then a screenshot shows whether each place holds a picture.
void expect_pictures_shown(const std::string& page_path, size_t pictures) {
    std::ifstream in(page_path, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), {});
    const std::string probe =
        "<script>window.onload=function(){var s=[];var im=document.images;"
        "for(var i=0;i<im.length;i++){var r=im[i].getBoundingClientRect();"
        "s.push((im[i].complete&&im[i].naturalWidth>0?'shown':'missing')+' '+Math.round(r.left)"
        "+' '+Math.round(r.top)+' '+Math.round(r.width)+' '+Math.round(r.height));}"
        "document.title=s.join(';');};</script></body>";
    page.replace(page.rfind("</body>"), 7, probe);
    const std::string probe_path = page_path + ".probe.html";
    std::ofstream(probe_path, std::ios::binary) << page;
    const std::string browser = "chromium --headless --no-sandbox --disable-gpu "
                                "--window-size=1200,2000 --virtual-time-budget=5000 ";
    const Result dom = run(browser + "--dump-dom 'file://" + probe_path + "' 2>/dev/null");
    const size_t start = dom.output.find("<title>");
    ASSERT_NE(start, std::string::npos) << dom.output;
    const std::string title = dom.output.substr(start + 7, dom.output.find("</title>") - start - 7);
    std::vector<std::array<int, 4>> places;
    std::regex entry("(shown|missing) (-?\\d+) (-?\\d+) (\\d+) (\\d+)");
    for (auto it = std::sregex_iterator(title.begin(), title.end(), entry);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), "shown") << (*it)[0].str();
        // Frame images are a few pixels across; the pictures are the larger ones.
        if (std::stoi((*it)[4].str()) > 20 && std::stoi((*it)[5].str()) > 20) {
            places.push_back({std::stoi((*it)[2].str()), std::stoi((*it)[3].str()),
                              std::stoi((*it)[4].str()), std::stoi((*it)[5].str())});
        }
    }
    EXPECT_EQ(places.size(), pictures) << title;
    const std::string shot = page_path + ".png";
    run(browser + "--screenshot='" + shot + "' 'file://" + page_path + "' 2>/dev/null");
    ASSERT_TRUE(std::filesystem::exists(shot));
    for (const auto& [x, y, w, h] : places) {
        // The page is white; a cell that shows its picture is not.
        const Result stats = run("oiiotool '" + shot + "' --cut " + std::to_string(w - 4) + "x" +
                                 std::to_string(h - 4) + "+" + std::to_string(x + 2) + "+" +
                                 std::to_string(y + 2) + " --printstats");
        std::smatch avg;
        ASSERT_TRUE(std::regex_search(stats.output, avg,
                                      std::regex("Stats Avg: ([0-9.]+) ([0-9.]+) ([0-9.]+)")))
            << stats.output;
        EXPECT_LT(std::stod(avg[1].str()), 0.94) << x << "," << y;
    }
}

TEST_F(Command, PresetPagesOfAnyFolderAreCompleteAndValid) {
    const std::string src = path("presets \xE2\x82\xAC\xC3\xA9") + "/"; // "presets €é"
    std::filesystem::create_directories(src);
    ParameterRecord params = default_params();
    Picture8 small;
    small.width = small.height = 32;
    small.pixels.assign(32 * 32 * 4, 120);
    const SettingsPicture stored = stored_picture(small);
    const std::vector<std::string> names = {"Sun & Moon", "a<b>\"c\"", "caf\xC3\xA9",
                                            "byte\x80",   "..\\x",     ".."};
    for (const std::string& name : names) {
        ASSERT_EQ(write_settings_file(src + name + ".q4q", params, &stored), kFileOk) << name;
    }
    std::ofstream(src + "corrupt.q4q") << "no settings here";
    std::ofstream(src + "empty.q4q");
    ASSERT_EQ(write_settings_file(src + "locked.q4q", params, &stored), kFileOk);
    chmod((src + "locked.q4q").c_str(), 0);
    ASSERT_EQ(run("truncate -s 101M '" + src + "huge.q4q'").status, 0);
    const size_t cells = names.size() + 4;

    const std::string page = path("out/Lumenfold presets.html");
    std::filesystem::create_directories(path("out"));
    const Result r = lumenfold("gallery '" + src + "' -o '" + page + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(path("out/web_images/top.gif")));
    // No name escaped the pictures' folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
        const std::string file = entry.path().string();
        if (entry.path().extension() == ".jpg") {
            EXPECT_EQ(entry.path().parent_path(), path("out/web_images")) << file;
        }
    }
    const std::string text = text_of(page);
    EXPECT_NE(text.find("alt=\"Sun &amp; Moon.jpg\""), std::string::npos);
    EXPECT_NE(text.find("src=\"web_images/Sun%20%26%20Moon.jpg\""), std::string::npos);
    EXPECT_NE(text.find(">caf&eacute;</font>"), std::string::npos);
    EXPECT_NE(text.find(">byte&#128;</font>"), std::string::npos);
    EXPECT_NE(text.find(">a&lt;b&gt;&quot;c&quot;</font>"), std::string::npos);
    // The folder's name in the head: "é" as its Latin-1 entity, "€" as a reference.
    EXPECT_NE(text.find("/presets &#8364;&eacute;/<br>"), std::string::npos);

    // tidy finds no errors (status 2); warnings (status 1) are the format's own, such as
    // the frame images without alt text.
    const Result tidy = run("tidy -e -q '" + page + "'");
    EXPECT_LT(tidy.status, 2) << tidy.output;
    expect_pictures_shown(page, cells);
}

TEST_F(Command, PagesOpenInTheBrowserOnlyOnADesktop) {
    // A stand-in for xdg-open that notes what it was asked to open.
    std::filesystem::create_directories(path("bin"));
    std::ofstream(path("bin/xdg-open")) << "#!/bin/sh\necho \"$1\" > " << path("opened") << "\n";
    chmod(path("bin/xdg-open").c_str(), 0755);
    const std::string env = "PATH='" + path("bin") + ":/usr/bin:/bin' ";
    ASSERT_EQ(run(env + "DISPLAY= WAYLAND_DISPLAY= LUMENFOLD_TEMP_DIR='" + dir_ + "/own' " +
                  LUMENFOLD_CLI_PATH + " dots page --open -q -o " + path("a.html"))
                  .status,
              0);
    EXPECT_FALSE(std::filesystem::exists(path("opened")));
    ASSERT_EQ(run(env + "DISPLAY=:99 LUMENFOLD_TEMP_DIR='" + dir_ + "/own' " + LUMENFOLD_CLI_PATH +
                  " dots page --open -q -o " + path("b.html"))
                  .status,
              0);
    for (int i = 0; i < 50 && !std::filesystem::exists(path("opened")); ++i) {
        usleep(100000); // the opener runs in the background
    }
    EXPECT_EQ(text_of(path("opened")), path("b.html") + "\n");
}

// The export's progress goes to the host's command, in whole percents up to 100.
TEST(ExportProgress, ThePercentageRisesToTheEnd) {
    HostImage image = HostImage::make(700, 600, 3, false, SampleType::u8);
    std::vector<int32_t> seen;
    CommandRequest command{};
    command.kind = kCommandPsdExport;
    char folder[] = "/tmp/lumenfold-progress-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string document = std::string(folder) + "/p.psd";
    command.path = document.c_str();
    command.flags = kCommandFlagElements;
    command.progress = [](void* context, int32_t percent) {
        static_cast<std::vector<int32_t>*>(context)->push_back(percent);
    };
    command.progress_context = &seen;
    host::HostOptions options;
    options.command = &command;
    FilterHost host(image, options);
    std::string error;
    auto module = host::PluginModule::open(host::default_plugin_path(), error);
    ASSERT_TRUE(module) << error;
    host.descriptors().recorded = host::descriptor_from_settings(default_params());
    host::RunOptions run_options;
    run_options.play_info = kPlayNoDialog;
    EXPECT_EQ(host.run(module->entry(), run_options).result, 0);
    EXPECT_EQ(command.status, kCommandDone);
    ASSERT_GT(seen.size(), 6u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(image.bytes, HostImage::make(700, 600, 3, false, SampleType::u8).bytes); // untouched
    std::filesystem::remove_all(folder);
}

TEST_F(Command, DotPagesShowEachStoredDot) {
    ASSERT_EQ(lumenfold("dots store 1 -q").status, 0);
    ASSERT_EQ(lumenfold("dots store 6 --set glue=screen --set sun_type=eclipse -q").status, 0);
    const std::string page = path("dots.html");
    const Result r = lumenfold("dots page -o " + page + " --size 1000,500");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string text = text_of(page);
    EXPECT_NE(text.find("alt=\"dot 6.jpg\" width=\"300\" height=\"150\""), std::string::npos);
    EXPECT_NE(text.find("width=\"306\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
                        "height=\"157\""),
              std::string::npos);
    EXPECT_LT(run("tidy -e -q '" + page + "'").status, 2);
    expect_pictures_shown(page, 2);
    // Making the thumbnails changed no dot and no setting: the dots are as they were.
    EXPECT_EQ(lumenfold("dots list").output, "dot 1\ndot 6\n");
}

} // namespace
} // namespace lumenfold::testing
