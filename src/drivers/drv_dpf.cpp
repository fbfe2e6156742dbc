// The "DPF" driver: a USB photo frame with patched firmware as a graphic display, on the panel
// link. Every rectangle the graphic layer hands over is converted to 5-6-5 and sent to the
// frame at once, cut to the pixels that differ from what the frame already shows; a frame that
// stops answering or is unplugged is looked for again about once a second.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/globals.h"
#include "core/log.h"
#include "dpf/dpf.h"
#include "drivers/drv.h"
#include "drivers/panel_link.h"
#include "expr/cfg_lookup.h"
#include "expr/value.h"

namespace {

constexpr const char* NAME = "DPF";

struct FrameCloser {
    void operator()(DpfDevice* device) const { dpf_close_device(device); }
};
using FrameHandle = std::unique_ptr<DpfDevice, FrameCloser>;

struct DpfFrame {
    FrameHandle frame;  // null while closed or lost
    std::string port;   // names the frame in the failure message only
};

DpfFrame dpf;

bool open_frame(void*, bool again, int* width, int* height);
void close_frame(void*) { dpf.frame.reset(); }

// RGB 5-6-5, high byte first; alpha is already composed away.
void encode_565(void*, const Rgba* in, int count, unsigned char* out) {
    for (int c = 0; c < count; ++c) {
        const Rgba p = in[c];
        *out++ = static_cast<unsigned char>((p.R & 0xF8) | (p.G >> 5));
        *out++ = static_cast<unsigned char>(((p.G & 0x1C) << 3) | (p.B >> 3));
    }
}

PanelAnswer send_box(void*, const PixelBox& box, unsigned char* pixels, std::string* reason) {
    const DpfRect rect{static_cast<std::int16_t>(box.col0), static_cast<std::int16_t>(box.row0),
                       static_cast<std::int16_t>(box.col1), static_cast<std::int16_t>(box.row1)};
    const int result = dpf_blit_rect(dpf.frame.get(), pixels, &rect);
    if (result >= 0) return PanelAnswer::ok;
    *reason = std::string("transfer failed: ") + dpf_result_text(result);
    return PanelAnswer::lost;
}

constexpr PanelOps OPS = {&drv_DPF, "drv_dpf", "frame", 2, 0, 1000, 0, open_frame, close_frame, encode_565, send_box,
                          nullptr};
PanelLink panel(OPS, nullptr);

// The library asks this while it waits in vain for a frame's status: give up when the daemon
// has to stop, or when the wait belongs to a reopen attempt that must stay short.
int stop_waiting() { return got_signal != 0 || panel.reopening() || panel.stopping() ? 1 : 0; }

bool open_frame(void*, bool again, int* width, int* height) {
    DpfDevice* device = nullptr;
    // A reopen's failures are the link's to report, once: the library stays silent meanwhile.
    if (again) dpf_set_quiet(1);
    const int result = dpf_open_device(nullptr, &device);
    if (again) dpf_set_quiet(0);
    dpf.frame.reset(device);
    if (result < 0 || !dpf.frame) {
        dpf.frame.reset();
        if (!again) log_error("dpf: cannot open dpf device %s", dpf.port.c_str());
        return false;
    }
    if (!again) dpf_set_interrupt(stop_waiting);
    *width = dpf.frame->width;
    *height = dpf.frame->height;
    return true;
}

void backlight(ExprValue* result, ExprValue* argument) {
    const int value = expr_to_number(argument) != 0.0 ? 1 : 0;
    dpf_set_property(dpf.frame.get(), value);
    expr_set_number(result, value);
}

int drv_dpf_list() {
    std::printf("generic hacked photo frame");
    return 0;
}

int drv_dpf_init(const char* section, int quiet) {
    if (panel.read_font(section) != 0) return -1;

    // The frame is found by its USB ids; the port only names it in the failure message.
    const std::optional<std::string> port = cfg_lookup(section, "Port", nullptr);
    if (!port || port->empty()) {
        log_error("dpf: no '%s.Port' entry from %s", section, cfg_file_path());
        return -1;
    }
    dpf.port = *port;
    const int result = panel.start(section, quiet);
    if (result != 0) {
        if (!dpf.frame) dpf_set_interrupt(nullptr);
        return result;
    }
    expr_register_function("LCD::backlight", 1, backlight);
    return 0;
}

int drv_dpf_quit(int quiet) {
    panel.quit(quiet);
    dpf_set_interrupt(nullptr);
    return 0;
}

void dpf_blit(int row, int col, int height, int width) { panel.blit(row, col, height, width); }
void dpf_flush() { panel.flush(); }

// The frame tells its size when opened; without it the size comes from --size, else the
// common 320x240 frame.
int drv_dpf_preview(const char* section, int width, int height) {
    if (panel.read_font(section) != 0) return -1;
    display_cols = width > 0 ? width : 320;
    display_rows = height > 0 ? height : 240;
    return 0;
}

constexpr const char* dpf_functions[] = {"LCD::backlight", nullptr};
constexpr const char* dpf_keys[] = {"Port", "Font", nullptr};

}  // namespace

const Driver drv_DPF = {NAME,     drv_dpf_list,    drv_dpf_init,  drv_dpf_quit, dpf_blit,
                        dpf_flush, drv_dpf_preview, dpf_functions, dpf_keys};
