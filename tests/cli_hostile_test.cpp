// The command under hostile or unlucky input: every case ends with one clear line and its
// documented status, never a crash, and leaves no output, no temporary and no changed record.

#include <sys/stat.h>
#include <unistd.h>

#include "tests/command_fixture.h"

using namespace lumenfold::testing;

namespace {

std::string descriptor(const std::string& values, const std::string& version = "1") {
    return "{\"format\": \"lumenfold-descriptor\", \"version\": " + version + ", \"values\": [" +
           values + "]}";
}

std::string long_value(const std::string& key, const std::string& value) {
    return "{\"key\": \"" + key + "\", \"type\": \"long\", \"value\": " + value + "}";
}

// A PNG whose header claims 46000 × 46000 RGB pixels, followed by a hundred bytes of them.
std::string claimed_png() {
    // Made once with zlib and CRCs computed; only the size matters to the tests.
    const unsigned char bytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0xb3, 0xb0, 0x00, 0x00, 0xb3, 0xb0, 0x08, 0x02, 0x00, 0x00,
        0x00, 0xf7, 0x21, 0x3e, 0xb6, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x60, 0xa0, 0x3d, 0x00, 0x00, 0x00, 0x64, 0x00, 0x01, 0x86, 0x64, 0x3c,
        0x35, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
    };
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A 150-byte little-endian TIFF whose one strip of 46000 × 46000 grey pixels lies past its end.
std::string claimed_tiff() {
    std::string t = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
    auto u16 = [&t](unsigned v) {
        t += char(v & 0xFF), t += char(v >> 8);
    };
    auto u32 = [&t, &u16](unsigned v) {
        u16(v & 0xFFFF), u16(v >> 16);
    };
    const unsigned entries[][3] = {{256, 3, 46000}, {257, 3, 46000}, {258, 3, 8},
                                   {259, 3, 1},     {262, 3, 1},     {273, 4, 150},
                                   {277, 3, 1},     {278, 3, 46000}, {279, 4, 46000u * 46000u}};
    u16(9);
    for (const auto& e : entries) {
        u16(e[0]), u16(e[1]), u32(1);
        if (e[1] == 3) {
            u16(e[2]), u16(0);
        } else {
            u32(e[2]);
        }
    }
    u32(0);
    t.resize(150, '\0');
    return t;
}

#ifdef LUMENFOLD_SANITIZED
// Under AddressSanitizer no address-space limit can be set; its own allocation cap (set for the
// whole test run) stands in for the memory a machine lacks.
constexpr const char* kMemoryLimit = "";
#else
constexpr const char* kMemoryLimit = "ulimit -v 2000000; ";
#endif

} // namespace

TEST_F(Command, HostileInputGetsOneClearLineAndLeavesNothing) {
    const std::string in = picture("in.png", 3, "uint8");
    const std::string out = path("out.png"), record = path("record.json");
    std::ofstream(out) << "keep me";
    std::ofstream(record) << "old record";
    auto file = [this](const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    };
    const std::string deep = file("deep.json", std::string(200000, '['));
    std::filesystem::create_directory(path("folder.png"));

    struct Case {
        std::string args;
        int status;
        std::string message;
        std::string before = ""; // shell words before the command
    } cases[] = {
        // Descriptors: types, sizes, nesting, ranges, names, versions, wrapped integers.
        {"--replay " + file("f.json", "{\"format\": 5, \"values\": []}"), 5,
         "not a Lumenfold descriptor"},
        {"--replay " + file("t.json", descriptor("{\"key\": \"0014\", \"type\": 7, \"value\": 1}")),
         5, "key 0014 (sun_radius)"},
        {"--replay " + file("v.json", "{\"format\": \"lumenfold-descriptor\", \"version\": \"1\"}"),
         5, "version"},
        {"--replay " + file("a.json", "[1, 2, 3]"), 5, "not a JSON object"},
        {"--replay " + file("k.json", descriptor("{\"key\": 14, \"value\": 1}")), 5,
         "four-character \"key\""},
        {"--replay /dev/zero", 5, "larger than 1024 kB"},
        {"--replay " + deep, 5, "nested too deeply"},
        {"--replay " + file("r.json", descriptor(long_value("0014", "-5"))), 5,
         "key 0014 (sun_radius): -5 is outside 0..100"},
        {"--replay " + file("x.json", descriptor("{\"key\": \"0050\", \"type\": \"doub\", "
                                                 "\"value\": 1e300}")),
         5, "key 0050 (x_center): 1e+300 is outside 0..1"},
        {"--replay " + file("g.json", descriptor("{\"key\": \"sgky\", \"type\": \"enum\", "
                                                 "\"enum_type\": \"sgty\", \"value\": \"sg77\"}")),
         5, "key sgky (glue): not one of the glues"},
        {"--replay " + file("n.json", descriptor(long_value("0014", "18446744073709551615"))), 5,
         "key 0014 (sun_radius)"},
        {"--replay " + file("u.json", descriptor(long_value("zzzz", "1"))), 5,
         "key zzzz: not a Lumenfold setting"},
        {"--replay " + file("w.json", descriptor("", "2")), 5, "reads version 1"},
        {"--replay " + path("absent.json"), 5, "absent.json: no such file"},
        // Images: missing, a folder, cut short, claiming more than memory holds.
        {path("absent.png"), 3, "absent.png: no such file"},
        {path("folder.png"), 3, "folder.png: is a folder, not a file"},
        {file("claim.tif", claimed_tiff()), 3, "claim.tif: the file is damaged or cut short"},
        {file("claim.png", claimed_png()), 6, "not enough memory for a 46000 × 46000 image",
         kMemoryLimit},
        // Outputs: a folder, and a folder that is missing.
        {"-o " + path("folder.png"), 4, "is a folder"},
        {"-o " + path("nowhere/x.png"), 4, "does not exist"},
    };
    for (const Case& c : cases) {
        // The input comes first unless the case names its own; the output likewise.
        const bool own_input = c.args.rfind("--", 0) != 0 && c.args.rfind("-o ", 0) != 0;
        const bool own_output = c.args.rfind("-o ", 0) == 0;
        const std::string args = (own_input ? "" : in + " ") + c.args +
                                 (own_output ? "" : " -o " + out) + " --record " + record;
        const Result r = run(c.before + "LUMENFOLD_TEMP_DIR='" + dir_ + "/own' " +
                             LUMENFOLD_CLI_PATH + " render " + args + " -q");
        EXPECT_EQ(r.status, c.status) << args << ": " << r.output;
        EXPECT_NE(r.output.find("lumenfold: "), std::string::npos) << args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << args << ": " << r.output;
        EXPECT_EQ(text_of(out), "keep me") << args;
        EXPECT_EQ(text_of(record), "old record") << args;
        EXPECT_TRUE(temporaries().empty()) << args;
    }
}

// A selection running past the 32-bit range is clipped to the image like any other.
TEST_F(Command, HugeSelectionsAreClipped) {
    const std::string in = picture("in.png", 3, "uint8");
    for (const char* select : {"0,0,2147483647,2147483647", "1,1,2147483647,2147483647"}) {
        const Result r = lumenfold("render " + in + " -o " + path("out.png") + " --select " +
                                   select + " --set glue=screen -q");
        EXPECT_EQ(r.status, 0) << select << ": " << r.output;
    }
}

// The picture is written before the record, so a run that cannot write its picture keeps the
// old record; a replaced file keeps its permissions; a killed run's temporary is removed by the
// next run writing there, while one of a live process is left alone.
TEST_F(Command, WritesLeaveNoTracesAndKeepPermissions) {
    const std::string out = path("out.png");
    ASSERT_EQ(lumenfold("render -o " + out + " -q").status, 0);
    chmod(out.c_str(), 0600);
    const std::string stale = path(".out.png.tmp-999999999-abcdef.png");
    const std::string live = path(".out.png.tmp-1-abcdef.png");
    std::ofstream(stale) << "left by a killed run";
    std::ofstream(live) << "another run's, still going";
    ASSERT_EQ(lumenfold("render -o " + out + " -q --set glue=screen").status, 0);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
}

// A private folder found open to others is not used: the run still renders, says so once, and
// never writes through what was planted there.
TEST_F(Command, PlantedLinksInAnOpenFolderAreNeverFollowed) {
    const std::string tmp = path("tmp");
    const std::string own = tmp + "/lumenfold-" + std::to_string(geteuid());
    std::filesystem::create_directories(own);
    chmod(own.c_str(), 0777);
    const std::string victim = path("victim.txt");
    std::ofstream(victim) << "precious";
    for (const char* name : {"Lumenfold cached settings D", "Lumenfold undo 0", "Lumenfold undo 1",
                             "Lumenfold memdot map 2"}) {
        std::filesystem::create_symlink(victim, own + "/" + name);
    }
    const Result r = run("env -u LUMENFOLD_TEMP_DIR TMPDIR='" + tmp + "' " + LUMENFOLD_CLI_PATH +
                         " render -o " + path("out.png") + " -q");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("is open to other users"), std::string::npos) << r.output;
    EXPECT_EQ(text_of(victim), "precious");

    // A thread count that is not one is said once, and the render goes on.
    const Result threads = run("LUMENFOLD_THREADS=lots LUMENFOLD_TEMP_DIR='" + dir_ + "/own' " +
                               LUMENFOLD_CLI_PATH + " render -o " + path("out.png") + " -q");
    EXPECT_EQ(threads.status, 0);
    EXPECT_NE(threads.output.find("LUMENFOLD_THREADS=lots is not a whole number"),
              std::string::npos)
        << threads.output;
}

// A picture the user may not read is said to be so. Needs a user to drop to: run as root with
// setpriv, the test reads a root-only file as "nobody".
TEST_F(Command, AnUnreadablePictureIsPermissionDenied) {
    if (geteuid() != 0 || std::system("command -v setpriv > /dev/null") != 0) {
        GTEST_SKIP() << "needs root and setpriv to run the command as another user";
    }
    chmod(dir_.c_str(), 0755);
    const std::string in = picture("secret.png", 3, "uint8");
    chmod(in.c_str(), 0600);
    const Result r =
        run("setpriv --reuid=65534 --regid=65534 --clear-groups env "
            "LUMENFOLD_TEMP_DIR=/nonexistent/own " +
            std::string(LUMENFOLD_CLI_PATH) + " render " + in + " -o " + path("out.png") + " -q");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("secret.png: permission denied"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(path("out.png")));
}
