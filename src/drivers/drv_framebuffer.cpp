// The "Framebuffer" driver: a Linux framebuffer device (/dev/fbN: the SPI screens of small
// boards, small HDMI screens, USB displays) on the panel link. The kernel describes the pixel
// layout; the composed pixels are converted to it and copied into the mapped memory, only the
// rectangles that changed, so that deferred-I/O screens transfer only the pages written.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/mman.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/fmt.h"
#include "core/globals.h"
#include "core/log.h"
#include "drivers/drv.h"
#include "drivers/fb_sys.h"
#include "drivers/panel_link.h"
#include "expr/cfg_lookup.h"
#include "expr/value.h"

namespace {

constexpr const char* NAME = "Framebuffer";
// The kernel's limit on virtual terminals, the range FBIOGET_CON2FBMAP answers for.
constexpr unsigned MAX_CONSOLES = 63;

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    void reset(int next = -1) {
        if (fd >= 0) fb_system().close(fd);
        fd = next;
    }
};

struct Mapping {
    unsigned char* memory = nullptr;
    std::size_t length = 0;
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { reset(); }
    void reset(unsigned char* next = nullptr, std::size_t next_length = 0) {
        if (memory) fb_system().unmap(memory, length);
        memory = next;
        length = next_length;
    }
};

// The pixel value in the framebuffer's byte order: the machine's own, as the kernel keeps it.
// The shifts come from the layout; for the common layouts they are constants, and the loop
// then compiles to a few vector instructions a handful of pixels.
struct Shifts {
    unsigned rd, ro, gd, go, bd, bo;
};

template <int Bytes>
void store(std::uint32_t v, unsigned char* out) {
    if constexpr (Bytes == 2) {
        const auto half = static_cast<std::uint16_t>(v);
        std::memcpy(out, &half, 2);
    } else if constexpr (Bytes == 4) {
        std::memcpy(out, &v, 4);
    } else if constexpr (std::endian::native == std::endian::little) {
        out[0] = static_cast<unsigned char>(v);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v >> 16);
    } else {
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
    }
}

template <int Bytes>
void convert(const Shifts& s, std::uint32_t opaque, const Rgba* in, int count, unsigned char* out) {
    for (int c = 0; c < count; ++c) {
        const Rgba p = in[c];
        store<Bytes>(static_cast<std::uint32_t>(p.R >> s.rd) << s.ro | static_cast<std::uint32_t>(p.G >> s.gd) << s.go |
                         static_cast<std::uint32_t>(p.B >> s.bd) << s.bo | opaque,
                     out + Bytes * c);
    }
}

template <int Bytes, unsigned RO, unsigned GO, unsigned BO>
void convert_fixed(const Shifts&, std::uint32_t opaque, const Rgba* in, int count, unsigned char* out) {
    constexpr unsigned drop = Bytes == 2 ? 3 : 0;
    constexpr unsigned green_drop = Bytes == 2 ? 2 : 0;
    for (int c = 0; c < count; ++c) {
        const Rgba p = in[c];
        store<Bytes>(static_cast<std::uint32_t>(p.R >> drop) << RO | static_cast<std::uint32_t>(p.G >> green_drop) << GO |
                         static_cast<std::uint32_t>(p.B >> drop) << BO | opaque,
                     out + Bytes * c);
    }
}

using Converter = void (*)(const Shifts&, std::uint32_t, const Rgba*, int, unsigned char*);

Converter converter_for(int bytes, const Shifts& s) {
    if (bytes == 2 && s.gd == 2 && s.go == 5 && s.ro == 11 && s.bo == 0) return convert_fixed<2, 11, 5, 0>;
    if (bytes == 2 && s.gd == 2 && s.go == 5 && s.ro == 0 && s.bo == 11) return convert_fixed<2, 0, 5, 11>;
    if (bytes == 4 && s.ro == 16 && s.go == 8 && s.bo == 0) return convert_fixed<4, 16, 8, 0>;
    if (bytes == 4 && s.ro == 0 && s.go == 8 && s.bo == 16) return convert_fixed<4, 0, 8, 16>;
    return bytes == 2 ? convert<2> : bytes == 3 ? convert<3> : convert<4>;
}

// Where the visible pixels are and how one is made from red, green and blue.
struct Layout {
    int width = 0;
    int height = 0;
    int bytes = 0;             // a pixel
    std::size_t line = 0;      // bytes from one row to the next
    std::size_t origin = 0;    // byte of the visible top-left pixel
    // Each channel: the low bits of its 8 dropped, the rest shifted to where the layout has it.
    Shifts shifts{};
    std::uint32_t opaque = 0;  // the transparency bits, all set
    Converter convert = nullptr;
};

// The virtual terminal in graphics mode while the daemon draws (Console 'take').
struct Console {
    Descriptor tty;
    ~Console() { give_back(); }
    bool take();
    void give_back();
};

struct Framebuffer {
    std::string device;
    bool take_console = false;
    Descriptor node;
    Mapping memory;
    fb_var_screeninfo seen{};  // as opened: a different answer later means another layout
    Layout layout;
    // What the visible memory holds, row after row without gaps: a box is written in the runs
    // of pixels that differ from it, not whole. Unknown until a whole screen went in.
    std::vector<unsigned char> shown;
    bool known = false;
    Console console;
};

Framebuffer fb;

bool open_device(void*, bool again, int* width, int* height);
void close_device(void*) {
    fb.memory.reset();
    fb.node.reset();
    fb.known = false;
}

// The composed pixels in the framebuffer's layout.
void encode(void*, const Rgba* in, int count, unsigned char* out) {
    const Layout& l = fb.layout;
    l.convert(l.shifts, l.opaque, in, count, out);
}

bool same_layout(const fb_var_screeninfo& a, const fb_var_screeninfo& b) {
    auto same = [](const fb_bitfield& x, const fb_bitfield& y) { return x.offset == y.offset && x.length == y.length; };
    return a.xres == b.xres && a.yres == b.yres && a.xres_virtual == b.xres_virtual && a.xoffset == b.xoffset &&
           a.yoffset == b.yoffset && a.bits_per_pixel == b.bits_per_pixel && same(a.red, b.red) &&
           same(a.green, b.green) && same(a.blue, b.blue) && same(a.transp, b.transp);
}

// Sizes the compiler knows: a comparison in place of a call per pixel.
bool pixel_differs(const unsigned char* a, const unsigned char* b, std::size_t bytes) {
    if (bytes == 2) return std::memcmp(a, b, 2) != 0;
    if (bytes == 3) return std::memcmp(a, b, 3) != 0;
    return std::memcmp(a, b, 4) != 0;
}

// The first pixel from at on where the rows differ, or end. Equal stretches are passed a word
// (three for 3-byte pixels, so that the steps stay on pixels) at a time.
std::size_t next_difference(const unsigned char* a, const unsigned char* b, std::size_t at, std::size_t end,
                            std::size_t bytes) {
    if (bytes == 3) {
        while (at + 24 <= end && std::memcmp(a + at, b + at, 24) == 0) at += 24;
    } else {
        while (at + 8 <= end && std::memcmp(a + at, b + at, 8) == 0) at += 8;
    }
    while (at < end && !pixel_differs(a + at, b + at, bytes)) at += bytes;
    return at;
}

// A device that went away answers its ioctls no more; one resized or re-laid since it was
// opened is reopened, which takes the new layout.
PanelAnswer send_box(void*, const PixelBox& box, unsigned char* pixels, std::string* reason) {
    fb_var_screeninfo now{};
    if (fb_system().get_var(fb.node.fd, &now) < 0) {
        *reason = fb.device + ": " + std::strerror(errno);
        return PanelAnswer::lost;
    }
    if (!same_layout(now, fb.seen)) {
        *reason = fb.device + ": the layout changed";
        return PanelAnswer::lost;
    }
    const Layout& l = fb.layout;
    const auto bytes = static_cast<std::size_t>(l.bytes);
    const std::size_t row_bytes = static_cast<std::size_t>(box.width()) * bytes;
    const std::size_t shown_line = static_cast<std::size_t>(l.width) * bytes;
    unsigned char* to = fb.memory.memory + l.origin + static_cast<std::size_t>(box.row0) * l.line +
                        static_cast<std::size_t>(box.col0) * bytes;
    unsigned char* copy = fb.shown.data() + static_cast<std::size_t>(box.row0) * shown_line +
                          static_cast<std::size_t>(box.col0) * bytes;
    for (int r = box.row0; r < box.row1; ++r, to += l.line, copy += shown_line, pixels += row_bytes) {
        if (!fb.known) {
            std::memcpy(to, pixels, row_bytes);
            std::memcpy(copy, pixels, row_bytes);
            continue;
        }
        // The rectangle is cut to its changed pixels already; inside it, text leaves most
        // pixels as they were, and every byte written is one more for a screen on a slow bus.
        if (std::memcmp(pixels, copy, row_bytes) == 0) continue;
        for (std::size_t at = 0; at < row_bytes;) {
            at = next_difference(pixels, copy, at, row_bytes, bytes);
            if (at >= row_bytes) break;
            std::size_t end = at + bytes;
            while (end < row_bytes && pixel_differs(pixels + end, copy + end, bytes)) end += bytes;
            std::memcpy(to + at, pixels + at, end - at);
            std::memcpy(copy + at, pixels + at, end - at);
            at = end;
        }
    }
    if (box.row0 == 0 && box.col0 == 0 && box.height() == l.height && box.width() == l.width) fb.known = true;
    return PanelAnswer::ok;
}

PanelOps ops = {&drv_Framebuffer, "drv_framebuffer", "device", 2, 0, 1000, 0, open_device, close_device, encode,
                send_box, nullptr};
PanelLink panel(ops, nullptr);

const char* visual_name(std::uint32_t visual) {
    switch (visual) {
        case FB_VISUAL_MONO01:
        case FB_VISUAL_MONO10: return "monochrome";
        case FB_VISUAL_PSEUDOCOLOR: return "pseudocolour (a palette)";
        case FB_VISUAL_STATIC_PSEUDOCOLOR: return "static pseudocolour (a fixed palette)";
        case FB_VISUAL_DIRECTCOLOR: return "direct colour (a palette per channel)";
        case FB_VISUAL_FOURCC: return "a FOURCC format";
        default: return "an unknown visual";
    }
}

// The layout from the kernel's description, or false with what was found that cannot be shown.
bool take_layout(const fb_var_screeninfo& var, const fb_fix_screeninfo& fix, Layout* out, std::string* found) {
    char text[200];
    if (fix.type != FB_TYPE_PACKED_PIXELS) {
        fmt_bounded(text, sizeof text, "pixels not packed (type %u)", fix.type);
        *found = text;
        return false;
    }
    if (fix.visual != FB_VISUAL_TRUECOLOR || var.nonstd != 0 || var.grayscale != 0) {
        if (var.grayscale != 0)
            fmt_bounded(text, sizeof text, "grey levels (%u)", var.grayscale);
        else if (var.nonstd != 0)
            fmt_bounded(text, sizeof text, "a non-standard format (%u)", var.nonstd);
        else
            fmt_bounded(text, sizeof text, "%s", visual_name(fix.visual));
        *found = text;
        return false;
    }
    const unsigned bits = var.bits_per_pixel;
    const fb_bitfield channels[3] = {var.red, var.green, var.blue};
    const unsigned want[3] = {bits == 16 ? 5u : 8u, bits == 16 ? 6u : 8u, bits == 16 ? 5u : 8u};
    bool usable = bits == 16 || bits == 24 || bits == 32;
    std::uint32_t taken = 0;
    for (int c = 0; c < 3 && usable; ++c) {
        const fb_bitfield& f = channels[c];
        usable = f.length == want[c] && f.offset < bits && f.length <= bits - f.offset && f.msb_right == 0;
        const std::uint32_t mask = usable ? ((1u << f.length) - 1u) << f.offset : 0;
        usable = usable && (taken & mask) == 0;
        taken |= mask;
    }
    if (!usable) {
        fmt_bounded(text, sizeof text, "%u bits a pixel, red %u at %u, green %u at %u, blue %u at %u", bits,
                    var.red.length, var.red.offset, var.green.length, var.green.offset, var.blue.length,
                    var.blue.offset);
        *found = text;
        return false;
    }
    const int bytes = static_cast<int>(bits / 8);
    // In 64 bits: on a 32-bit machine a silly description must not wrap around to "fits".
    using Wide = unsigned long long;
    const Wide line = fix.line_length != 0 ? fix.line_length : Wide{var.xres_virtual} * bytes;
    const Wide row_end = (Wide{var.xoffset} + var.xres) * bytes;
    const Wide need = var.yres == 0 ? 0 : (Wide{var.yoffset} + var.yres - 1) * line + row_end;
    if (var.xres == 0 || var.yres == 0 || row_end > line || need > fix.smem_len) {
        fmt_bounded(text, sizeof text, "a visible area of %ux%u at %u,%u beyond its memory (%u bytes a line, %u bytes)",
                    var.xres, var.yres, var.xoffset, var.yoffset, static_cast<unsigned>(line), fix.smem_len);
        *found = text;
        return false;
    }
    out->width = static_cast<int>(var.xres);
    out->height = static_cast<int>(var.yres);
    out->bytes = bytes;
    out->line = static_cast<std::size_t>(line);
    out->origin = static_cast<std::size_t>(Wide{var.yoffset} * line + Wide{var.xoffset} * bytes);
    out->shifts = Shifts{8 - var.red.length,   var.red.offset,  8 - var.green.length,
                         var.green.offset,       8 - var.blue.length, var.blue.offset};
    const fb_bitfield& t = var.transp;
    out->opaque = t.length > 0 && t.length <= 8 && t.offset + t.length <= bits ? ((1u << t.length) - 1u) << t.offset : 0;
    out->convert = converter_for(bytes, out->shifts);
    return true;
}

// True when a virtual terminal draws its text on this framebuffer.
bool carries_console(int fd) {
    const FbSystem& sys = fb_system();
    if (sys.console_bound() != 1) return false;
    const int index = sys.minor(fd);
    if (index < 0) return false;
    for (unsigned console = 1; console <= MAX_CONSOLES; ++console) {
        fb_con2fbmap map{console, ~0u};
        if (sys.get_con2fb(fd, &map) == 0 && map.framebuffer == static_cast<std::uint32_t>(index)) return true;
    }
    return false;
}

bool open_device(void*, bool again, int* width, int* height) {
    const FbSystem& sys = fb_system();
    const char* path = fb.device.c_str();
    fb.node.reset(sys.open(path, O_RDWR | O_CLOEXEC));
    if (fb.node.fd < 0) {
        if (!again)
            log_error("%s: cannot open %s: %s%s", NAME, path, std::strerror(errno),
                      errno == EACCES ? " (the daemon's user needs the group video)" : "");
        return false;
    }
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (sys.get_var(fb.node.fd, &var) < 0 || sys.get_fix(fb.node.fd, &fix) < 0) {
        if (!again) log_error("%s: %s is not a framebuffer: %s", NAME, path, std::strerror(errno));
        fb.node.reset();
        return false;
    }
    std::string found;
    if (!take_layout(var, fix, &fb.layout, &found)) {
        if (!again)
            log_error("%s: %s has %s; shown are 16 bits a pixel in 5-6-5 and 24 or 32 bits in 8-8-8, true colour",
                      NAME, path, found.c_str());
        fb.node.reset();
        return false;
    }
    if (!again && !fb.take_console && carries_console(fb.node.fd)) {
        log_error("%s: %s carries the text console, which would draw over the display: move the console off it "
                  "with fbcon=map:<framebuffer numbers> on the kernel command line, or set Console 'take'",
                  NAME, path);
        fb.node.reset();
        return false;
    }
    // Before the first pixel: the console's cursor must not blink over the greeting.
    if (!again && fb.take_console && !fb.console.take()) {
        fb.node.reset();
        return false;
    }
    void* memory = sys.map(fb.node.fd, fix.smem_len);
    if (memory == MAP_FAILED) {
        if (!again) log_error("%s: cannot map the %u bytes of %s: %s", NAME, fix.smem_len, path, std::strerror(errno));
        fb.node.reset();
        return false;
    }
    fb.memory.reset(static_cast<unsigned char*>(memory), fix.smem_len);
    fb.shown.assign(static_cast<std::size_t>(fb.layout.width) * static_cast<std::size_t>(fb.layout.height) *
                        static_cast<std::size_t>(fb.layout.bytes),
                    0);
    fb.known = false;
    fb.seen = var;
    ops.bytes_per_pixel = fb.layout.bytes;
    *width = fb.layout.width;
    *height = fb.layout.height;
    return true;
}

void record_signal(int number) { got_signal = number; }

bool Console::take() {
    const FbSystem& sys = fb_system();
    tty.reset(sys.open(FB_CONSOLE_PATH, O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (tty.fd < 0) {
        log_error("%s: Console 'take' cannot open %s: %s", NAME, FB_CONSOLE_PATH, std::strerror(errno));
        return false;
    }
    if (sys.set_console_mode(tty.fd, KD_GRAPHICS) < 0) {
        log_error("%s: cannot switch %s to graphics: %s%s", NAME, FB_CONSOLE_PATH, std::strerror(errno),
                  errno == EPERM ? " (Console 'take' needs CAP_SYS_TTY_CONFIG)" : "");
        tty.reset();
        return false;
    }
    // Until the main loop has its handlers a stop signal would end the process at once and
    // leave the terminal without text; from now on it ends the start-up the ordinary way.
    for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction old {};
        if (sigaction(number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = record_signal;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
    return true;
}

void Console::give_back() {
    if (tty.fd < 0) return;
    if (fb_system().set_console_mode(tty.fd, KD_TEXT) < 0)
        log_error("%s: cannot switch %s back to text: %s", NAME, FB_CONSOLE_PATH, std::strerror(errno));
    tty.reset();
}

void backlight(ExprValue* result, ExprValue* argument) {
    const int value = expr_to_number(argument) != 0.0 ? 1 : 0;
    if (fb.node.fd >= 0) fb_system().blank(fb.node.fd, value ? FB_BLANK_UNBLANK : FB_BLANK_POWERDOWN);
    expr_set_number(result, value);
}

int drv_fb_list() {
    std::printf("Linux framebuffer device (16, 24 or 32 bits)");
    return 0;
}

int drv_fb_init(const char* section, int quiet) {
    if (panel.read_font(section) != 0) return -1;
    const std::optional<std::string> device = cfg_lookup(section, "Device", "/dev/fb0");
    if (!device || device->empty()) {
        log_error("%s: no '%s.Device' entry from %s", NAME, section, cfg_file_path());
        return -1;
    }
    const std::optional<std::string> console = cfg_lookup(section, "Console", "keep");
    if (!console || (*console != "keep" && *console != "take")) {
        log_error("%s: bad Console '%s' from %s (keep or take)", NAME, console ? console->c_str() : "",
                  cfg_file_path());
        return -1;
    }
    fb.device = *device;
    fb.take_console = *console == "take";
    const int result = panel.start(section, quiet);
    if (result != 0) {
        fb.console.give_back();
        return result;
    }
    expr_register_function("LCD::backlight", 1, backlight);
    return 0;
}

int drv_fb_quit(int quiet) {
    panel.quit(quiet);
    fb.console.give_back();
    return 0;
}

void fb_blit(int row, int col, int height, int width) { panel.blit(row, col, height, width); }
void fb_flush() { panel.flush(); }

// The framebuffer tells its size when opened; without it the size comes from --size, else the
// common 320x240 SPI screen.
int drv_fb_preview(const char* section, int width, int height) {
    if (panel.read_font(section) != 0) return -1;
    display_cols = width > 0 ? width : 320;
    display_rows = height > 0 ? height : 240;
    return 0;
}

constexpr const char* fb_functions[] = {"LCD::backlight", nullptr};
constexpr const char* fb_keys[] = {"Device", "Font", "Console", nullptr};

}  // namespace

const Driver drv_Framebuffer = {NAME,     drv_fb_list,    drv_fb_init,  drv_fb_quit, fb_blit,
                                fb_flush, drv_fb_preview, fb_functions, fb_keys};
