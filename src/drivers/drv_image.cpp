// Image driver: a dot-matrix display simulated in a PNG file that is rewritten after changes.
#include "drivers/drv_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "core/log.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "drivers/png_picture.h"
#include "expr/cfg_lookup.h"
#include "sched/timer.h"

namespace {

constexpr const char* NAME = "Image";
constexpr int FLUSH_MS = 100;
// Far beyond any real display; keeps a mistyped Size from taking all memory.
constexpr long long MAX_DISPLAY_PIXELS = 1LL << 24;
constexpr long long MAX_FILE_SIDE = 1LL << 15;

struct ImageDriver {
    ImageLayout layout{};
    Rgba base{};
    std::unique_ptr<Rgba[]> pixels;  // own copy of the display
    // The picture as written, kept between writes: a change repaints only the dots of the
    // display pixels that changed. Empty until the first write makes it.
    PngPicture picture;
    std::vector<Rgba> row;       // one composed display row, for the transfers
    int changed = 1;
    int counter = 0;
};

ImageDriver image;

// The square of display pixel (r, c) in the picture, in its colour.
void paint_dot(int r, int c, Rgba p) {
    const ImageLayout& l = image.layout;
    const auto side = static_cast<std::size_t>(l.pixel);
    image.picture.fill(static_cast<std::size_t>(image_pixel_x(l, c)), static_cast<std::size_t>(image_pixel_y(l, r)), side,
                       side, p);
}

// The picture from the base colour and the whole pixel copy; false when it cannot be held.
bool build_picture() {
    const ImageLayout& l = image.layout;
    if (!image.picture.reset(static_cast<std::size_t>(image_file_width(l)), static_cast<std::size_t>(image_file_height(l)),
                             image.base))
        return false;
    for (int r = 0; r < l.rows; ++r)
        for (int c = 0; c < l.cols; ++c) paint_dot(r, c, image.pixels[static_cast<std::size_t>(r) * l.cols + c]);
    return true;
}

// The whole text must be the two numbers and their separator.
bool whole_pair(const std::string& text, char separator, int* a, int* b) {
    return parse_pair(text.c_str(), separator, a, b) == static_cast<int>(text.size());
}

// Integer conversion: '%', flags, a width, 'd'. Returns the length, 0 when this is none.
std::size_t conversion_length(const char* p) {
    std::size_t n = 1;
    while (p[n] && std::strchr("-+ #0", p[n])) ++n;
    while (p[n] >= '0' && p[n] <= '9') ++n;
    return p[n] == 'd' ? n + 1 : 0;
}

// Display and cell size from the section; false after the reason was reported.
bool read_geometry(const char* section, ImageLayout* l) {
    const char* conf = cfg_file_path();
    const std::string size = cfg_lookup(section, "Size", "120x32").value_or("120x32");
    if (!whole_pair(size, 'x', &l->cols, &l->rows) || l->cols <= 0 || l->rows <= 0 ||
        static_cast<long long>(l->cols) * l->rows > MAX_DISPLAY_PIXELS) {
        log_error("%s: bad %s.Size '%s' from %s", NAME, section, size.c_str(), conf);
        return false;
    }
    const std::string font = cfg_lookup(section, "font", "5x8").value_or("5x8");
    if (!whole_pair(font, 'x', &l->cell_w, &l->cell_h) || l->cell_w <= 0 || l->cell_h <= 0) {
        log_error("%s: bad %s.Font '%s' from %s", NAME, section, font.c_str(), conf);
        return false;
    }
    return true;
}

int write_file() {
    if (image.picture.empty() && !build_picture()) {
        log_error("%s: could not create a %lldx%lld image", NAME, image_file_width(image.layout),
                  image_file_height(image.layout));
        return -1;
    }

    const std::string name = image_output_name(output_file, image.counter++);
    // Written beside the target and renamed over it, so a reader never sees half a file.
    const std::string tmp = name.substr(0, IMAGE_NAME_MAX - 4) + ".tmp";
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_error("%s: open(%s) failed: %s", NAME, tmp.c_str(), std::strerror(errno));
        return -1;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        log_error("%s: fdopen(%s) failed: %s\n", NAME, tmp.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    errno = 0;
    bool written = image.picture.write(stream) && std::fflush(stream) == 0 && !std::ferror(stream);
    int error = written ? 0 : errno != 0 ? errno : EIO;
    if (std::fclose(stream) != 0 && written) {
        written = false;
        error = errno;
    }
    // A half-written picture must not replace the last good one.
    if (!written) {
        log_error("%s: fclose(%s) failed: %s\n", NAME, tmp.c_str(), std::strerror(error));
        unlink(tmp.c_str());
        return -1;
    }
    if (std::rename(tmp.c_str(), name.c_str()) != 0) {
        log_error("%s: rename(%s) failed: %s\n", NAME, tmp.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

void flush(void*) {
    // Until the next change there is nothing to write: the timer waits on its grid, idle.
    timer_idle(flush, nullptr);
    if (!image.changed || !image.pixels) return;
    write_file();
    // A failed write is not retried until the next change: a full disk must not spin.
    image.changed = 0;
}

void image_blit(int row, int col, int height, int width) {
    if (!image.pixels) return;
    Rgba* composed = image.row.data();
    for (int r = row; r < row + height; ++r) {
        gfx_compose_row(r, col, width, composed);
        Rgba* line = image.pixels.get() + static_cast<std::size_t>(r) * image.layout.cols;
        for (int c = col; c < col + width; ++c) {
            const Rgba p = composed[c - col];
            // Alpha alone is no visible change.
            if (p.R != line[c].R || p.G != line[c].G || p.B != line[c].B) {
                line[c] = p;
                if (!image.changed) timer_wake(flush, nullptr);
                image.changed = 1;
                if (!image.picture.empty()) paint_dot(r, c, p);
            }
        }
    }
}

// Whatever changed is written now rather than at the next tick.
void image_flush() { flush(nullptr); }

int image_list() {
    std::printf("PNG ");
    return 0;
}

int image_init(const char* section, int /*quiet: this driver shows no greeting*/) {
    log_info("%s: %s", NAME, "$Rev: 840 $");
    image = ImageDriver{};
    const char* conf = cfg_file_path();

    if (output_file == nullptr || *output_file == 0) {
        log_error("%s: no output file specified (use -o switch)", NAME);
        return -1;
    }
    if (image_check_pattern(output_file) != 0) {
        log_error("%s: bad output file name '%s': only one integer conversion such as %%d or %%03d "
                  "(and %%%% for a percent sign) is allowed",
                  NAME, output_file);
        return -1;
    }

    const std::string format = cfg_lookup(section, "Format", nullptr).value_or("");
    if (format.empty()) {
        log_error("%s: no '%s.Format' entry from %s", NAME, section, conf);
        return -1;
    }
    if (format != "PNG") {
        log_error("%s: bad %s.Format '%s' from %s", NAME, section, format.c_str(), conf);
        return -1;
    }

    ImageLayout& l = image.layout;
    if (!read_geometry(section, &l)) return -1;
    const std::string pixel = cfg_lookup(section, "pixel", "4+1").value_or("4+1");
    if (!whole_pair(pixel, '+', &l.pixel, &l.pixel_gap) || l.pixel <= 0 || l.pixel_gap < 0) {
        log_error("%s: bad %s.Pixel '%s' from %s", NAME, section, pixel.c_str(), conf);
        return -1;
    }
    const std::string gap = cfg_lookup(section, "gap", "-1x-1").value_or("-1x-1");
    if (!whole_pair(gap, 'x', &l.gap_x, &l.gap_y) || l.gap_x < -1 || l.gap_y < -1) {
        log_error("%s: bad %s.Gap '%s' from %s", NAME, section, gap.c_str(), conf);
        return -1;
    }
    // Taken in 64 bits: a sum beyond int stops there and the size check below refuses it.
    const int step = static_cast<int>(std::min<long long>(1LL * l.pixel + l.pixel_gap, INT_MAX));
    if (l.gap_x == -1) l.gap_x = step;
    if (l.gap_y == -1) l.gap_y = step;
    if (cfg_lookup_number(section, "border", 0, 0, -1, &l.border) < 0) return -1;

    // gd takes int sizes; a file this large is a typo, not a display.
    if (image_file_width(l) > MAX_FILE_SIDE || image_file_height(l) > MAX_FILE_SIDE) {
        log_error("%s: picture of %lldx%lld pixels is too large", NAME, image_file_width(l), image_file_height(l));
        return -1;
    }

    const std::string base = cfg_lookup(section, "basecolor", "000000ff").value_or("000000ff");
    if (parse_rgba(base.c_str(), &image.base) != 0)
        log_error("%s: ignoring illegal color '%s'", NAME, base.c_str());

    display_cols = l.cols;
    display_rows = l.rows;
    cell_width = l.cell_w;
    cell_height = l.cell_h;

    const std::size_t n = static_cast<std::size_t>(l.cols) * static_cast<std::size_t>(l.rows);
    image.pixels.reset(new (std::nothrow) Rgba[n]);
    if (!image.pixels) {
        log_error("%s: framebuffer could not be allocated: malloc() failed", NAME);
        return -1;
    }
    std::fill_n(image.pixels.get(), n, image.base);
    try {
        image.row.resize(static_cast<std::size_t>(l.cols));
    } catch (const std::bad_alloc&) {
        log_error("%s: framebuffer could not be allocated: malloc() failed", NAME);
        return -1;
    }

    write_file();
    timer_schedule(flush, nullptr, FLUSH_MS, 0);
    return gfx_init(section, &drv_Image);
}

int image_quit(int /*quiet*/) {
    log_info("%s: shutting down.", NAME);
    gfx_quit();
    // Nothing is written after shutdown, even if the main loop ran one more pass.
    timer_cancel(flush, nullptr);
    image = ImageDriver{};
    return 0;
}

// The display itself, 1:1: the file's dots and gaps are this driver's way of showing it.
int image_preview(const char* section, int /*width*/, int /*height*/) {
    ImageLayout l{};
    if (!read_geometry(section, &l)) return -1;
    display_cols = l.cols;
    display_rows = l.rows;
    cell_width = l.cell_w;
    cell_height = l.cell_h;
    return 0;
}

constexpr const char* image_keys[] = {"Format", "Size", "font", "pixel", "gap", "border", nullptr};

}  // namespace

const Driver drv_Image = {"Image", image_list, image_init, image_quit, image_blit, image_flush, image_preview, nullptr, image_keys};

int image_check_pattern(const char* pattern) {
    int conversions = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const std::size_t n = conversion_length(p);
        if (n == 0 || ++conversions > 1) return -1;
        p += n - 1;
    }
    return 0;
}

std::string image_output_name(const char* pattern, int counter) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        const std::size_t n = conversion_length(p);
        if (n == 0) {  // refused at init; kept literally should it ever get here
            out += *p;
            continue;
        }
        // Built by hand rather than by a formatter, so the user's text never becomes a format.
        bool left = false, zero = false, plus = false, space = false;
        std::size_t i = 1;
        for (; std::strchr("-+ #0", p[i]) && p[i]; ++i) {
            left |= p[i] == '-';
            zero |= p[i] == '0';
            plus |= p[i] == '+';
            space |= p[i] == ' ';
        }
        std::size_t width = 0;
        for (; p[i] >= '0' && p[i] <= '9'; ++i) width = std::min<std::size_t>(width * 10 + (p[i] - '0'), IMAGE_NAME_MAX);
        const long long value = counter;
        const std::string sign = value < 0 ? "-" : plus ? "+" : space ? " " : "";
        const std::string digits = std::to_string(value < 0 ? -value : value);
        const std::size_t len = sign.size() + digits.size();
        const std::size_t pad = width > len ? width - len : 0;
        if (left)
            out += sign + digits + std::string(pad, ' ');
        else if (zero)
            out += sign + std::string(pad, '0') + digits;
        else
            out += std::string(pad, ' ') + sign + digits;
        p += n - 1;
    }
    if (out.size() > IMAGE_NAME_MAX) out.resize(IMAGE_NAME_MAX);
    return out;
}

// Cell gaps lie between cells that hold pixels: (n - 1) / cell of them, which is n / cell - 1
// for a display of whole cells and never negative nor too few for a partial last cell.
long long image_file_width(const ImageLayout& l) {
    return 2LL * l.border + 1LL * l.cols * l.pixel + (l.cols - 1LL) * l.pixel_gap +
           ((l.cols - 1LL) / l.cell_w) * l.gap_x;
}

long long image_file_height(const ImageLayout& l) {
    return 2LL * l.border + 1LL * l.rows * l.pixel + (l.rows - 1LL) * l.pixel_gap +
           ((l.rows - 1LL) / l.cell_h) * l.gap_y;
}

long long image_pixel_x(const ImageLayout& l, int c) {
    return l.border + 1LL * c * (l.pixel + l.pixel_gap) + 1LL * (c / l.cell_w) * l.gap_x;
}

long long image_pixel_y(const ImageLayout& l, int r) {
    return l.border + 1LL * r * (l.pixel + l.pixel_gap) + 1LL * (r / l.cell_h) * l.gap_y;
}
