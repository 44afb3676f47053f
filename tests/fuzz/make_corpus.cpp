// Writes seed files for the settings-reader fuzzer: a settings file with a picture, one
// without, and an old version.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "export/jpeg_codec.h"
#include "settings/settings_file.h"

using namespace lumenfold;

namespace {
void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
} // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the seed folder, is required; anything else exits with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    ParameterRecord params{};
    init_record(params);
    save(dir + "/plain.q4q", encode_settings(params, nullptr));

    Picture8 picture;
    picture.width = picture.height = 24;
    // Four bytes per pixel: 24 * 24 * 4 = 2304 bytes.
    picture.pixels.assign(24 * 24 * 4, 0);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // i * 7 wraps modulo 256 when cast, so the bytes cycle through a varied repeating pattern.
        picture.pixels[i] = uint8_t(i * 7);
    }
    SettingsPicture block;
    block.kind = kPictureJpeg;
    block.width = block.height = 24;
    const PictureSource source = picture_source(picture);
    JpegOptions options;
    options.date = "20261212";
    write_jpeg(&source, block.jpeg, options);
    save(dir + "/picture.q4q", encode_settings(params, &block));

    // The old-version seed starts from the plain encoding, then changes byte 3 and cuts the data
    // to 58 * 4 = 232 bytes.
    std::vector<uint8_t> old = encode_settings(params, nullptr);
    old[3] = 12; // version 12
    old.resize(58 * 4);
    save(dir + "/version12.q4q", old);
    return 0;
}
