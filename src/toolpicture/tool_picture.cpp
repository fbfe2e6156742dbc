/*
 * Reads a PNG file into a gd image, fits an image onto a black canvas of a given size, and parses
 * colour texts. Images are handed back as owning pointers, empty after a failure that has been
 * reported on stderr under the caller's tool name. A bad colour is only signalled by the return
 * value, so its message is left to the caller.
 */
#include "toolpicture/tool_picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ToolImage tool_read_png(const char* tool, const char* path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
        std::fprintf(stderr, "%s: %s: %s\n", tool, path, std::strerror(errno));
        return nullptr;
    }
    // gd reads from the open file but does not close it; the owner above does.
    ToolImage image(gdImageCreateFromPng(file.get()));
    if (!image) std::fprintf(stderr, "%s: %s: not a PNG picture\n", tool, path);
    return image;
}

ToolImage tool_fit_picture(const char* tool, gdImage* picture, int width, int height) {
    const int source_width = gdImageSX(picture), source_height = gdImageSY(picture);

    // The largest size with the picture's proportions that fits, in whole pixels.
    int scaled_width = width;
    // Fits the width first and falls back to the height. A 400x1200 picture on 320x480 gives 960
    // rows, too many, so it becomes 160x480. The products are widened so that large pictures do
    // not overflow int.
    int scaled_height = static_cast<int>(static_cast<long long>(source_height) * width / source_width);
    if (scaled_height > height) {
        scaled_height = height;
        scaled_width = static_cast<int>(static_cast<long long>(source_width) * height / source_height);
    }
    // A very flat or thin picture can round down to 0: 2000x1 at width 320 gives height 0, raised
    // to 1.
    scaled_width = std::max(scaled_width, 1);
    scaled_height = std::max(scaled_height, 1);

    ToolImage screen(gdImageCreateTrueColor(width, height));
    if (!screen) {
        std::fprintf(stderr, "%s: no memory for a %dx%d picture\n", tool, width, height);
        return nullptr;
    }
    // Transparent parts of the picture show the black behind it.
    gdImageAlphaBlending(screen.get(), 1);
    gdImageFilledRectangle(screen.get(), 0, 0, width - 1, height - 1, gdTrueColor(0, 0, 0));
    gdImageCopyResampled(screen.get(), picture, (width - scaled_width) / 2, (height - scaled_height) / 2, 0, 0,
                         scaled_width, scaled_height, source_width, source_height);
    return screen;
}

bool tool_parse_colour(const char* text, int rgb[3]) {
    if (*text == '#') ++text;
    // Checked first because strtoul alone would also take signs, blanks and a 0x prefix.
    if (std::strlen(text) != 6 || std::strspn(text, "0123456789abcdefABCDEF") != 6) return false;
    const unsigned long value = std::strtoul(text, nullptr, 16);
    // FF8000 gives 255, 128 and 0.
    rgb[0] = static_cast<int>(value >> 16 & 0xFF);
    rgb[1] = static_cast<int>(value >> 8 & 0xFF);
    rgb[2] = static_cast<int>(value & 0xFF);
    return true;
}
