// The GIMP plug-in, run by real GIMP without a display: each test gets a throw-away profile
// and a gimprc whose plug-in path holds the built plug-in, drives it from Script-Fu, and compares
// what GIMP saved with what `lumenfold render` writes for the same file and settings.
// gimp-console ends with status 0 even when a script fails, so its output is searched instead.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/parameter_record.h"
#include "settings/settings_table.h"
#include "tests/command_fixture.h"

namespace lumenfold::testing {
namespace {

// The procedure's setting parameters for `params`, in the table's order.
std::string script_values(const ParameterRecord& params) {
    std::ostringstream out;
    out.precision(9);
    for (const SettingInfo& info : scripted_settings()) {
        const double v = setting_value(params, info);
        if (info.type == SettingType::floating) {
            out << ' ' << std::fixed << v;
        } else {
            out << ' ' << int64_t(v);
        }
    }
    return out.str();
}

ParameterRecord screen_settings() {
    ParameterRecord p{};
    load_defaults(p);
    p.glue = 10; // screen
    p.sun_radius = 45;
    return p;
}

class GimpPlugin : public Command {
protected:
    void SetUp() override {
        Command::SetUp();
        std::filesystem::create_directories(path("profile"));
        std::filesystem::create_directories(path("plug-ins/lumenfold"));
        std::filesystem::create_symlink(LUMENFOLD_GIMP_PLUGIN,
                                        path("plug-ins/lumenfold/lumenfold"));
        mkdir(path("gimp-own").c_str(), 0700);
        std::ofstream(path("gimprc")) << "(plug-in-path \"${gimp_dir}/plug-ins:${gimp_plug_in_dir}"
                                         "/plug-ins:"
                                      << path("plug-ins") << "\")\n";
    }

    // Runs GIMP once with one batch block per entry of `blocks` (no single quotes inside).
    // Fonts are loaded only when a test asks for them (text layers need them).
    Result gimp(const std::vector<std::string>& blocks, bool fonts = false,
                const std::string& env = {}) const {
        std::string command = "GIMP2_DIRECTORY='" + path("profile") + "' LUMENFOLD_PLUGIN='" +
                              LUMENFOLD_MODULE + "' LUMENFOLD_TEMP_DIR='" + path("gimp-own") +
                              "' ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 " + env +
                              " timeout 300 gimp-console -i -d " + (fonts ? "" : "-f ") +
                              "--gimprc='" + path("gimprc") + "'";
        for (const std::string& block : blocks) {
            command += " -b '" + block + "'";
        }
        return run(command + " -b '(gimp-quit 0)'");
    }

    // Script-Fu that loads `file` and binds image and drawable around `body`.
    std::string on_file(const std::string& file, const std::string& body) const {
        return "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"" + file + "\" \"" + file +
               "\"))) (drawable (car (gimp-image-get-active-drawable image)))) " + body +
               " (gimp-image-delete image))";
    }

    // Puts a script in the plug-in's place that starts the plug-in with `environment` set and
    // its own path as the program's name, so that this test's plug-in process can be told from
    // the others.
    void start_through_script(const std::string& environment) const {
        const std::string plug_in = path("plug-ins/lumenfold/lumenfold");
        std::filesystem::remove(plug_in);
        std::ofstream(plug_in) << "#!/bin/bash\n"
                               << environment << " exec -a \"$0\" '" << LUMENFOLD_GIMP_PLUGIN
                               << "' \"$@\"\n";
        std::filesystem::permissions(plug_in, std::filesystem::perms::owner_all);
    }

    std::string save(const std::string& file) const {
        return "(gimp-file-save RUN-NONINTERACTIVE image drawable \"" + file + "\" \"" + file +
               "\")";
    }

    static std::string call(const char* mode, const ParameterRecord& params) {
        return std::string("(plug-in-lumenfold ") + mode + " image drawable" +
               script_values(params) + ")";
    }
};

bool clean(const Result& r) {
    return r.output.find("batch command executed successfully") != std::string::npos &&
           r.output.find("execution error") == std::string::npos;
}

// Every precision and layout GIMP keeps, with and without transparency, and a feathered
// selection: identical to the command at 8 and 16 bits, within float rounding at 32.
TEST_F(GimpPlugin, DrawsWhatTheCommandDrawsAtEveryPrecision) {
    struct Case {
        const char* name;
        int channels;
        const char* type;
        double tolerance;
    };
    const Case cases[] = {
        {"rgb8.png", 3, "uint8", 0},      {"greya8.png", 2, "uint8", 0},
        {"grey16.png", 1, "uint16", 0},   {"rgba16.png", 4, "uint16", 0},
        {"rgb32.tif", 3, "float", 1e-6},  {"grey32.tif", 1, "float", 1e-6},
        {"rgba32.tif", 4, "float", 1e-6},
    };
    const ParameterRecord params = screen_settings();
    std::string batch = "(begin";
    for (const Case& c : cases) {
        picture(c.name, c.channels, c.type);
        batch += on_file(path(c.name), call("RUN-NONINTERACTIVE", params) +
                                           save(path(std::string("gimp-") + c.name)));
    }
    // Half floats are worked on as floats and converted back: the float picture made half, run,
    // and made float again for saving.
    batch +=
        on_file(path("rgb32.tif"), "(gimp-image-convert-precision image PRECISION-HALF-GAMMA) " +
                                       call("RUN-NONINTERACTIVE", params) +
                                       "(gimp-image-convert-precision image "
                                       "PRECISION-FLOAT-GAMMA) " +
                                       save(path("gimp-half.tif")));
    // A feathered ellipse on pictures of each depth; its coverage saved as GIMP holds it
    // (linear 8-bit values), and the selection checked to be in place afterwards.
    const std::string selected[] = {"rgb8.png", "grey16.png", "rgba16.png", "rgb32.tif"};
    for (const std::string& name : selected) {
        batch += on_file(
            path(name),
            "(gimp-image-select-ellipse image CHANNEL-OP-REPLACE 20 10 50 36) "
            "(gimp-selection-feather image 10) "
            "(let ((copy (car (gimp-image-duplicate image)))) "
            "(gimp-image-convert-precision copy PRECISION-U8-LINEAR) "
            "(gimp-file-save RUN-NONINTERACTIVE copy (car (gimp-image-get-selection copy)) \"" +
                path("mask-" + name + ".png") + "\" \"m.png\") (gimp-image-delete copy)) " +
                call("RUN-NONINTERACTIVE", params) + save(path("gimp-selected-" + name)) +
                "(gimp-message (string-append \"selection-kept=\" (number->string (- 1 "
                "(car (gimp-selection-is-empty image))))))");
    }
    batch += ")";
    const Result r = gimp({batch});
    ASSERT_TRUE(clean(r)) << r.output;
    size_t kept = 0;
    for (size_t at = r.output.find("selection-kept=1"); at != std::string::npos;
         at = r.output.find("selection-kept=1", at + 1)) {
        ++kept;
    }
    EXPECT_EQ(kept, std::size(selected)) << r.output;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result made = lumenfold(std::string("render ") + path(c.name) + " -o " +
                                      path(std::string("cmd-") + c.name) +
                                      " --set glue=screen --set sun_radius=45 -q");
        ASSERT_EQ(made.status, 0) << made.output;
        EXPECT_TRUE(same(path(std::string("gimp-") + c.name), path(std::string("cmd-") + c.name),
                         c.tolerance));
        // The sun is there: the render differs from the picture it was drawn on.
        EXPECT_FALSE(same(path(c.name), path(std::string("gimp-") + c.name), 0.01));
    }
    // The selection: the filter area is its bounds, its coverage the mask, applied once.
    for (const std::string& name : selected) {
        SCOPED_TRACE(name);
        const std::string mask = path("mask-" + name + ".png");
        const Result bounds =
            run("/usr/bin/python3 -c \"from PIL import Image; import numpy as np; "
                "m=np.asarray(Image.open('" +
                mask +
                "')); ys,xs=np.nonzero(m); print(f'{xs.min()},{ys.min()},"
                "{xs.max()-xs.min()+1},{ys.max()-ys.min()+1}', end='')\"");
        ASSERT_EQ(bounds.status, 0) << bounds.output;
        const Result masked = lumenfold(
            "render " + path(name) + " -o " + path("cmd-selected-" + name) + " --select " +
            bounds.output + " --mask " + mask + " --set glue=screen --set sun_radius=45 -q");
        ASSERT_EQ(masked.status, 0) << masked.output;
        EXPECT_TRUE(same(path("gimp-selected-" + name), path("cmd-selected-" + name),
                         name.find("32") != std::string::npos ? 1e-6 : 0));
    }
    // Within the steps of a half float (11 bits) around values up to about 2.
    EXPECT_TRUE(same(path("gimp-half.tif"), path("cmd-rgb32.tif"), 4e-3));
}

// "Repeat" and scripts in the with-last-values mode take the filter's last-used settings,
// whatever values the call carries; they live in the filter's own file, so a new GIMP has them.
TEST_F(GimpPlugin, LastValuesSurviveARestart) {
    picture("rgb8.png", 3, "uint8");
    ParameterRecord first = screen_settings();
    first.sun_radius = 60;
    first.flare_count = 12;
    ParameterRecord ignored{};
    load_defaults(ignored);
    const std::string in = path("rgb8.png");
    const Result r =
        gimp({"(begin " + on_file(in, call("RUN-NONINTERACTIVE", first) + save(path("given.png"))) +
              on_file(in, call("RUN-WITH-LAST-VALS", ignored) + save(path("last.png"))) + ")"});
    ASSERT_TRUE(clean(r)) << r.output;
    const Result again =
        gimp({on_file(in, call("RUN-WITH-LAST-VALS", ignored) + save(path("restarted.png")))});
    ASSERT_TRUE(clean(again)) << again.output;
    EXPECT_TRUE(same(path("given.png"), path("last.png")));
    EXPECT_TRUE(same(path("given.png"), path("restarted.png")));
    const Result made = lumenfold("render " + in + " -o " + path("cmd.png") +
                                  " --set glue=screen --set sun_radius=60 --set flare_count=12 -q");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(same(path("given.png"), path("cmd.png")));
}

// What the filter cannot draw into is refused with one clear message, and nothing changes.
TEST_F(GimpPlugin, DrawablesItCannotDrawIntoAreRefused) {
    picture("rgb8.png", 3, "uint8");
    const ParameterRecord params = screen_settings();
    const std::string attempt = "(catch #f " + call("RUN-NONINTERACTIVE", params) + ")";
    struct Case {
        const char* setup; // binds `drawable` anew inside the loaded picture's image
        const char* words;
    };
    const Case cases[] = {
        {"(let ((group (car (gimp-layer-group-new image)))) (gimp-image-insert-layer image group 0 "
         "-1) (set! drawable group))",
         "cannot draw into a layer group"},
        {"(set! drawable (car (gimp-text-fontname image -1 0 0 \"Sun\" 0 TRUE 18 PIXELS "
         "\"Sans\")))",
         "cannot draw into a text layer"},
        {"(let ((channel (car (gimp-channel-new image 96 64 \"c\" 50 (list 0 0 0))))) "
         "(gimp-image-insert-channel image channel 0 0) (set! drawable channel))",
         "not into channels or masks"},
        {"(let ((mask (car (gimp-layer-create-mask drawable ADD-MASK-WHITE)))) "
         "(gimp-layer-add-mask drawable mask) (set! drawable mask))",
         "not into channels or masks"},
        {"(gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 "
         "FALSE FALSE \"\")",
         "cannot draw into an indexed image"},
        {"(gimp-layer-resize drawable 40 30 0 0) "
         "(gimp-image-select-rectangle image CHANNEL-OP-REPLACE 60 40 20 20)",
         "the selection does not touch this layer"},
    };
    std::string batch = "(begin";
    for (const Case& c : cases) {
        batch += on_file(path("rgb8.png"), std::string(c.setup) + " " + attempt);
    }
    // A value out of its range is refused as the command refuses it.
    ParameterRecord wild = params;
    wild.sun_radius = 500;
    batch += on_file(path("rgb8.png"), "(catch #f " + call("RUN-NONINTERACTIVE", wild) + ")");
    // The layer the refused call was given is saved as it is afterwards.
    batch += on_file(path("rgb8.png"),
                     std::string(cases[5].setup) + " " + attempt + save(path("after.png")));
    batch += ")";
    const Result r = gimp({batch}, true);
    ASSERT_TRUE(clean(r)) << r.output;
    for (const Case& c : cases) {
        const size_t first = r.output.find(c.words);
        EXPECT_NE(first, std::string::npos) << c.words << "\n" << r.output;
    }
    EXPECT_NE(r.output.find("sun-radius must be within 0..100, not 500\n"), std::string::npos)
        << r.output;
    // Without its module the plug-in says so and changes nothing.
    const Result lost = gimp({on_file(path("rgb8.png"), attempt + save(path("lost.png")))}, false,
                             "LUMENFOLD_PLUGIN=" + path("no-such-module.8bf"));
    EXPECT_NE(lost.output.find("cannot load the filter module"), std::string::npos) << lost.output;
    EXPECT_TRUE(same(path("rgb8.png"), path("lost.png")));
    ASSERT_EQ(
        run("oiiotool " + path("rgb8.png") + " --cut 40x30+0+0 -o " + path("before.png")).status,
        0);
    EXPECT_TRUE(same(path("before.png"), path("after.png")));
}

// A cancel in GIMP ends the plug-in's process in the middle of the render (GIMP 2.10 kills it;
// the plug-in hears nothing). The layer is only changed once a render is complete, so it stays
// as it was.
TEST_F(GimpPlugin, ARunEndedHalfWayLeavesTheLayerAlone) {
    const Result made = run("oiiotool --pattern fill:topleft=0.1,0.2,0.6:bottomright=0.9,0.6,0.2 "
                            "3000x2000 3 -d uint8 -o " +
                            path("big.png"));
    ASSERT_EQ(made.status, 0) << made.output;
    // Killed one second after it started, as GIMP does when the user cancels.
    start_through_script("");
    // Only the process GIMP starts to run the filter (with "-run"): the plug-in was just
    // replaced, so GIMP first starts it to query it again, and killing that one instead would
    // leave the run itself to finish. (The bracket keeps the pattern from matching the
    // watching shell's own command line.)
    const std::string plug_in = path("plug-ins/lumenfold/lumenfol[d]") + " .*-run";
    const std::string killer = "(for i in $(seq 600); do if pgrep -f '" + plug_in +
                               "' >/dev/null; then sleep 1; pkill -KILL -f '" + plug_in +
                               "'; break; fi; sleep 0.1; done) >/dev/null 2>&1 & ";
    const ParameterRecord params = screen_settings();
    ASSERT_EQ(run(killer + "true").status, 0);
    const Result g =
        gimp({on_file(path("big.png"), "(catch #f " + call("RUN-NONINTERACTIVE", params) + ") " +
                                           save(path("after.png")))});
    EXPECT_NE(g.output.find("batch command executed successfully"), std::string::npos) << g.output;
    EXPECT_NE(g.output.find("plug-in-lumenfold"), std::string::npos) << g.output; // it failed
    EXPECT_TRUE(same(path("big.png"), path("after.png")));
}

// The interactive run opens the filter's dialog inside GIMP's plug-in process (Qt's offscreen
// platform); a helper loaded into that process presses OK, and the layer gets the sun of the
// settings the dialog opened with: the defaults, in a fresh profile.
TEST_F(GimpPlugin, TheDialogOpensInsideGimpAndOkDraws) {
    picture("rgb8.png", 3, "uint8");
    // The plug-in started through a script that loads the helper first.
    start_through_script(std::string("ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 "
                                     "LD_PRELOAD='") +
                         LUMENFOLD_PRESS_OK + "'");
    ParameterRecord ignored{};
    load_defaults(ignored);
    const Result r = gimp(
        {on_file(path("rgb8.png"), call("RUN-INTERACTIVE", ignored) + save(path("dialog.png")))},
        false,
        "QT_QPA_PLATFORM=offscreen LUMENFOLD_PRESSED_FILE='" + path("pressed.txt") +
            "' LUMENFOLD_DIALOG_SHOT='" + LUMENFOLD_SCREENSHOTS + "/gimp-dialog.png'");
    ASSERT_TRUE(clean(r)) << r.output;
    EXPECT_NE(text_of(path("pressed.txt")).find("pressed OK"), std::string::npos) << r.output;
    const Result made = lumenfold("render " + path("rgb8.png") + " -o " + path("cmd.png") + " -q");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(same(path("dialog.png"), path("cmd.png")));
}

} // namespace
} // namespace lumenfold::testing
