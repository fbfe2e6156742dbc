// The image widget's PNG path: header check, decoding, and reading every pixel as the
// widget converts them.
#include <gd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "widgets/widget_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::silence_messages(), true);
    (void)quiet;
    if (size == 0) return 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), std::fclose);
    if (!file) return 0;
    const GdImage image = image_decode_png(file.get());
    if (!image) return 0;
    unsigned sum = 0;
    for (int y = 0; y < gdImageSY(image.get()); ++y)
        for (int x = 0; x < gdImageSX(image.get()); ++x) sum += static_cast<unsigned>(gdImageGetTrueColorPixel(image.get(), x, y));
    volatile unsigned keep = sum;
    (void)keep;
    return 0;
}
