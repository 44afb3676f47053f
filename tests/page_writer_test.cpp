// Web pages of presets and memory dots: the encodings, the layout of rows and cells, and the
// frame images.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "export/jpeg_codec.h"
#include "export/page_writer.h"
#include "settings/settings_file.h"
#include "tests/test_support.h"

namespace lumenfold {
namespace {

// Counts matches by restarting the search one byte past each hit, so overlapping matches are all
// counted; an empty `what` matches at every position and at the end, giving text.size() + 1.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(PageWriter, Encodings) {
    struct Case {
        std::string in, entity, safe;
    };
    const Case cases[] = {
        {"Sun & Moon", "Sun &amp; Moon", "Sun & Moon"},
        {"caf\xC3\xA9", "caf&eacute;", "cafcI"},         // UTF-8 "é" is one character
        {"\xE9t\xE9", "&eacute;t&eacute;", "\x89t\x89"}, // a Latin-1 byte stands alone
        {"x\x80y", "x&#128;y", "x y"},                   // (128 & 127) + 32 is a space
        {"<\"q\">{~}", "&lt;&quot;q&quot;&gt;&#123;&#126;&#125;", "<\"q\">{~}"},
        {"..\\x/a:b", "..\\x/a:b", ".._x_a_b"},       // no separator survives
        {"\xE2\x82\xAC 5", "&#8364; 5", "\x82\"L 5"}, // "€" has no Latin-1 form
        {"tab\there", "tab\there", "tab here"},
    };
    for (const Case& c : cases) {
        // Prints the raw input with any failure, so the failing case can be told apart among the
        // eight.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(entity_text(c.in), c.entity);
        EXPECT_EQ(safe_file_name(c.in), c.safe);
    }
    // Spaces and ampersands are percent-encoded, with hex digits in lower case as the next check's
    // "%2d" and "%2e" show.
    EXPECT_EQ(link_text("Sun & Moon"), "Sun%20%26%20Moon");
    // Even '-' and '.' are escaped, and a byte above 127 becomes a single %82 rather than a
    // multi-byte sequence.
    EXPECT_EQ(link_text("\x82\"L-5.x"), "%82%22L%2d5%2ex");
    // Latin-1 bytes 0xA0 and 0xFF take named entities rather than numeric ones.
    EXPECT_EQ(entity_text("\xA0\xFF"), "&nbsp;&yuml;");
    // A name made only of dots stays inside the pictures' folder: it gains an extension and
    // has no separator.
    EXPECT_EQ(safe_file_name("..") + ".jpg", "...jpg");
}

TEST(PageWriter, APictureCellAsTheExampleGivesIt) {
    PageWriter page;
    begin_page(page, PageKind::presets, "/home/me/suns/x");
    // Marks the end of the page head, so `cell` below holds only what add_picture_cell appended.
    const size_t head = page.text.size();
    EXPECT_NE(page.text.find("<title>Lumenfold presets</title>\r\n"), std::string::npos);
    // The heading shows the folder only up to its last slash, so the trailing "x" is dropped.
    EXPECT_NE(page.text.find("<b>Lumenfold presets from /home/me/suns/<br>\r\n</b></font></p>"),
              std::string::npos);
    // An 88 × 88 picture gets a frame table of 94 × 95, six pixels wider and seven taller, and the
    // top frame strip spans all three columns.
    add_picture_cell(page, "Sun & Moon", 88, 88);
    const std::string cell = page.text.substr(head);
    // rfind from position 0 succeeds only if the appended text starts with the row opening, so the
    // first cell also opens the first row.
    EXPECT_EQ(cell.rfind("<tr><td align=\"center\" valign=\"top\" width=\"20%\">\r\n", 0), 0u);
    EXPECT_NE(cell.find("<table id=\"Table_01\" width=\"94\" border=\"0\" cellspacing=\"0\" "
                        "cellpadding=\"0\" height=\"95\">\r\n"),
              std::string::npos);
    EXPECT_NE(cell.find("<td colspan=\"3\"><img src=\"web_images/top.gif\" width=\"94\" "
                        "height=\"2\" border=\"0\"></td>\r\n"),
              std::string::npos);
    // The src is link-encoded and the alt entity-encoded, both with ".jpg" added; the caption
    // below keeps the bare entity-encoded name.
    EXPECT_NE(cell.find("<img src=\"web_images/Sun%20%26%20Moon.jpg\" alt=\"Sun &amp; Moon.jpg\" "
                        "width=\"88\" height=\"88\" border=\"0\">"),
              std::string::npos);
    EXPECT_NE(cell.find("<br><font  size=\"3\" face=\"Gill Sans,Verdana,Helvetica,Arial\">Sun "
                        "&amp; Moon</font></div></td>\r\n\r\n"),
              std::string::npos);
}

// Seven pictures make one full row of five and a row of two; end_page pads the short row with
// three empty cells and each picture row is followed by a spacer row of five spacer cells.
TEST(PageWriter, RowsSpacersAndEmptyCells) {
    PageWriter page;
    begin_page(page, PageKind::presets, "/p/");
    const size_t head = page.text.size();
    for (int i = 0; i < 7; ++i) {
        add_picture_cell(page, "p" + std::to_string(i), 88, 88);
    }
    end_page(page);
    const std::string body = page.text.substr(head);
    const std::string spacer =
        "<td align=\"center\" valign=\"top\" width=\"20%\"><p>&nbsp;</p></td>";
    const std::string empty = "<td align=\"center\" valign=\"top\" width=\"20%\"><p></p>\r\n";
    // Picture rows and spacer rows both open with "<tr><td", so two of each give four.
    EXPECT_EQ(count(body, "<tr><td"), 2u + 2u); // two picture rows, two spacer rows
    // Five spacer cells in each of the two spacer rows.
    EXPECT_EQ(count(body, spacer), 10u);
    // The second row holds two pictures, so 5 − 2 = 3 cells are empty.
    EXPECT_EQ(count(body, empty), 3u);
    EXPECT_EQ(count(body, "Table_01"), 7u);
    // Five pictures, the spacer row, two pictures and three empty cells, the spacer row.
    const size_t first_spacer = body.find("</tr>\r\n<tr>" + spacer);
    EXPECT_EQ(count(body.substr(0, first_spacer), "Table_01"), 5u);
    // 28 is the exact length of the closing text, so nothing follows the end of the page.
    EXPECT_EQ(page.text.substr(page.text.size() - 28), "</table><br>\r\n</body></html>");
    // The final spacer row closes the table directly, with no row after it.
    EXPECT_NE(body.find(spacer + "</tr></table><br>"), std::string::npos);
}

// Gives each test its own folder and removes it, with everything in it, after the test.
class PageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumenfold-page-XXXXXX";
        // mkdtemp replaces the six X's in `pattern` in place and returns it, so dir_ copies the
        // created name before the array goes out of scope.
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(PageFiles, DotsPagesEmptyAndShapedLikeTheImage) {
    DotThumbnails none;
    ASSERT_EQ(write_dots_page(dir_ + "/empty.html", none, {}), kPageWritten);
    const std::string empty = read_text(dir_ + "/empty.html");
    EXPECT_NE(empty.find("<title>Lumenfold memory dots</title>"), std::string::npos);
    EXPECT_NE(empty.find("align=\"center\"></table><br>\r\n</body></html>"), std::string::npos);
    EXPECT_EQ(count(empty, "<img"), 0u);

    // On a 1000 × 500 image: thumbnails of 300 × 150 in frame tables of 306 × 157.
    struct Made {
        // Records the size the render callback was last asked for and how many times it ran.
        int32_t width = 0, height = 0, calls = 0;
    } made;
    DotThumbnails dots;
    dots.image_width = 1000;
    dots.image_height = 500;
    // Slots 2 and 24 appear as "dot 3" and "dot 25": file names count from one.
    dots.occupied[2] = dots.occupied[24] = true;
    dots.context = &made;
    // The callback receives the context back and fills `jpeg` with just a start-of-image and an
    // end-of-image marker, enough for a file to be written.
    dots.render = [](void* context, int32_t, int32_t w, int32_t h, std::vector<uint8_t>& jpeg) {
        auto& m = *static_cast<Made*>(context);
        m.width = w, m.height = h, ++m.calls;
        jpeg.assign({0xFF, 0xD8, 0xFF, 0xD9});
        return true;
    };
    ASSERT_EQ(write_dots_page(dir_ + "/dots.html", dots, {}), kPageWritten);
    const std::string page = read_text(dir_ + "/dots.html");
    EXPECT_EQ(made.calls, 2);
    // 1000 × 500 scaled to a width of 300 keeps the 2:1 ratio, so the height is 150; each frame
    // table is 6 wider and 7 taller, 306 × 157.
    EXPECT_EQ(made.width, 300);
    EXPECT_EQ(made.height, 150);
    EXPECT_EQ(count(page, "width=\"306\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
                          "height=\"157\""),
              2u);
    EXPECT_NE(page.find("src=\"web_images/dot%203.jpg\" alt=\"dot 3.jpg\" width=\"300\" "
                        "height=\"150\""),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/web_images/dot 25.jpg"));
    // Every frame image is written beside the thumbnails as a GIF89a whose logical screen width
    // and height, stored little-endian in bytes 6–9, match kFrameImages.
    for (const FrameImage& frame : kFrameImages) {
        const std::string gif = read_text(dir_ + "/web_images/" + frame.name);
        // 13 bytes are the GIF signature and version plus the logical screen descriptor.
        ASSERT_GT(gif.size(), 13u);
        EXPECT_EQ(gif.substr(0, 6), "GIF89a");
        EXPECT_EQ(uint8_t(gif[6]) | uint8_t(gif[7]) << 8, frame.width);
        EXPECT_EQ(uint8_t(gif[8]) | uint8_t(gif[9]) << 8, frame.height);
    }

    int32_t w = 0, h = 0;
    // For a 10 × 4000 image the long side becomes 300 and the short one would be 10 × 300 / 4000 =
    // 0.75, held at 1.
    thumbnail_size(10, 4000, w, h);
    EXPECT_EQ(w, 1); // never 0
    EXPECT_EQ(h, 300);
}

// The source holds a folder, two valid settings files (one with a stored picture, one with an
// upper-case extension), a corrupt and an empty .q4q, and a .txt file; exactly the four .q4q files
// must appear, each with a JPEG.
TEST_F(PageFiles, PresetsPageTakesEveryPresetAndSurvivesBadOnes) {
    const std::string src = dir_ + "/src/";
    std::filesystem::create_directories(src + "folder.q4q"); // a folder is skipped
    ParameterRecord params{};
    init_record(params);
    Picture8 small;
    small.width = small.height = 32;
    small.pixels.assign(32 * 32 * 4, 200);
    const SettingsPicture picture = testing::stored_picture(small);
    ASSERT_EQ(write_settings_file(src + "Sun & Moon.q4q", params, &picture), kFileOk);
    ASSERT_EQ(write_settings_file(src + "plain.Q4Q", params, nullptr), kFileOk);
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // the page is written.
    std::ofstream(src + "corrupt.q4q") << "not settings";
    std::ofstream(src + "empty.q4q");
    std::ofstream(src + "notes.txt") << "skipped";
    ASSERT_EQ(write_presets_page(src, dir_ + "/page.html", {}), kPageWritten);
    const std::string page = read_text(dir_ + "/page.html");
    // Four cells: the folder and notes.txt are skipped, while the corrupt and empty files still
    // get one.
    EXPECT_EQ(count(page, "Table_01"), 4u);
    EXPECT_EQ(page.find("notes"), std::string::npos);
    EXPECT_NE(page.find("alt=\"Sun &amp; Moon.jpg\""), std::string::npos);
    for (const char* name : {"Sun & Moon", "plain", "corrupt", "empty"}) {
        EXPECT_TRUE(std::filesystem::exists(dir_ + "/web_images/" + std::string(name) + ".jpg"))
            << name;
    }
    // A missing source folder and an unwritable page path give distinct results.
    EXPECT_EQ(write_presets_page(dir_ + "/missing", dir_ + "/x.html", {}), kPageNoFolder);
    EXPECT_EQ(write_presets_page(src, dir_ + "/missing/x.html", {}), kPageCannotWrite);
}

} // namespace
} // namespace lumenfold
