// The image widget's PNG path: header check, decoding, and reading every pixel as the
// widget converts them. libgd and libpng are system libraries without coverage, so the
// fuzzer is blind inside them; the chunk checksums are mended before decoding, or nearly
// every mutation would end at libpng's CRC check.
#include <gd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

unsigned read_be32(const std::uint8_t* p) {
    return (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | unsigned{p[3]};
}

// Chunks after the 8-byte signature: length, type, data, CRC over type and data.
void mend_checksums(std::vector<std::uint8_t>& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t length = read_be32(&png[at]);
        if (length > png.size() - at - 12) break;
        const unsigned long crc = crc32(0, &png[at + 4], static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += length + 12;
    }
}

}  // namespace

#include "fuzz/fuzz_input.h"
#include "widgets/widget_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::silence_messages(), true);
    (void)quiet;
    if (size == 0) return 0;
    std::vector<std::uint8_t> png(data, data + size);
    mend_checksums(png);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fmemopen(png.data(), png.size(), "rb"), std::fclose);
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
