/*
 * Writes HTML gallery pages of preset pictures or memory-dot thumbnails, each framed by small
 * shadow GIFs, and can open the result in the desktop browser. A PageWriter carries the page text
 * and grid position. prepare_images makes the web_images folder and frame GIFs, begin_page writes
 * the head, add_picture_cell appends one framed cell and advances the grid through count_cell, and
 * finish_page pads the last row, replaces the page file and optionally opens it. Names pass
 * through safe_file_name for files, link_text for links and entity_text for shown text, so each
 * cell's link matches the file written beside the page.
 */
#include "export/page_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/jpeg_codec.h"
#include "platform/whole_file.h"
#include "settings/settings_file.h"

extern char** environ;

namespace lumenfold {

namespace {

// The HTML 4 names of the Latin-1 characters 160 .. 255, in code order.
constexpr const char* kLatin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// One character (below 256) as entity text.
void put_entity(std::string& out, uint32_t c) {
    // The four HTML-special characters come first. Then codes 123..159 become three-digit numeric
    // references (123 gives "&#123;"), codes 160..255 take their names from kLatin1Entities (233
    // gives "&eacute;"), and everything else is copied as one byte.
    switch (c) {
    case 34:
        out += "&quot;";
        return;
    case 38:
        out += "&amp;";
        return;
    case 60:
        out += "&lt;";
        return;
    case 62:
        out += "&gt;";
        return;
    default:
        break;
    }
    if (c >= 123 && c <= 159) {
        char ref[8];
        std::snprintf(ref, sizeof ref, "&#%03u;", c);
        out += ref;
    } else if (c >= 160 && c <= 255) {
        out += '&';
        out += kLatin1Entities[c - 160];
        out += ';';
    } else {
        out += char(c);
    }
}

// The length of the valid UTF-8 sequence at `at` (of `left` bytes) and its character, or 0.
size_t utf8_sequence(const unsigned char* at, size_t left, uint32_t& c) {
    // Lead bytes C2..DF, E0..EF and F0..F4 open 2-, 3- and 4-byte sequences; other lead bytes are
    // refused. E2 82 AC builds 2, then 2 << 6 | 2 = 130, then 130 << 6 | 0x2C = 8364.
    const unsigned char b = at[0];
    size_t n = 0;
    uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n > left) {
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (at[i] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return n;
}

constexpr const char* kCellStart = "<td align=\"center\" valign=\"top\" width=\"20%\">";

// An image element: the name made a safe file name and then link text, its extension, and an
// alt text unless it is a frame image.
std::string image_element(const std::string& name, const std::string& extension, int32_t width,
                          int32_t height, bool with_alt) {
    // "Sun & Sea" links to web_images/Sun%20%26%20Sea.jpg, the percent-encoded form of the name
    // the writers use for the file.
    std::string out =
        "<img src=\"web_images/" + link_text(safe_file_name(name)) + "." + extension + "\"";
    if (with_alt) {
        out += " alt=\"" + entity_text(name) + "." + extension + "\"";
    }
    out += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" border=\"0\">";
    return out;
}

// After each cell: the next position, closing a full row with a spacer row.
void count_cell(PageWriter& page) {
    // With five columns, the fifth cell moves cell to 6. That closes the row, adds a row of blank
    // spacer cells and resets cell to 1, so the next add_picture_cell opens a new row.
    ++page.cell;
    if (page.cell > page.columns) {
        page.text += "</tr>\r\n<tr>";
        for (int32_t i = 0; i < page.columns; ++i) {
            page.text += std::string(kCellStart) + "<p>&nbsp;</p></td>";
        }
        page.text += "</tr>";
        ++page.row;
        page.cell = 1;
    }
}

int gif_output(GifFileType* gif, const GifByteType* bytes, int length) {
    // giflib's output hook: appends each chunk to the vector given to EGifOpen and reports every
    // byte as written.
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

// The folder of a path, with its trailing "/"; "" for a bare name.
std::string folder_of(const std::string& path) {
    // "/a/b/page.html" gives "/a/b/"; a path ending in "/" is returned whole.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ensure_folder(const std::string& folder) {
    struct stat st {};
    if (mkdir(folder.c_str(), 0755) == 0) {
        return true;
    }
    // Only a real folder: a link planted at the name is not followed.
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    return replace_file(path, bytes.data(), bytes.size()) == ReplaceResult::done;
}

// Starts a page: its images folder and frame images. False when they cannot be written.
bool prepare_images(PageWriter& page, const std::string& page_path) {
    // The folder sits beside the page, matching the relative web_images/ links of image_element.
    page.images_folder = folder_of(page_path) + "web_images/";
    if (!ensure_folder(page.images_folder)) {
        return false;
    }
    for (const FrameImage& frame : kFrameImages) {
        if (!write_whole(page.images_folder + frame.name, frame_gif(frame))) {
            return false;
        }
    }
    return true;
}

int32_t finish_page(PageWriter& page, const std::string& page_path, const PageOptions& options) {
    // Closes the table before writing; the browser is opened only after a successful write.
    end_page(page);
    if (replace_file(page_path, page.text.data(), page.text.size()) != ReplaceResult::done) {
        return kPageCannotWrite;
    }
    if (options.open_when_done) {
        open_with_desktop(page_path);
    }
    return kPageWritten;
}

// A neutral dark square for a preset that has no picture of its own.
PixelRGBA placeholder_pixel(const void*, int32_t, int32_t) {
    return {0.25f, 0.25f, 0.27f, 1.0f};
}

bool contains_preset_suffix(const std::string& name) {
    // Letter case is ignored and the suffix may sit anywhere in the name, so "a.Q4Q" and
    // "x.q4q.bak" both count.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find(".q4q") != std::string::npos;
}

std::string without_extension(const std::string& name) {
    // Cuts at the last dot: "night.sky.q4q" gives "night.sky"; a name without a dot is returned
    // whole.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

std::string entity_text(const std::string& text) {
    // ASCII bytes go straight to put_entity. A byte of 0x80 or above is decoded as UTF-8 if it
    // opens a valid sequence, and otherwise taken alone as Latin-1. So C3 A9 and a lone E9 both
    // give "&eacute;", and E2 82 AC gives "&#8364;".
    std::string out;
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        uint32_t c = 0;
        const size_t n = at[i] >= 0x80 ? utf8_sequence(at + i, size - i, c) : 0;
        if (n == 0) {
            put_entity(out, at[i]);
            ++i;
            continue;
        }
        if (c < 256) {
            put_entity(out, c);
        } else {
            out += "&#" + std::to_string(c) + ";";
        }
        i += n;
    }
    return out;
}

std::string link_text(const std::string& text) {
    // Only ASCII letters and digits pass. Every other byte, including '.' and each byte of a UTF-8
    // sequence, becomes %xx in lowercase hex.
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string safe_file_name(const std::string& name) {
    // Control bytes become spaces. Bytes 128..255 fold to (c & 127) + 32, so 0xC3 gives 'c', and
    // 0x8E, which would give '.', gives '_'. Then \, / and : become '_'. The result has as many
    // bytes as the name.
    std::string out;
    for (const unsigned char b : name) {
        unsigned char c = b;
        if (c < 32) {
            c = ' ';
        } else if (c >= 128) {
            c = uint8_t((c & 127) + 32);
            if (c == '.') {
                c = '_';
            }
        }
        if (c == '\\' || c == '/' || c == ':') {
            c = '_';
        }
        out += char(c);
    }
    return out;
}

void begin_page(PageWriter& page, PageKind kind, const std::string& source_folder) {
    // Presets pages have five columns and dot pages four. entity_text turns every byte from 123 up
    // into a reference, so shown text stays plain ASCII under the declared ISO-8859-1 charset.
    page.kind = kind;
    page.columns = kind == PageKind::presets ? 5 : 4;
    page.cell = 1;
    page.row = 1;
    std::string& t = page.text;
    t = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n\r\n";
    t += "<html>\r\n<head>\r\n";
    t += "<meta http-equiv=\"content-type\" content=\"text/html;charset=ISO-8859-1\">\r\n";
    t += "<meta name=\"generator\" content=\"Tallow Finch Lumenfold\"><title>Lumenfold";
    t += kind == PageKind::presets ? " presets" : " memory dots";
    t += "</title>\r\n";
    t += "</head>\r\n\r\n<body bgcolor=\"#ffffff\">\r\n<p><br>\r\n\r\n";
    t += "<font size=\"4\" face=\"Gill Sans,Verdana,Helvetica,Arial,Geneva\"><b>Lumenfold";
    if (kind == PageKind::presets) {
        // For presets the heading shows folder_of(source_folder). For the slash-terminated folder
        // that write_presets_page passes, this is the whole folder path.
        t += " presets from " + entity_text(folder_of(source_folder));
    } else {
        t += " memory dots ";
    }
    t += "<br>\r\n</b></font></p>";
    t += "<table width=\"100%\" border=\"0\" cellspacing=\"12\" cellpadding=\"0\" "
         "align=\"center\">";
}

void add_picture_cell(PageWriter& page, const std::string& name, int32_t width, int32_t height) {
    // The cell's inner table frames the picture with 3-pixel side strips, a 2-pixel top and a
    // 5-pixel bottom, so an 88 × 88 picture makes a 94 × 95 table.
    const std::string x = std::to_string(width + 6);
    const std::string y = std::to_string(height + 7);
    std::string& t = page.text;
    if (page.cell == 1) {
        t += "<tr>";
    }
    t += std::string(kCellStart) + "\r\n";
    t += "<table id=\"Table_01\" width=\"" + x +
         "\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" height=\"" + y + "\">\r\n";
    t += "<tr>\r\n<td colspan=\"3\">" + image_element("top", "gif", width + 6, 2, false) +
         "</td>\r\n</tr>\r\n";
    t += "<tr>\r\n<td>" + image_element("left", "gif", 3, height, false) + "</td>\r\n<td>";
    t += image_element(name, "jpg", width, height, true);
    t += "</td>\r\n<td>" + image_element("right", "gif", 3, height, false) + "</td>\r\n</tr>\r\n";
    t += "<tr>\r\n<td colspan=\"3\">" + image_element("bottom", "gif", width + 6, 5, false) +
         "</td>\r\n</tr>\r\n</table>\r\n";
    t += "<div align=\"center\">\r\n<br><font  size=\"3\" "
         "face=\"Gill Sans,Verdana,Helvetica,Arial\">";
    t += entity_text(name) + "</font></div></td>\r\n\r\n";
    count_cell(page);
}

void end_page(PageWriter& page) {
    // Pads a partly filled last row with empty cells until count_cell wraps back to 1; at cell 1
    // nothing is added.
    while (page.cell > 1) {
        page.text += std::string(kCellStart) + "<p></p>\r\n<div align=\"center\">\r\n";
        page.text += "<p><font face=\"Hoefler Text,Times New Roman,Georgia,Times\"><b></b>"
                     "</font></p>\r\n</div>\r\n</td>\r\n\r\n";
        count_cell(page);
    }
    page.text += "</table><br>\r\n</body></html>";
}

std::vector<uint8_t> frame_gif(const FrameImage& frame) {
    // Sixteen greys from white down; the shadow is lighter above and to the left, deeper below
    // and to the right, and fades out towards the ends of each strip.
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_output, &error);
    if (gif == nullptr) {
        return out;
    }
    EGifSetGifVersion(gif, true);
    GifColorType colours[16];
    for (int i = 0; i < 16; ++i) {
        // Index i is grey 255 − 7i: index 0 is white and index 15 is 150.
        const auto g = GifByteType(255 - 7 * i);
        colours[i] = {g, g, g};
    }
    ColorMapObject* map = GifMakeMapObject(16, colours);
    const int w = frame.width, h = frame.height;
    // Each call runs only if the one before succeeded, and the row loop stops at the first
    // failure.
    bool ok = map != nullptr && EGifPutScreenDesc(gif, w, h, 4, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    const std::string name = frame.name;
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; ok && y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int depth = 0; // 0 white .. 15 the deepest grey
            // Depth by strip: the top strip is 1 on its first row and 3 below; the left strip's
            // columns are 1, 2, 3; the right strip's are 9, 6, 3. Any other name uses the bottom
            // pattern, rows 12, 9, 6, 3, 0.
            if (name == "top.gif") {
                depth = y == 0 ? 1 : 3;
            } else if (name == "left.gif") {
                depth = 1 + x;
            } else if (name == "right.gif") {
                depth = 9 - 3 * x;
            } else {
                depth = 12 - 3 * y;
            }
            // Fade over the first and last few pixels along the strip.
            const int along = w > h ? x : y;
            const int length = std::max(w, h);
            // The distance to the nearer end: at x = 2 on a 94-pixel strip it is 2, so depth 12
            // becomes 12 × 3 / 5 = 7.
            const int edge = std::min(along, length - 1 - along);
            if (edge < 4) {
                depth = depth * (edge + 1) / 5;
            }
            // Clamped to the 16-entry palette; negative depths, such as in a right strip's fifth
            // column, become white.
            line[size_t(x)] = GifPixelType(std::clamp(depth, 0, 15));
        }
        ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
    }
    // Closed even after a failure, which releases the encoder; out is then cleared so a partial
    // GIF is never returned.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    if (!ok) {
        out.clear();
    }
    return out;
}

int32_t write_presets_page(const std::string& source_folder, const std::string& page_path,
                           const PageOptions& options) {
    std::string folder = source_folder;
    // Ending in '/' makes folder + name a path and lets folder_of show the whole folder.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return kPageNoFolder;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !contains_preset_suffix(name)) {
            continue;
        }
        // Regular files only: a folder, a pipe or a device is never opened.
        struct stat st {};
        if (stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        names.push_back(name);
    }
    closedir(dir);
    // Bytewise order, so capitals sort before lower case.
    std::sort(names.begin(), names.end());

    PageWriter page;
    if (!prepare_images(page, page_path)) {
        return kPageCannotWrite;
    }
    begin_page(page, PageKind::presets, folder);
    JpegOptions jpeg_options;
    jpeg_options.quality = 80;
    jpeg_options.icc = options.icc;
    for (const std::string& name : names) {
        const std::string path = folder + name;
        SettingsPicture stored;
        Picture8 decoded;
        struct stat st {};
        const bool readable = stat(path.c_str(), &st) == 0 && st.st_size <= kMaxPresetBytes;
        ParameterRecord unused{};
        // Each step must succeed: a size within kMaxPresetBytes, a settings file that reads, a
        // stored JPEG picture, and one that decodes as RGBA within kMaxPictureSide. Any failure
        // gives the placeholder.
        const bool has_picture =
            readable && read_settings_file(path, unused, false, &stored) == kFileOk &&
            stored.kind == kPictureJpeg &&
            read_jpeg(stored.jpeg.data(), stored.jpeg.size(), 4, kMaxPictureSide, decoded);
        // decoded lives through this iteration, for as long as source is used.
        const PictureSource source = has_picture
                                         ? picture_source(decoded)
                                         : PictureSource{88, 88, placeholder_pixel, nullptr};
        const std::string shown = without_extension(name);
        // Every cell is laid out at 88 × 88, whatever size the stored picture has.
        add_picture_cell(page, shown, 88, 88);
        std::vector<uint8_t> jpeg;
        // Re-encoded at quality 80, which selects the level-8 tables, with the host's colour
        // profile and no block header.
        if (write_jpeg(&source, jpeg, jpeg_options) == kJpegWritten) {
            // A picture that cannot be written leaves its cell without it.
            write_whole(page.images_folder + safe_file_name(shown) + ".jpg", jpeg);
        }
    }
    return finish_page(page, page_path, options);
}

void thumbnail_size(int32_t image_width, int32_t image_height, int32_t& width, int32_t& height) {
    // The longer side becomes 300, truncating: 1920 × 1080 gives 300 × 168. Sizes below 1 count as
    // 1, and neither result drops below 1, so 10000 × 1 gives 300 × 1. 64-bit products keep w ×
    // 300 from overflowing.
    const int64_t w = std::max(image_width, 1), h = std::max(image_height, 1);
    const int64_t longer = std::max(w, h);
    width = int32_t(std::max<int64_t>(w * 300 / longer, 1));
    height = int32_t(std::max<int64_t>(h * 300 / longer, 1));
}

int32_t write_dots_page(const std::string& page_path, const DotThumbnails& thumbnails,
                        const PageOptions& options) {
    PageWriter page;
    if (!prepare_images(page, page_path)) {
        return kPageCannotWrite;
    }
    begin_page(page, PageKind::dots, "");
    int32_t width = 0, height = 0;
    thumbnail_size(thumbnails.image_width, thumbnails.image_height, width, height);
    // Slots 0..24 are named "dot 1" to "dot 25"; unoccupied slots get no cell.
    for (int32_t dot = 0; dot < 25; ++dot) {
        if (!thumbnails.occupied[dot]) {
            continue;
        }
        const std::string name = "dot " + std::to_string(dot + 1);
        std::vector<uint8_t> jpeg;
        // The callback fills jpeg at the computed thumbnail size. The cell is added even when the
        // callback is null or returns false.
        if (thumbnails.render != nullptr &&
            thumbnails.render(thumbnails.context, dot, width, height, jpeg)) {
            write_whole(page.images_folder + safe_file_name(name) + ".jpg", jpeg);
        }
        add_picture_cell(page, name, width, height);
    }
    return finish_page(page, page_path, options);
}

void open_with_desktop(const std::string& path) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With neither an X11 nor a Wayland display set, there is no desktop to open the page on.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return;
    }
    // xdg-open runs in the background of a shell that returns at once and is waited for, so
    // no child of the host is left behind; the browser runs for as long as the user likes.
    // Without xdg-open nothing happens.
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    char script[] = "command -v xdg-open >/dev/null 2>&1 && "
                    "{ xdg-open \"$1\" >/dev/null 2>&1 </dev/null & }";
    char name[] = "sh";
    std::string target = path;
    // The path travels as $1, with "sh" as $0, and is never spliced into the script, so spaces,
    // quotes or $ in it are not read by the shell. target is a copy because argv needs non-const
    // char*.
    char* argv[] = {shell, dash_c, script, name, target.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        // Reaps the shell, which exits as soon as xdg-open has started.
        waitpid(pid, &status, 0);
    }
}

} // namespace lumenfold
