/*
 * Tests the undo store, the memory dots with their map file, and the private temporary folder,
 * each test working in its own throwaway folder. Undo tests record states with push_undo and then
 * call undo, checking which fields come back and whether a step's file was written. Memory-dot
 * tests call reset_dots first, then store, recall and clear dots and check the occupied and
 * display arrays. The folder test changes TMPDIR and LUMENFOLD_TEMP_DIR, then restores them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/temp_folder.h"
#include "settings/undo_dots.h"
#include "tests/test_support.h"

using namespace lumenfold;

namespace {

// A fresh private folder for each test.
struct Folder {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal; the resulting path is copied into the string before the array goes out of
    // scope.
    Folder() {
        char pattern[] = "/tmp/lumenfold-own-XXXXXX";
        path = mkdtemp(pattern);
    }
    // Removes everything a test wrote, including the links and subfolders the folder test makes.
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path;
};

} // namespace

// With two recorded states, undo toggles between them rather than walking further back.
TEST(Undo, SwapsBetweenTheLastTwoStates) {
    Folder folder;
    UndoStore store{};
    ParameterRecord p = lumenfold::testing::default_params();
    // An empty store leaves the record at its default radius of 38.
    undo(store, p, folder.path, nullptr); // nothing recorded: nothing happens
    EXPECT_EQ(p.sun_radius, 38);

    p.sun_radius = 10; // state A
    push_undo(store, p, 1, folder.path, nullptr);
    undo(store, p, folder.path, nullptr); // only one state: nothing happens
    EXPECT_EQ(p.sun_radius, 10);

    p.sun_radius = 20; // state B
    push_undo(store, p, 0, folder.path, nullptr);
    // First undo goes from B (20) back to A (10); the second returns to B, because undo swaps the
    // current and previous states.
    undo(store, p, folder.path, nullptr);
    EXPECT_EQ(p.sun_radius, 10);
    undo(store, p, folder.path, nullptr);
    EXPECT_EQ(p.sun_radius, 20);
}

// A step pushed with 0 restores the snapshot but not the centre; a step pushed with 1 also writes
// a file, which brings the centre back.
TEST(Undo, StepsWithoutTheirFileKeepTheCentre) {
    Folder folder;
    UndoStore store{};
    ParameterRecord p = lumenfold::testing::default_params();
    push_undo(store, p, 0, folder.path, nullptr);
    p.sun_radius = 70;
    push_undo(store, p, 0, folder.path, nullptr);
    p.x_center = 0.1f;
    // Goes from radius 70 back to 38, while the x_center of 0.1 set after both pushes survives.
    undo(store, p, folder.path, nullptr);
    EXPECT_EQ(p.sun_radius, 38);
    EXPECT_EQ(p.x_center, 0.1f); // snapshots leave the centre alone
    // A step recorded with its file brings the centre back too.
    p.x_center = 0.3f;
    push_undo(store, p, 1, folder.path, nullptr);
    p.x_center = 0.8f;
    push_undo(store, p, 0, folder.path, nullptr);
    undo(store, p, folder.path, nullptr);
    EXPECT_NEAR(p.x_center, 0.3f, 1e-4);
    // The step recorded with 1 left its file on disk under the store's current index.
    EXPECT_TRUE(std::filesystem::exists(undo_file(folder.path, store.current)));
}

TEST(MemoryDots, StoreRecallAndNames) {
    Folder folder;
    MemoryDots dots;
    reset_dots(dots);
    ParameterRecord p = lumenfold::testing::default_params();
    p.sun_radius = 44;
    // Storing dot 4 writes a file named after that index, sets display 2 on it and makes it the
    // last dot.
    ASSERT_EQ(store_dot(dots, 4, p, folder.path, nullptr), kFileOk);
    EXPECT_TRUE(std::filesystem::exists(folder.path + "/Lumenfold A memory dot 4.q4q"));
    EXPECT_EQ(dots.display[4], 2);
    EXPECT_EQ(dots.last_dot, 4);
    ASSERT_EQ(store_dot(dots, 6, p, folder.path, nullptr), kFileOk);
    EXPECT_EQ(dots.display[4], 1); // one highlighted dot at a time
    // Dot 0 is still empty, so it stays the first free dot.
    EXPECT_EQ(first_free_dot(dots), 0);

    ParameterRecord q = lumenfold::testing::default_params();
    ASSERT_TRUE(recall_dot(dots, 4, q, folder.path, nullptr));
    EXPECT_EQ(q.sun_radius, 44);
    // Recalling index 4 sets the settings name to "dot 5", one more than the index.
    EXPECT_STREQ(q.settings_name, "dot 5");
    EXPECT_EQ(dots.display[4], 2);
    EXPECT_EQ(dots.display[6], 1);

    // Missing files and indices out of range change nothing.
    ParameterRecord r = lumenfold::testing::default_params();
    EXPECT_FALSE(recall_dot(dots, 9, r, folder.path, nullptr));
    EXPECT_FALSE(recall_dot(dots, 30, r, folder.path, nullptr));
    // An index of 26 is refused with kFileCannotOpen.
    EXPECT_EQ(store_dot(dots, 26, p, folder.path, nullptr), kFileCannotOpen);
    EXPECT_EQ(r.sun_radius, 38);
    EXPECT_STREQ(r.settings_name, "Lumenfold settings");

    clear_dot(dots, 4);
    EXPECT_EQ(dots.occupied[4], 0);
    EXPECT_EQ(dots.last_dot, -1);
    clear_dots(dots);
    show_dots(dots);
    EXPECT_EQ(dots.display[6], 1);
    EXPECT_EQ(dots.display[4], 0);
}

TEST(MemoryDots, MapRoundTripAndBadMaps) {
    Folder folder;
    MemoryDots dots;
    reset_dots(dots);
    dots.occupied[0] = dots.occupied[7] = dots.occupied[24] = 1;
    ASSERT_EQ(save_dot_map(dots, folder.path), kFileOk);
    std::ifstream in(dot_map_file(folder.path), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Four bytes per group, 26 groups in all.
    ASSERT_EQ(bytes.size(), 26u * 4);
    EXPECT_EQ(bytes[3], 40);
    // The first four bytes come before the per-dot groups, so dot i's flag is the last byte of the
    // group at 4 + 4·i; for dot 7 that is byte 35.
    EXPECT_EQ(bytes[4 + 7 * 4 + 3], 1);

    MemoryDots loaded;
    reset_dots(loaded);
    load_dot_map(loaded, folder.path);
    // Saving into a subfolder that does not exist fails.
    ASSERT_EQ(save_dot_map(loaded, folder.path + "/again"), kFileCannotOpen);
    for (int32_t i = 0; i < kMemoryDots; ++i) {
        EXPECT_EQ(loaded.occupied[i], dots.occupied[i]) << i;
    }
    // Short, foreign or missing maps leave every dot empty.
    for (const std::string& content : {std::string("\0\0\0\x28\0", 5), std::string(104, 'x')}) {
        std::ofstream(dot_map_file(folder.path), std::ios::binary) << content;
        MemoryDots bad;
        reset_dots(bad);
        load_dot_map(bad, folder.path);
        EXPECT_EQ(first_free_dot(bad), 0);
        EXPECT_EQ(bad.occupied[24], 0);
    }
    MemoryDots none;
    reset_dots(none);
    load_dot_map(none, folder.path + "/nowhere");
    EXPECT_EQ(first_free_dot(none), 0);
}

TEST(PrivateFolder, IsTheUsersOwnAndRefusesLinks) {
    Folder base;
    setenv("TMPDIR", base.path.c_str(), 1);
    // The value is copied into a string before unsetenv, which may invalidate the pointer getenv
    // returned.
    const char* saved = std::getenv("LUMENFOLD_TEMP_DIR");
    const std::string keep = saved ? saved : "";
    unsetenv("LUMENFOLD_TEMP_DIR");
    std::string folder, error;
    ASSERT_TRUE(private_temp_folder(folder, error)) << error;
    // With no chosen folder, the folder is TMPDIR/lumenfold-<effective uid> and it is owner-only
    // (0700).
    EXPECT_EQ(folder, base.path + "/lumenfold-" + std::to_string(geteuid()));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // A symbolic link in its place is refused.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory_symlink(base.path, folder);
    EXPECT_FALSE(private_temp_folder(folder, error));
    EXPECT_FALSE(error.empty());
    // A folder found open to others was not private from the start: refused, not narrowed.
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 0777);
    EXPECT_FALSE(private_temp_folder(folder, error));
    EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
    chmod(folder.c_str(), 0750);
    // Any group access (0750) is refused as well, not only world access.
    EXPECT_FALSE(private_temp_folder(folder, error));
    // A chosen folder is used unless others can write into it.
    const std::string chosen = base.path + "/chosen";
    setenv("LUMENFOLD_TEMP_DIR", chosen.c_str(), 1);
    // The chosen folder does not exist yet; the call succeeds, and the chmod calls below act on
    // the folder it leaves behind.
    EXPECT_TRUE(private_temp_folder(folder, error)) << error;
    chmod(chosen.c_str(), 0755);
    EXPECT_TRUE(private_temp_folder(folder, error)) << error;
    // 0773 lets group and others write, so the folder is refused; 0755 above was read-only for
    // them and was accepted.
    chmod(chosen.c_str(), 0773);
    EXPECT_FALSE(private_temp_folder(folder, error));
    unsetenv("LUMENFOLD_TEMP_DIR");
    unsetenv("TMPDIR");
    // An empty saved value is treated as unset and is not restored.
    if (!keep.empty()) {
        setenv("LUMENFOLD_TEMP_DIR", keep.c_str(), 1);
    }
}
