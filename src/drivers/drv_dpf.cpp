// The "DPF" driver: a USB photo frame with patched firmware as a graphic display. Every
// rectangle the graphic layer hands over is converted to 5-6-5 and sent to the frame at once,
// cut to the pixels that differ from what the frame already shows. A frame that stops
// answering or is unplugged is closed and looked for again about once a second; when it is
// back it gets the whole composed screen.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/fmt.h"
#include "core/globals.h"
#include "core/log.h"
#include "dpf/dpf.h"
#include "drivers/drv.h"
#include "drivers/frame_shadow.h"
#include "drivers/gfx.h"
#include "drivers/render.h"
#include "expr/value.h"
#include "sched/timer.h"

namespace {

constexpr const char* NAME = "DPF";
constexpr int REOPEN_MS = 1000;

struct FrameCloser {
    void operator()(DpfDevice* device) const { dpf_close_device(device); }
};
using FrameHandle = std::unique_ptr<DpfDevice, FrameCloser>;

struct DpfDriver {
    FrameHandle frame;  // null while closed or lost
    // Sized for a full screen once per frame size, so no transfer allocates.
    std::unique_ptr<unsigned char[]> transfer;
    std::unique_ptr<unsigned char[]> line;  // one composed row as the frame takes it
    std::unique_ptr<Rgba[]> composed;        // the same row as the framebuffer composes it
    FrameShadow shadow;
    bool lost = false;       // the frame went away while running; reopen_tick looks for it
    bool reopening = false;  // an open attempt is in progress
    bool stopping = false;   // quit has begun: no more waiting for a silent frame
};

DpfDriver dpf;

// The library asks this while it waits in vain for a frame's status: give up when the daemon
// has to stop, or when the wait belongs to a reopen attempt that must stay short.
int stop_waiting() { return got_signal != 0 || dpf.reopening || dpf.stopping ? 1 : 0; }

// Buffers and display size for a frame of width x height; false when out of memory.
bool take_size(int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    dpf.transfer.reset(new (std::nothrow) unsigned char[pixels * 2]);
    dpf.line.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(width) * 2]);
    dpf.composed.reset(new (std::nothrow) Rgba[static_cast<std::size_t>(width)]);
    if (!dpf.transfer || !dpf.line || !dpf.composed || !dpf.shadow.reset(width, height)) {
        log_error("%s: transfer buffer of %zu bytes could not be allocated", NAME, pixels * 2);
        dpf.transfer.reset();
        dpf.line.reset();
        dpf.composed.reset();
        return false;
    }
    display_rows = height;
    display_cols = width;
    return true;
}

// Composes the rectangle, keeps it in the shadow and sends the part that changed. The result
// of the transfer, or 0 when nothing had to go.
int draw(int row, int col, int height, int width) {
    // Buffers that a reopen could not allocate: nothing can be composed or sent.
    if (!dpf.transfer || !dpf.line || !dpf.composed) return 0;
    if (row < 0 || col < 0 || row + height > dpf.shadow.height() || col + width > dpf.shadow.width() ||
        row + height > layout_rows || col + width > layout_cols)
        return 0;
    PixelBox changed;
    for (int r = row; r < row + height; ++r) {
        unsigned char* out = dpf.line.get();
        gfx_compose_row(r, col, width, dpf.composed.get());
        for (int c = 0; c < width; ++c) {
            const Rgba p = dpf.composed[c];
            // RGB 5-6-5, high byte first; alpha is already composed away.
            *out++ = static_cast<unsigned char>((p.R & 0xF8) | (p.G >> 5));
            *out++ = static_cast<unsigned char>(((p.G & 0x1C) << 3) | (p.B >> 3));
        }
        dpf.shadow.take_row(r, col, width, dpf.line.get(), &changed);
    }
    if (changed.empty()) return 0;

    dpf.shadow.copy_box(changed, dpf.transfer.get());
    const DpfRect rect{static_cast<std::int16_t>(changed.col0), static_cast<std::int16_t>(changed.row0),
                       static_cast<std::int16_t>(changed.col1), static_cast<std::int16_t>(changed.row1)};
    const int result = dpf_blit_rect(dpf.frame.get(), dpf.transfer.get(), &rect);
    if (result >= 0 && changed.height() == dpf.shadow.height() && changed.width() == dpf.shadow.width())
        dpf.shadow.mark_known();
    return result;
}

// The whole composed screen, whatever the frame showed before.
int send_whole_screen() {
    dpf.shadow.invalidate();
    return draw(0, 0, dpf.shadow.height(), dpf.shadow.width());
}

void reopen_tick(void*);

// The next attempt an interval after the last one ended, not after it began: attempts at a
// frame that is there but silent take about a second each, and must not follow back to back.
void schedule_reopen() {
    if (timer_schedule(reopen_tick, nullptr, REOPEN_MS, 1) != 0)
        log_error("%s: no timer to look for the frame again; restart to reopen it", NAME);
}

void lose(int result) {
    log_error("%s: frame lost, transfer failed: %s", NAME, dpf_result_text(result));
    dpf.frame.reset();
    dpf.shadow.invalidate();
    if (dpf.stopping) return;
    dpf.lost = true;
    schedule_reopen();
}

void dpf_blit(int row, int col, int height, int width) {
    // Closed or lost: nothing goes to the link until the frame is back.
    if (!dpf.frame) return;
    const int result = draw(row, col, height, width);
    if (result < 0) lose(result);
}

// One short attempt: the frame is back once it is open and shows the whole composed screen.
bool reopen() {
    DpfDevice* device = nullptr;
    const int result = dpf_open_device(nullptr, &device);
    FrameHandle opened(device);
    if (result < 0 || !opened || opened->width <= 0 || opened->height <= 0) return false;
    if (opened->width != display_cols || opened->height != display_rows) {
        if (!take_size(opened->width, opened->height)) return false;
    }
    // Asked at every attempt: a framebuffer that could not grow once must not be read
    // beyond its end on the next.
    gfx_resize(display_rows, display_cols);
    if (layout_rows < display_rows || layout_cols < display_cols) return false;
    dpf.frame = std::move(opened);
    if (send_whole_screen() < 0) {
        dpf.frame.reset();
        return false;
    }
    return true;
}

void reopen_tick(void*) {
    if (dpf.lost && !dpf.stopping) {
        // Its failures are this driver's to report, once: the library stays silent meanwhile.
        dpf_set_quiet(1);
        dpf.reopening = true;
        const bool back = reopen();
        dpf.reopening = false;
        dpf_set_quiet(0);
        if (!back) {
            schedule_reopen();
            return;
        }
        dpf.lost = false;
        log_error("%s: frame back, %dx%d", NAME, display_cols, display_rows);
    }
    timer_cancel(reopen_tick, nullptr);
}

// Empties the framebuffer and sends all of it: the frame's content counts as unknown.
void clear_screen() {
    dpf.shadow.invalidate();
    gfx_clear();
}

void backlight(ExprValue* result, ExprValue* argument) {
    const int value = expr_to_number(argument) != 0.0 ? 1 : 0;
    dpf_set_property(dpf.frame.get(), value);
    expr_set_number(result, value);
}

void release() {
    timer_cancel(reopen_tick, nullptr);
    dpf_set_interrupt(nullptr);
    dpf.frame.reset();
    dpf.transfer.reset();
    dpf.line.reset();
    dpf.composed.reset();
    dpf.shadow.reset(0, 0);
    dpf.lost = false;
    dpf.reopening = false;
    dpf.stopping = false;
}

int read_font(const char* section) {
    const std::optional<std::string> font = cfg_lookup(section, "Font", "6x8");
    if (!font || font->empty()) {
        log_error("%s: no '%s.Font' entry from %s", NAME, section, cfg_file_path());
        return -1;
    }
    int width = 0;
    int height = 0;
    if (std::sscanf(font->c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1) {
        log_error("%s: bad Font '%s' from %s", NAME, font->c_str(), cfg_file_path());
        return -1;
    }
    // The built-in glyphs are 6 x 8; smaller cells would cut them.
    if (width < 6) {
        log_error("%s: bad Font '%s' width '%d' using minimum of 6)", NAME, font->c_str(), width);
        width = 6;
    }
    if (height < 8) {
        log_error("%s: bad Font '%s' height '%d' using minimum of 8)", NAME, font->c_str(), height);
        height = 8;
    }
    cell_width = width;
    cell_height = height;
    return 0;
}

int drv_dpf_list() {
    std::printf("generic hacked photo frame");
    return 0;
}

int drv_dpf_init(const char* section, int quiet) {
    drv_blit = dpf_blit;
    if (read_font(section) != 0) return -1;

    // The frame is found by its USB ids; the port only names it in the failure message.
    const std::optional<std::string> port = cfg_lookup(section, "Port", nullptr);
    if (!port || port->empty()) {
        log_error("dpf: no '%s.Port' entry from %s", section, cfg_file_path());
        return -1;
    }

    DpfDevice* device = nullptr;
    const int result = dpf_open_device(nullptr, &device);
    dpf.frame.reset(device);
    if (result < 0) {
        log_error("dpf: cannot open dpf device %s", port->c_str());
        release();
        return -1;
    }
    if (!take_size(dpf.frame->width, dpf.frame->height)) {
        release();
        return -1;
    }

    const int gfx_result = gfx_init(section, NAME);
    if (gfx_result != 0) return gfx_result;
    dpf_set_interrupt(stop_waiting);

    // Whatever the frame showed before gives way to the composed screen, greeting or not.
    const int cleared = send_whole_screen();
    if (cleared < 0) lose(cleared);

    if (!quiet) {
        char text[40];
        fmt_bounded(text, sizeof text, "%s %dx%d", NAME, display_cols, display_rows);
        if (gfx_greet(text, nullptr)) {
            sleep(3);
            clear_screen();
        }
    }

    expr_register_function("LCD::backlight", 1, backlight);
    return 0;
}

int drv_dpf_quit(int quiet) {
    log_info("%s: shutting down.", NAME);
    dpf.stopping = true;
    clear_screen();
    if (!quiet) gfx_greet("goodbye!", nullptr);
    gfx_quit();
    log_debug("drv_dpf: closing connection");
    release();
    return 0;
}

// The frame tells its size when opened; without it the size comes from --size, else the
// common 320x240 frame.
int drv_dpf_preview(const char* section, int width, int height) {
    if (read_font(section) != 0) return -1;
    display_cols = width > 0 ? width : 320;
    display_rows = height > 0 ? height : 240;
    return 0;
}

constexpr const char* dpf_functions[] = {"LCD::backlight", nullptr};
constexpr const char* dpf_keys[] = {"Port", "Font", nullptr};

}  // namespace

const Driver drv_DPF = {NAME, drv_dpf_list, drv_dpf_init, drv_dpf_quit, drv_dpf_preview, dpf_functions, dpf_keys};
