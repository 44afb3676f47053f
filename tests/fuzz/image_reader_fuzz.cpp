// Feeds arbitrary bytes, as a file, to the command's own PNG, TIFF and JPEG readers. A file is
// read whole or refused with a one-line error naming it; nothing else may happen. Run by `make
// test` for a short time.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "hosts/cli/native_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumenfold::cli;
    const int fd = memfd_create("picture", 0);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const NativeFormat format = native_format_of_file(path);
    // The layout first; the samples only of pictures of at most kMaxSamples (a few bytes may
    // claim a picture of gigabytes, which a reader then rightly decodes as far as it goes).
    constexpr size_t kMaxSamples = size_t(1) << 26;
    size_t samples = 0;
    for (const bool pixels : {false, true}) {
        if (pixels && samples > kMaxSamples) {
            break;
        }
        LoadedImage out;
        LoadResult result = LoadResult::done;
        std::string error;
        if (format == NativeFormat::none ||
            !read_native(format, path, 1, out, pixels, result, error)) {
            break;
        }
        if (result == LoadResult::done) {
            const lumenfold::host::HostImage& image = out.image;
            if (image.width <= 0 || image.height <= 0 ||
                image.bytes.size() != image.row_bytes() * size_t(image.height)) {
                __builtin_trap();
            }
            samples = size_t(image.width) * size_t(image.height) * size_t(image.planes());
        } else if (error.rfind(path + ": ", 0) != 0 || error.find('\n') != std::string::npos) {
            __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
