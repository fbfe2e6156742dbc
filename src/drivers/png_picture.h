// An 8-bit RGB picture that is written as PNG again and again with few changes in between.
// It is compressed in bands of rows that restart the compressor, so a write compresses only
// the bands painted since the last one and reuses the others as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/fmt.h"

struct z_stream_s;

class PngPicture {
public:
    PngPicture();
    ~PngPicture();
    PngPicture(PngPicture&&) noexcept;
    PngPicture& operator=(PngPicture&&) noexcept;

    // A width x height picture in one colour; false (and empty) when it cannot be held.
    bool reset(std::size_t width, std::size_t height, Rgba color);
    bool empty() const { return rows_.empty(); }
    // Paints a rectangle that lies inside the picture; alpha is not kept.
    void fill(std::size_t x, std::size_t y, std::size_t width, std::size_t height, Rgba color);
    // The picture as a PNG file into stream; false when compressing or writing failed.
    bool write(std::FILE* stream);

private:
    struct Band {
        std::vector<std::uint8_t> deflated;  // ends on a byte boundary, no final block
        unsigned long adler = 1;             // of the band's rows
        bool dirty = true;
    };
    struct DeflateEnd {
        void operator()(z_stream_s* z) const;
    };
    bool compress(std::size_t band);

    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::size_t stride_ = 0;            // bytes per row: the filter byte and the pixels
    std::vector<std::uint8_t> rows_;    // as PNG stores them before compression
    std::vector<Band> bands_;
    std::vector<std::uint8_t> scratch_; // one band's compressed bytes before they are kept
    std::unique_ptr<z_stream_s, DeflateEnd> deflater_;
};
