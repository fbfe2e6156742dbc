// PNG written by hand around zlib: a signature, the header chunk, one data chunk with a zlib
// stream made of the bands' compressed bytes, and the end chunk.
#include "drivers/png_picture.h"

#include <zlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/log.h"

#ifndef TABLOTRON_ZLIB_LIBRARY
#define TABLOTRON_ZLIB_LIBRARY "libz.so.1"
#endif

namespace {

// zlib is loaded when the first picture is written rather than linked: a configuration that
// writes none (the frame's) should not pay its pages. The names are those the header maps
// the calls to (adler32_combine64 with 64-bit offsets).
#define ZLIB_NAME(name) ZLIB_NAME_OF(name)
#define ZLIB_NAME_OF(name) #name
struct Zlib {
    decltype(&::crc32) crc32;
    decltype(&::crc32_z) crc32_z;
    decltype(&::adler32_z) adler32_z;
    decltype(&::adler32_combine) adler32_combine;
    decltype(&::deflateInit2_) deflateInit2_;
    decltype(&::deflateReset) deflateReset;
    decltype(&::deflateBound) deflateBound;
    decltype(&::deflate) deflate;
    decltype(&::deflateEnd) deflateEnd;
};

template <typename Pointer>
bool resolve(void* handle, const char* name, Pointer* out) {
    *out = reinterpret_cast<Pointer>(dlsym(handle, name));
    if (*out == nullptr) log_error("cannot load the compression library %s: no function %s", TABLOTRON_ZLIB_LIBRARY, name);
    return *out != nullptr;
}

// The loaded functions, or nullptr after reporting once why they are missing. Never unloaded.
const Zlib* zlib() {
    static Zlib table{};
    static const bool ready = [] {
        void* handle = dlopen(TABLOTRON_ZLIB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            log_error("cannot load the compression library %s: %s", TABLOTRON_ZLIB_LIBRARY, why ? why : "not found");
            return false;
        }
        Zlib& t = table;
        if (resolve(handle, ZLIB_NAME(crc32), &t.crc32) && resolve(handle, ZLIB_NAME(crc32_z), &t.crc32_z) &&
            resolve(handle, ZLIB_NAME(adler32_z), &t.adler32_z) &&
            resolve(handle, ZLIB_NAME(adler32_combine), &t.adler32_combine) &&
            resolve(handle, ZLIB_NAME(deflateInit2_), &t.deflateInit2_) &&
            resolve(handle, ZLIB_NAME(deflateReset), &t.deflateReset) &&
            resolve(handle, ZLIB_NAME(deflateBound), &t.deflateBound) && resolve(handle, ZLIB_NAME(deflate), &t.deflate) &&
            resolve(handle, ZLIB_NAME(deflateEnd), &t.deflateEnd))
            return true;
        dlclose(handle);
        return false;
    }();
    return ready ? &table : nullptr;
}

// Picture rows per band: small enough that a changed line of text recompresses little, large
// enough that restarting the compressor at each band costs the file next to nothing.
constexpr std::size_t BAND_ROWS = 16;
// The fastest level: the file is rewritten up to ten times a second.
constexpr int LEVEL = 1;
// No row filter (type 0): the dots' repeated rows and columns are long matches as they stand.
constexpr std::uint8_t FILTER_NONE = 0;

void put32(std::uint8_t* p, unsigned long v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A chunk's length, type, data in pieces and check sum.
struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};

bool write_chunk(const Zlib& z, std::FILE* stream, const char* type, std::initializer_list<Piece> pieces) {
    std::size_t length = 0;
    for (const Piece& p : pieces) length += p.size;
    if (length > 0x7fffffffu) return false;
    std::uint8_t head[8];
    put32(head, length);
    std::memcpy(head + 4, type, 4);
    unsigned long crc = z.crc32(0L, head + 4, 4);
    if (std::fwrite(head, 1, 8, stream) != 8) return false;
    for (const Piece& p : pieces) {
        if (p.size == 0) continue;
        crc = z.crc32_z(crc, p.data, p.size);
        if (std::fwrite(p.data, 1, p.size, stream) != p.size) return false;
    }
    std::uint8_t tail[4];
    put32(tail, crc);
    return std::fwrite(tail, 1, 4, stream) == 4;
}

}  // namespace

void PngPicture::DeflateEnd::operator()(z_stream_s* z) const {
    zlib()->deflateEnd(z);  // a deflater exists only where zlib was loaded
    delete z;
}

PngPicture::PngPicture() = default;
PngPicture::~PngPicture() = default;
PngPicture::PngPicture(PngPicture&&) noexcept = default;
PngPicture& PngPicture::operator=(PngPicture&&) noexcept = default;

bool PngPicture::reset(std::size_t width, std::size_t height, Rgba color) {
    *this = PngPicture{};
    if (width == 0 || height == 0) return false;
    try {
        rows_.resize((1 + 3 * width) * height);
        bands_.resize((height + BAND_ROWS - 1) / BAND_ROWS);
    } catch (const std::bad_alloc&) {
        *this = PngPicture{};
        return false;
    }
    width_ = width;
    height_ = height;
    stride_ = 1 + 3 * width;
    for (std::size_t y = 0; y < height; ++y) rows_[y * stride_] = FILTER_NONE;
    fill(0, 0, width, height, color);
    return true;
}

void PngPicture::fill(std::size_t x, std::size_t y, std::size_t width, std::size_t height, Rgba color) {
    if (width == 0 || height == 0) return;
    std::uint8_t* first = rows_.data() + y * stride_ + 1 + 3 * x;
    for (std::size_t k = 0; k < width; ++k) {
        first[3 * k] = color.R;
        first[3 * k + 1] = color.G;
        first[3 * k + 2] = color.B;
    }
    // The other rows are copies of the first.
    for (std::size_t r = 1; r < height; ++r) std::memcpy(first + r * stride_, first, 3 * width);
    for (std::size_t b = y / BAND_ROWS; b <= (y + height - 1) / BAND_ROWS; ++b) bands_[b].dirty = true;
}

// The band's rows as raw deflate blocks that start with an empty history and end on a byte
// boundary, so that the bands can be put one after the other in any later file.
bool PngPicture::compress(std::size_t band) {
    const Zlib& lib = *zlib();
    if (!deflater_) {
        auto z = std::make_unique<z_stream>();
        if (lib.deflateInit2_(z.get(), LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                              static_cast<int>(sizeof(z_stream))) != Z_OK)
            return false;
        deflater_.reset(z.release());
    }
    z_stream* z = deflater_.get();
    const std::size_t first = band * BAND_ROWS;
    const std::size_t size = (std::min(first + BAND_ROWS, height_) - first) * stride_;
    std::uint8_t* in = rows_.data() + first * stride_;
    if (lib.deflateReset(z) != Z_OK) return false;
    // The bound of the data plus room for the flush marker.
    try {
        scratch_.resize(lib.deflateBound(z, size) + 16);
    } catch (const std::bad_alloc&) {
        return false;
    }
    z->next_in = in;
    z->avail_in = static_cast<uInt>(size);
    z->next_out = scratch_.data();
    z->avail_out = static_cast<uInt>(scratch_.size());
    if (lib.deflate(z, Z_FULL_FLUSH) != Z_OK || z->avail_in != 0 || z->avail_out == 0) return false;
    Band& b = bands_[band];
    try {
        b.deflated.assign(scratch_.data(), scratch_.data() + (scratch_.size() - z->avail_out));
    } catch (const std::bad_alloc&) {
        return false;
    }
    b.adler = lib.adler32_z(1L, in, size);
    b.dirty = false;
    return true;
}

bool PngPicture::write(std::FILE* stream) {
    if (rows_.empty()) return false;
    const Zlib* lib = zlib();
    if (lib == nullptr) return false;
    for (std::size_t b = 0; b < bands_.size(); ++b)
        if (bands_[b].dirty && !compress(b)) return false;

    // zlib stream: header (32 KiB window, fastest level), the bands, an empty final block, and
    // the check sum of all rows.
    static constexpr std::uint8_t zlib_head[2] = {0x78, 0x01};
    static constexpr std::uint8_t final_block[2] = {0x03, 0x00};
    unsigned long adler = 1;
    std::size_t done = 0;
    for (const Band& b : bands_) {
        const std::size_t size = std::min(BAND_ROWS, height_ - done) * stride_;
        adler = lib->adler32_combine(adler, b.adler, static_cast<z_off_t>(size));
        done += BAND_ROWS;
    }
    std::uint8_t zlib_tail[4];
    put32(zlib_tail, adler);

    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t header[13];
    put32(header, width_);
    put32(header + 4, height_);
    header[8] = 8;   // bits per sample
    header[9] = 2;   // RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering, one filter type per row
    header[12] = 0;  // not interlaced
    if (std::fwrite(signature, 1, sizeof signature, stream) != sizeof signature) return false;
    if (!write_chunk(*lib, stream, "IHDR", {{header, sizeof header}})) return false;

    // One data chunk holds the whole stream; the chunk's length field caps it near 2 GiB.
    std::size_t length = sizeof zlib_head + sizeof final_block + sizeof zlib_tail;
    for (const Band& b : bands_) length += b.deflated.size();
    if (length > 0x7fffffffu) return false;
    std::uint8_t head[8];
    put32(head, length);
    std::memcpy(head + 4, "IDAT", 4);
    unsigned long crc = lib->crc32(0L, head + 4, 4);
    if (std::fwrite(head, 1, 8, stream) != 8) return false;
    auto put = [&](const std::uint8_t* p, std::size_t n) {
        crc = lib->crc32_z(crc, p, n);
        return std::fwrite(p, 1, n, stream) == n;
    };
    if (!put(zlib_head, sizeof zlib_head)) return false;
    for (const Band& b : bands_)
        if (!b.deflated.empty() && !put(b.deflated.data(), b.deflated.size())) return false;
    if (!put(final_block, sizeof final_block) || !put(zlib_tail, sizeof zlib_tail)) return false;
    std::uint8_t tail[4];
    put32(tail, crc);
    if (std::fwrite(tail, 1, 4, stream) != 4) return false;
    return write_chunk(*lib, stream, "IEND", {});
}
