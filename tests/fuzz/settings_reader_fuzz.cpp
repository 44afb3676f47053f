// Feeds arbitrary bytes to the settings-file reader and decodes any picture it finds, as a
// loader does. Run by `make test` for a short, bounded time.

#include <cstddef>
#include <cstdint>

#include "export/jpeg_codec.h"
#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumenfold::ParameterRecord params{};
    lumenfold::init_record(params);
    lumenfold::SettingsPicture picture;
    lumenfold::decode_settings(data, size, &params, &picture);
    if (picture.kind == lumenfold::kPictureJpeg) {
        lumenfold::Picture8 decoded;
        lumenfold::read_jpeg(picture.jpeg.data(), picture.jpeg.size(), 4,
                             lumenfold::kMaxPictureSide, decoded);
        lumenfold::read_jpeg(picture.jpeg.data(), picture.jpeg.size(), 1,
                             lumenfold::kMaxPictureSide, decoded);
    }
    return 0;
}
