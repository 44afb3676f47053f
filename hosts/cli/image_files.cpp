/*
 * Loads and saves images for the command line, trying the command's own codecs for a format it
 * recognises and otherwise using the general image library. That library is loaded at most once
 * per process by general_files and shared by every call. Saving writes a temporary beside the
 * target. The temporary is given its mode, synced and closed, then renamed over the target; on any
 * failure the temporary is removed and the target is left as it was.
 */
#include "hosts/cli/image_files.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hosts/cli/input_files.h"
#include "hosts/cli/native_files.h"
#include "hosts/cli/oiio_files.h"
#include "platform/system_info.h"
#include "platform/whole_file.h"

namespace lumenfold::cli {

namespace {

constexpr const char* kOiioFilesName = "liblumenfold_oiio_files.so";

// The general image library, loaded on first use and kept for the rest of the process: beside
// the program, else where the build put it. Null with `error` when it cannot be loaded.
const OiioFiles* general_files(std::string& error) {
    // The search and load run once per process; the failure text is kept so every later call
    // reports the same error without trying again.
    static std::once_flag once;
    static const OiioFiles* files = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        for (const std::string& place :
             {file_beside_program(kOiioFilesName), std::string(LUMENFOLD_OIIO_FILES_PATH)}) {
            if (place.empty() || access(place.c_str(), F_OK) != 0) {
                continue;
            }
            // The first place that exists ends the search even when it fails to load. RTLD_NOW
            // resolves every symbol here rather than at a later call, and RTLD_LOCAL keeps the
            // library's symbols from other libraries.
            void* library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) {
                const char* why = dlerror();
                failure = "cannot load the image library (" +
                          std::string(why != nullptr ? why : place) + ")";
                return;
            }
            using Entry = const OiioFiles* (*)();
            const auto entry = reinterpret_cast<Entry>(dlsym(library, kOiioFilesEntry));
            // The entry returns the library's table of functions; a missing entry or a null table
            // both count as failure.
            files = entry != nullptr ? entry() : nullptr;
            if (files == nullptr) {
                failure = "cannot load the image library (" + place + " has no entry)";
            }
            return;
        }
        failure = std::string("cannot find the image library ") + kOiioFilesName;
    });
    if (files == nullptr) {
        error = failure;
    }
    return files;
}

} // namespace

LoadResult load_image(const std::string& path, int float_copies, LoadedImage& out,
                      std::string& error, bool read_pixels) {
    if (!check_readable(path, error)) {
        return LoadResult::bad_image;
    }
    LoadResult result = LoadResult::done;
    // A recognised format goes to the native reader first; when read_native returns false, the
    // general library gets the file. When it returns true, `result` carries its outcome, failures
    // included.
    if (const NativeFormat format = native_format_of_file(path);
        format != NativeFormat::none &&
        read_native(format, path, float_copies, out, read_pixels, result, error)) {
        return result;
    }
    const OiioFiles* files = general_files(error);
    if (files == nullptr) {
        // The library's failure text is prefixed with the file it was needed for.
        error = path + ": " + error;
        return LoadResult::bad_image;
    }
    return files->load(path, float_copies, out, error, read_pixels);
}

bool load_mask(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& mask,
               std::string& error) {
    if (!check_readable(path, error)) {
        return false;
    }
    // An 8-bit mask the command reads itself: its first channel is the coverage. Deeper
    // masks are narrowed by the general library.
    LoadedImage loaded;
    LoadResult result = LoadResult::done;
    const NativeFormat format = native_format_of_file(path);
    const bool read =
        format != NativeFormat::none && read_native(format, path, 1, loaded, true, result, error);
    // A native read that ran but failed ends here; it is not retried by the general library.
    if (read && result != LoadResult::done) {
        return false;
    }
    // Only an 8-bit native read is used directly; any deeper picture the native reader returned is
    // read again through the general library, which narrows it.
    if (read && loaded.image.type == host::SampleType::u8) {
        const host::HostImage& image = loaded.image;
        if (image.width != width || image.height != height) {
            error = path + ": the mask is " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + ", the image " + std::to_string(width) + "x" +
                    std::to_string(height);
            return false;
        }
        mask.assign(size_t(width) * size_t(height), 0);
        const size_t planes = size_t(image.planes());
        for (size_t i = 0; i < mask.size(); ++i) {
            // The first plane of each pixel is its coverage, e.g. with 3 planes pixel i's byte
            // sits at 3i.
            mask[i] = image.bytes[i * planes];
        }
        return true;
    }
    const OiioFiles* files = general_files(error);
    if (files == nullptr) {
        error = path + ": " + error;
        return false;
    }
    return files->load_mask(path, width, height, mask, error);
}

bool save_image(const std::string& path, const host::HostImage& image, const SaveOptions& how,
                const std::vector<uint8_t>& icc, std::string& error) {
    const std::filesystem::path target(path);
    // A bare name such as "sky.png" has no parent, so the current folder is checked.
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        error = path + ": the folder " + folder.string() + " does not exist";
        return false;
    }
    if (std::filesystem::is_directory(target, ec)) {
        error = path + ": is a folder, not a file";
        return false;
    }
    const NativeFormat format = native_format_of_name(path);
    // The native writer is used only when writes_native accepts this image and these options;
    // otherwise the general library must load and accept the path, or nothing is created.
    const bool native = format != NativeFormat::none && writes_native(format, image, how);
    const OiioFiles* files = nullptr;
    if (!native) {
        std::string why;
        files = general_files(why);
        if (files == nullptr || !files->can_write(path, why)) {
            error = path + ": " + why;
            return false;
        }
    }
    // The temporary keeps the extension: it chooses the file format.
    const std::string extension = target.extension().string();
    // Leftover temporaries for this target are cleared before a new one is made.
    remove_stale_temporaries(path, extension);
    std::string temporary = temporary_name_beside(path, extension);
    const int fd = create_temporary(temporary, extension.size());
    if (fd < 0) {
        error = path + ": cannot create a file in " + folder.string() + " (" +
                std::strerror(errno) + ")";
        return false;
    }
    std::string why;
    bool ok = false;
    try {
        // The general library's writer opens the file this process just created through its
        // descriptor: nothing that could appear at the temporary's name meanwhile is written
        // through.
        ok = native
                 ? write_native(format, fd, image, how, icc, why)
                 : files->write(path, "/proc/self/fd/" + std::to_string(fd), image, how, icc, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to write the picture";
        ok = false;
    }
    if (!ok) {
        error = path + ": " + why;
    }
    // Durable, with the permissions of the file it replaces, before it takes the name.
    if (ok && (fchmod(fd, mode_t(replacement_mode(path, 0666))) != 0 || fsync(fd) != 0)) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    // close always runs; its error counts only when nothing failed earlier, so the first error
    // stays the one reported.
    if (close(fd) != 0 && ok) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    // rename replaces the target in one step, so a reader sees either the old file or the complete
    // new one.
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        // On any failure the temporary is deleted and the target is left as it was.
        std::remove(temporary.c_str());
    }
    return ok;
}

} // namespace lumenfold::cli
