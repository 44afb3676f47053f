#pragma once

// The fixture of the command's end-to-end tests: a folder of its own per test, the command run
// with its own files kept there, and pictures made and compared with OpenImageIO's tools.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumenfold::testing {

struct Result {
    int status = -1;
    std::string output; // standard output and standard error together
};

inline Result run(const std::string& command) {
    Result r;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) {
        return r;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        r.output += buffer;
    }
    const int raw = pclose(pipe.release());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

class Command : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumenfold-cli-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs `lumenfold ARGS`, its own files kept in this test's folder.
    Result lumenfold(const std::string& args) const {
        return run("LUMENFOLD_TEMP_DIR='" + dir_ + "/own' " + std::string(LUMENFOLD_CLI_PATH) +
                   " " + args);
    }

    // Makes a test picture with oiiotool: a gradient of `channels` at `type`.
    std::string picture(const std::string& name, int channels, const std::string& type) const {
        const std::string colours = channels == 1   ? "0:1"
                                    : channels == 2 ? "0,0.2:1,1"
                                    : channels == 3 ? "0,0.1,0.9:1,0.6,0.05"
                                                    : "0,0.1,0.9,0.3:1,0.6,0.05,1";
        const std::string from = colours.substr(0, colours.find(':'));
        const std::string to = colours.substr(colours.find(':') + 1);
        const Result r =
            run("oiiotool --pattern fill:topleft=" + from + ":bottomright=" + to + " 96x64 " +
                std::to_string(channels) + " -d " + type + " -o " + path(name));
        EXPECT_EQ(r.status, 0) << r.output;
        return path(name);
    }

    // True when the two pictures match within `tolerance` (in units of full intensity).
    static std::string text_of(const std::string& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // Files of the test's folder whose names mark them as a writer's temporaries.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    }

    static bool same(const std::string& a, const std::string& b, double tolerance = 0) {
        const Result r = run("idiff -fail " + std::to_string(tolerance) + " -warn " +
                             std::to_string(tolerance) + " '" + a + "' '" + b + "'");
        return r.status == 0;
    }

    std::string dir_;
};

} // namespace lumenfold::testing
