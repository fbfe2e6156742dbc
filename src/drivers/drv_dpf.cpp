// The "DPF" driver: a USB photo frame with patched firmware as a graphic display. Every
// rectangle the graphic layer hands over is converted to 5-6-5 and sent to the frame at once.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/fmt.h"
#include "core/log.h"
#include "dpf/dpf.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "drivers/render.h"
#include "expr/value.h"

namespace {

constexpr const char* NAME = "DPF";

struct FrameCloser {
    void operator()(DpfDevice* device) const { dpf_close_device(device); }
};

std::unique_ptr<DpfDevice, FrameCloser> frame;
// Sized for a full screen once, so no transfer allocates.
std::unique_ptr<unsigned char[]> transfer;
std::size_t transfer_size = 0;

void dpf_blit(int row, int col, int height, int width) {
    const std::size_t length = static_cast<std::size_t>(height) * static_cast<std::size_t>(width) * 2;
    if (!frame || !transfer || length > transfer_size) return;
    unsigned char* out = transfer.get();
    for (int r = row; r < row + height; ++r) {
        for (int c = col; c < col + width; ++c) {
            const Rgba p = gfx_get_pixel(r, c);
            // RGB 5-6-5, high byte first; alpha is already composed away.
            *out++ = static_cast<unsigned char>((p.R & 0xF8) | (p.G >> 5));
            *out++ = static_cast<unsigned char>(((p.G & 0x1C) << 3) | (p.B >> 3));
        }
    }
    const DpfRect rect{static_cast<std::int16_t>(col), static_cast<std::int16_t>(row),
                       static_cast<std::int16_t>(col + width), static_cast<std::int16_t>(row + height)};
    // A frame that stops answering costs this update only; the next one tries again.
    dpf_blit_rect(frame.get(), transfer.get(), &rect);
}

void backlight(ExprValue* result, ExprValue* argument) {
    const int value = expr_to_number(argument) != 0.0 ? 1 : 0;
    dpf_set_property(frame.get(), value);
    expr_set_number(result, value);
}

void release() {
    frame.reset();
    transfer.reset();
    transfer_size = 0;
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
    frame.reset(device);
    if (result < 0) {
        log_error("dpf: cannot open dpf device %s", port->c_str());
        release();
        return -1;
    }

    transfer_size = static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) *
                    static_cast<std::size_t>(frame->bytes_per_pixel);
    transfer.reset(new (std::nothrow) unsigned char[transfer_size]);
    if (!transfer) {
        log_error("%s: transfer buffer of %zu bytes could not be allocated", NAME, transfer_size);
        release();
        return -1;
    }
    display_rows = frame->height;
    display_cols = frame->width;

    const int gfx_result = gfx_init(section, NAME);
    if (gfx_result != 0) return gfx_result;

    if (!quiet) {
        char text[40];
        fmt_bounded(text, sizeof text, "%s %dx%d", NAME, display_cols, display_rows);
        if (gfx_greet(text, nullptr)) {
            sleep(3);
            gfx_clear();
        }
    }

    expr_register_function("LCD::backlight", 1, backlight);
    return 0;
}

int drv_dpf_quit(int quiet) {
    log_info("%s: shutting down.", NAME);
    gfx_clear();
    if (!quiet) gfx_greet("goodbye!", nullptr);
    gfx_quit();
    log_debug("drv_dpf: closing connection");
    release();
    return 0;
}

}  // namespace

const Driver drv_DPF = {NAME, drv_dpf_list, drv_dpf_init, drv_dpf_quit};
