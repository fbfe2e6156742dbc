/*
 * Decodes a PNG file into packed RGBA pixels through libpng's simplified API, which reads the
 * header first, so the buffer can be sized before the pixels are decoded.
 */
#include "support/png_reader.h"

#include <png.h>

#include <cstring>

namespace test {

std::optional<PngImage> read_png(const std::string& path, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    auto fail = [&](const char* what) -> std::optional<PngImage> {
        // The message lives inside image, so it is copied out before the image is freed.
        if (error) *error = std::string(what) + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    };
    if (!png_image_begin_read_from_file(&image, path.c_str())) return fail("open");
    image.format = PNG_FORMAT_RGBA;

    PngImage result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    static_assert(sizeof(Rgba) == 4);
    // Row stride 0 means tightly packed rows, the layout PngImage::at() indexes.
    if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr)) return fail("decode");
    return result;
}

}  // namespace test
