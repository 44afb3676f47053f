/*
 * Helpers shared by the tests, built on Highway's target control, the in-process host and the sun
 * shader. on_every_instruction_set pins SIMD dispatch to each target in turn. render_replayed
 * renders through the module that plugin_entry loads once. OwnFiles points LUMENFOLD_TEMP_DIR at a
 * fresh folder for its lifetime.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/plugin_module.h"
#include "render/sun_shader.h"

namespace lumenfold::testing {

void on_every_instruction_set(const std::function<void(const char* name)>& check) {
    // Resets the targets on every way out of the function, including the early return after a
    // fatal failure, so later tests dispatch normally again.
    struct Release {
        ~Release() { hwy::SetSupportedTargetsForTest(0); }
    } release;
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (const int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        check(hwy::TargetName(target));
        // A failed ASSERT inside `check` only returns from `check` itself, so the loop has to look
        // for the failure and stop here.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

PluginMainProc plugin_entry() {
    // Kept static beside the module, so the message from the first and only open attempt is still
    // there when a later call finds the module missing.
    static std::string error;
    static const std::unique_ptr<host::PluginModule> module =
        host::PluginModule::open(host::default_plugin_path(), error);
    EXPECT_NE(module, nullptr) << error;
    return module ? module->entry() : nullptr;
}

host::HostImage render_replayed(const ParameterRecord& settings, int32_t width, int32_t height) {
    host::HostImage image = host::HostImage::make(width, height, 3, false, host::SampleType::u8);
    host::FilterHost host(image);
    host.descriptors().recorded = host::descriptor_from_settings(settings);
    host::RunOptions run;
    run.play_info = kPlayNoDialog;
    EXPECT_EQ(host.run(plugin_entry(), run).result, 0);
    return image;
}

OwnFiles::OwnFiles() {
    char pattern[] = "/tmp/lumenfold-run-XXXXXX";
    // mkdtemp fills in the XXXXXX of this local array in place, and `path` copies the result
    // before the array goes away.
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path = made ? made : "/tmp";
    const char* old = std::getenv("LUMENFOLD_TEMP_DIR");
    // An old value that is empty cannot be told apart from an absent one, so the destructor unsets
    // the variable in both cases.
    saved = old ? old : "";
    setenv("LUMENFOLD_TEMP_DIR", path.c_str(), 1);
}

OwnFiles::~OwnFiles() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
    if (saved.empty()) {
        unsetenv("LUMENFOLD_TEMP_DIR");
    } else {
        setenv("LUMENFOLD_TEMP_DIR", saved.c_str(), 1);
    }
}

ParameterRecord default_params() {
    ParameterRecord p{};
    init_record(p);
    return p;
}

SettingsPicture stored_picture(const Picture8& picture) {
    SettingsPicture stored;
    stored.kind = kPictureJpeg;
    stored.width = picture.width;
    stored.height = picture.height;
    const PictureSource source = picture_source(picture);
    EXPECT_EQ(write_jpeg(&source, stored.jpeg, {}), kJpegWritten);
    return stored;
}

std::unique_ptr<SunTables> prepared_sun(const ParameterRecord& settings, int32_t width,
                                        int32_t height) {
    auto t = std::make_unique<SunTables>();
    SunGeometry g;
    g.width = width;
    g.height = height;
    EXPECT_EQ(prepare_sun(settings, g, *t), 0);
    return t;
}

PixelRect around_centre(const SunTables& t, const ParameterRecord& settings, int32_t width,
                        int32_t height) {
    const ShadeConstants k = shade_constants(t, settings);
    // With cx = 500 and width = 200, left is 400 and right is 600; the braces list top, left,
    // bottom, right.
    const int32_t left = int32_t(k.cx) - width / 2, top = int32_t(k.cy) - height / 2;
    return {top, left, top + height, left + width};
}

} // namespace lumenfold::testing
