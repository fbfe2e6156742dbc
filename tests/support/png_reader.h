// Decodes a PNG file for the tests (image driver output, image widget fixtures).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/fmt.h"

namespace test {

struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;  // row-major, every format converted to 8-bit RGBA
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The decoded image, or nullopt with the reason in *error (when given).
std::optional<PngImage> read_png(const std::string& path, std::string* error = nullptr);

}  // namespace test
