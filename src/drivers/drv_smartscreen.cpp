// The "SmartScreen" driver: the USB serial smart screens (CDC-ACM ports, both protocol families)
// as a graphic display, on the panel link. Changed boxes go out as bitmaps written as the port
// takes them, so a screen held by flow control never stops the main loop; one that takes
// nothing for a few seconds, or whose port fails or goes, is looked for again about once a
// second, also under another ttyACM number.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/serial_port.h"
#include "drivers/drv.h"
#include "drivers/panel_link.h"
#include "drivers/smartscreen_ports.h"
#include "drivers/smartscreen_proto.h"
#include "expr/cfg_lookup.h"
#include "expr/value.h"
#include "sched/event.h"
#include "sched/timer.h"

namespace {

constexpr const char* NAME = "SmartScreen";
constexpr const char* RULE = "packaging/udev/60-tablotron-smartscreen.rules";
constexpr int HELLO_MS = 1000;     // the original 3.5" answers nothing: it is that one after this
constexpr int SILENT_HELLO_MS = 300;  // a reopen of a screen that did not answer the first time
constexpr int STALL_MS = 3000;     // a screen that takes no byte this long is lost
constexpr int REOPEN_STALL_MS = 300;  // a reopen attempt's commands: the loop must not wait long
constexpr int STEP_MS = 100;       // waits are cut into steps so that a signal ends them soon
constexpr int STALL_CHECK_MS = 500;
constexpr int GAP_MS = 50;         // family B corrupts a bitmap that follows the last too closely
constexpr int HEAD_ROOM = 10;      // the longer of the two bitmap commands
constexpr std::size_t BATCH_LIMIT = 32 * 1024;  // family A: more of one pass is written at once

struct Settings {
    std::string section;
    std::string port = "auto";
    ScreenFamily protocol = ScreenFamily::unknown;  // unknown: 'auto'
    ScreenOrientation orientation = ScreenOrientation::portrait;
    int brightness = 50;
    bool led = false;
    int red = 0, green = 0, blue = 0;
};

struct Screen {
    Settings settings;
    int fd = -1;
    std::string path;
    ScreenFamily family = ScreenFamily::unknown;
    int sub_revision = -1;  // family B's hello answer
    int width = 0;          // in the orientation
    int height = 0;
    bool light = true;  // LCD::backlight's last word
    int stall_ms = STALL_MS;  // how long a command may wait for room
    bool silent = false;      // family A's first hello had no answer: no need to wait as long again
    // The bitmap being written as the port takes it.
    const unsigned char* out = nullptr;
    std::size_t left = 0;
    long long last_progress_ms = 0;
    std::string after;  // commands that came while a bitmap was under way
    // Family A: the screen's picture as sent (empty until a whole screen went since the open),
    // and the changed parts of the box under way.
    std::vector<unsigned char> shown;
    std::vector<unsigned char> parts;
    // Family A: the bitmaps of this main-loop pass, written together when it ends (each write
    // to the port costs more than its bytes); kept until the last of them is written.
    std::vector<unsigned char> batch;
};

Screen screen;

bool open_screen(void*, bool again, int* width, int* height);
void close_screen(void*);
void encode_pixels(void*, const Rgba* in, int count, unsigned char* out);
PanelAnswer send_bitmap(void*, const PixelBox& box, unsigned char* pixels, std::string* reason);
PanelAnswer resume_bitmap(void*, int wait_ms, std::string* reason);
PanelAnswer deliver_batch(void*, std::string* reason);

// Not constant: the gap is the family's, known once the port is chosen.
PanelOps OPS = {&drv_SmartScreen, "drv_smartscreen", "screen", 2, HEAD_ROOM, 1000, 0,
                open_screen, close_screen, encode_pixels, send_bitmap, resume_bitmap, deliver_batch};
PanelLink panel(OPS, nullptr);

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return 1LL * t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::string failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

enum class Progress { lost, more, done };

// Writes what the port takes now of *bytes (advanced, *left counted down).
Progress write_some(const unsigned char** bytes, std::size_t* left, std::string* reason) {
    while (*left > 0) {
        const ssize_t n = serial_write(screen.fd, *bytes, *left);
        if (n > 0) {
            *bytes += n;
            *left -= static_cast<std::size_t>(n);
            screen.last_progress_ms = now_ms();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return Progress::more;
        *reason = failure("port failed", errno);
        return Progress::lost;
    }
    return Progress::done;
}

// A command written whole, waiting for room at most until the screen has taken nothing for
// STALL_MS (or a signal came).
bool write_bounded(const unsigned char* bytes, std::size_t size, std::string* reason) {
    screen.last_progress_ms = now_ms();
    for (;;) {
        const Progress p = write_some(&bytes, &size, reason);
        if (p == Progress::done) return true;
        if (p == Progress::lost) return false;
        if (got_signal != 0) {
            *reason = "stopped";
            return false;
        }
        if (now_ms() - screen.last_progress_ms >= screen.stall_ms) {
            *reason = "the screen takes no bytes";
            return false;
        }
        const int ready = serial_wait(screen.fd, POLLOUT, STEP_MS);
        if (ready > 0 && (ready & (POLLHUP | POLLERR | POLLNVAL))) {
            *reason = "port gone: hang-up";
            return false;
        }
    }
}

template <std::size_t N>
bool write_command(const std::array<unsigned char, N>& bytes, std::string* reason) {
    return write_bounded(bytes.data(), bytes.size(), reason);
}

std::string light_commands() {
    const Settings& s = screen.settings;
    std::string bytes;
    auto add = [&](const auto& command) { bytes.append(command.begin(), command.end()); };
    if (screen.family == ScreenFamily::a) {
        add(screen_a::brightness(s.brightness));
        add(screen_a::screen_on(screen.light));
    } else {
        add(screen_b::brightness(screen.light ? s.brightness : 0, screen.sub_revision));
    }
    return bytes;
}

// Brightness and on/off as they are set, now or after the bitmap under way.
void send_light() {
    if (screen.fd < 0) return;  // a screen that comes back gets them then
    const std::string bytes = light_commands();
    if (screen.left > 0) {
        screen.after += bytes;
        return;
    }
    std::string reason;
    if (!write_bounded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &reason))
        panel.lose(reason);
}

void on_port(int ready, void*);
void stall_tick(void*);
void deliver_tick(void*);

// What family A's screen shows once box is written; known from the first whole screen on.
void remember_shown(const PixelBox& box, const unsigned char* pixels, bool whole) {
    const std::size_t row_bytes = static_cast<std::size_t>(box.width()) * 2;
    if (whole && screen.shown.empty()) screen.shown.resize(static_cast<std::size_t>(screen.width * screen.height) * 2);
    if (screen.shown.empty()) return;
    for (int r = box.row0; r < box.row1; ++r)
        std::memcpy(screen.shown.data() + (static_cast<std::size_t>(r) * screen.width + box.col0) * 2,
                    pixels + static_cast<std::size_t>(r - box.row0) * row_bytes, row_bytes);
}

void close_port() {
    if (screen.fd < 0) return;
    fd_event_remove(screen.fd);
    timer_cancel(stall_tick, nullptr);
    timer_cancel(deliver_tick, nullptr);
    serial_close(screen.fd);
    screen.fd = -1;
    screen.out = nullptr;
    screen.left = 0;
    screen.after.clear();
    std::vector<unsigned char>().swap(screen.batch);
    // Unknown after every open; the memory goes too.
    std::vector<unsigned char>().swap(screen.shown);
    std::vector<unsigned char>().swap(screen.parts);
}

void close_screen(void*) { close_port(); }

// The port and family to open: the configured port, or the first screen found.
bool choose_port(bool again) {
    const Settings& s = screen.settings;
    if (s.port == "auto") {
        const ScreenPort found = screen_find_port(s.protocol);
        if (found.path.empty()) {
            if (!again)
                log_error("%s: no screen found: no %s/ttyACM* port belongs to a USB device %04x:%04x with a known "
                          "serial number; plug the screen in, or set '%s.Port' (and '%s.Protocol')",
                          NAME, screen_roots().dev.c_str(), SCREEN_VENDOR, SCREEN_PRODUCT, s.section.c_str(),
                          s.section.c_str());
            return false;
        }
        screen.path = found.path;
        screen.family = found.family;
        return true;
    }
    screen.path = s.port;
    screen.family = s.protocol;
    if (screen.family != ScreenFamily::unknown) return true;
    const ScreenIdentity id = screen_port_identity(s.port);
    screen.family = id.family;
    if (screen.family != ScreenFamily::unknown) return true;
    if (!again) {
        if (id.usb)
            log_error("%s: cannot tell the screen family of %s (USB %04x:%04x, serial '%s'): set '%s.Protocol' to "
                      "'A' or 'B'",
                      NAME, s.port.c_str(), id.vendor, id.product, id.serial.c_str(), s.section.c_str());
        else
            log_error("%s: cannot tell the screen family of %s (no USB screen found behind it): set '%s.Protocol' "
                      "to 'A' or 'B'",
                      NAME, s.port.c_str(), s.section.c_str());
    }
    return false;
}

// Hello, orientation, brightness and LED on the open port; false with *reason.
bool greet_screen(bool again, std::string* reason) {
    const Settings& s = screen.settings;
    int width = screen_b::WIDTH;
    int height = screen_b::HEIGHT;
    if (screen.family == ScreenFamily::a) {
        if (!write_command(screen_a::hello(), reason)) return false;
        unsigned char answer[screen_a::COMMAND];
        const std::size_t got =
            serial_read_within(screen.fd, answer, sizeof answer, again && screen.silent ? SILENT_HELLO_MS : HELLO_MS);
        const bool known = screen_a::model_size(answer, got, &width, &height);
        if (!known) {
            width = 320;  // the original 3.5" does not answer
            height = 480;
        }
        if (!again) screen.silent = !known;
    } else {
        if (!write_command(screen_b::hello(), reason)) return false;
        unsigned char answer[screen_b::COMMAND];
        const std::size_t got = serial_read_within(screen.fd, answer, sizeof answer, HELLO_MS);
        if (!screen_b::parse_hello(answer, got, &screen.sub_revision)) {
            // Every screen of the family answers: on a reopen, silence is a screen not back.
            if (again) {
                *reason = "no answer to hello";
                return false;
            }
            // Brightness on or off only and no LED: what every screen of the family can do.
            if (!again) log_info("%s: no answer to hello from %s; brightness is on or off only", NAME, screen.path.c_str());
            screen.sub_revision = 0x01;
        }
    }
    if (got_signal != 0) {
        *reason = "stopped";
        return false;
    }
    if (screen_is_landscape(s.orientation)) std::swap(width, height);
    screen.width = width;
    screen.height = height;
    if (screen.family == ScreenFamily::a) {
        if (!write_command(screen_a::orientation(s.orientation, width, height), reason)) return false;
    } else if (!write_command(screen_b::orientation(screen_is_landscape(s.orientation)), reason)) {
        return false;
    }
    const std::string light = light_commands();
    if (!write_bounded(reinterpret_cast<const unsigned char*>(light.data()), light.size(), reason)) return false;
    if (s.led) {
        if (screen.family == ScreenFamily::b && screen_b::has_led(screen.sub_revision)) {
            if (!write_command(screen_b::led(s.red, s.green, s.blue), reason)) return false;
        } else if (!again) {
            log_info("%s: this screen has no LED; '%s.LED' ignored", NAME, s.section.c_str());
        }
    }
    return true;
}

bool open_screen(void*, bool again, int* width, int* height) {
    if (!choose_port(again)) return false;
    SerialLine line;
    line.rts_cts = true;
    SerialFailure failed;
    const int fd = serial_open(screen.path.c_str(), line, &failed);
    if (fd < 0) {
        const int error = errno;
        if (again) return false;
        if (error == EACCES || error == EPERM)
            log_error("%s: the screen at %s is present, but this user may not open it (%s): install the udev rule %s "
                      "as the README describes, or run as root",
                      NAME, screen.path.c_str(), std::strerror(error), RULE);
        else
            log_error("%s: cannot open %s: %s", NAME, screen.path.c_str(), std::strerror(error));
        return false;
    }
    screen.fd = fd;
    std::string reason;
    screen.stall_ms = again ? REOPEN_STALL_MS : STALL_MS;
    const bool greeted = greet_screen(again, &reason);
    screen.stall_ms = STALL_MS;
    if (!greeted) {
        if (!again) log_error("%s: the screen at %s does not take its start-up commands: %s", NAME, screen.path.c_str(),
                              reason.c_str());
        close_port();
        return false;
    }
    fd_event_add(on_port, nullptr, fd, 1, 0, 1);
    OPS.gap_ms = screen.family == ScreenFamily::b ? GAP_MS : 0;
    log_debug("drv_smartscreen: family %s screen %dx%d at %s", screen_family_name(screen.family), screen.width,
              screen.height, screen.path.c_str());
    *width = screen.width;
    *height = screen.height;
    return true;
}

void encode_pixels(void*, const Rgba* in, int count, unsigned char* out) {
    if (screen.family == ScreenFamily::a)
        screen_a::encode(in, count, out);
    else
        screen_b::encode(in, count, out);
}

// The bitmap went out whole: what waited behind it follows.
PanelAnswer finish_bitmap(std::string* reason) {
    screen.out = nullptr;
    screen.batch.clear();  // when it was the pass's batch
    fd_event_modify(screen.fd, 1, 0, 1);
    timer_cancel(stall_tick, nullptr);
    if (screen.after.empty()) return PanelAnswer::ok;
    const std::string bytes = std::move(screen.after);
    screen.after.clear();
    return write_bounded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), reason)
               ? PanelAnswer::ok
               : PanelAnswer::lost;
}

// Writes what the port takes now of size bytes; the rest as the port takes it (pending), the
// bytes untouched until then.
PanelAnswer start_write(const unsigned char* bytes, std::size_t size, std::string* reason) {
    screen.out = bytes;
    screen.left = size;
    screen.last_progress_ms = now_ms();
    const Progress p = write_some(&screen.out, &screen.left, reason);
    if (p == Progress::lost) return PanelAnswer::lost;
    if (p == Progress::done) return finish_bitmap(reason);
    fd_event_modify(screen.fd, 1, 1, 1);
    timer_schedule(stall_tick, nullptr, STALL_CHECK_MS, 0);
    return PanelAnswer::pending;
}

PanelAnswer send_bitmap(void*, const PixelBox& box, unsigned char* pixels, std::string* reason) {
    const std::size_t count = static_cast<std::size_t>(box.height()) * static_cast<std::size_t>(box.width());
    int x0 = box.col0, y0 = box.row0, x1 = box.col1 - 1, y1 = box.row1 - 1;
    if (screen.family == ScreenFamily::b) {
        if (screen_is_reversed(screen.settings.orientation)) {
            // The screen knows no reverse orientation: the box and its pixels turned by 180 degrees.
            for (std::size_t i = 0, j = count - 1; i < j; ++i, --j) {
                std::swap(pixels[2 * i], pixels[2 * j]);
                std::swap(pixels[2 * i + 1], pixels[2 * j + 1]);
            }
            std::swap(x0, x1);
            std::swap(y0, y1);
            x0 = screen.width - 1 - x0, x1 = screen.width - 1 - x1;
            y0 = screen.height - 1 - y0, y1 = screen.height - 1 - y1;
        }
        screen_b::bitmap(x0, y0, x1, y1, pixels - screen_b::COMMAND);
        return start_write(pixels - screen_b::COMMAND, screen_b::COMMAND + count * 2, reason);
    }

    screen_a::command(x0, y0, x1, y1, screen_a::BITMAP, pixels - screen_a::COMMAND);
    const unsigned char* bytes = pixels - screen_a::COMMAND;
    std::size_t size = screen_a::COMMAND + count * 2;
    // With no gap to keep, the parts that changed go as bitmaps of their own, one write.
    const bool whole = box.width() == screen.width && box.height() == screen.height;
    if (!screen.shown.empty() && !whole &&
        screen_a::changed_parts(x0, y0, box.width(), box.height(), pixels, screen.shown.data(), screen.width,
                                &screen.parts)) {
        bytes = screen.parts.data();
        size = screen.parts.size();
    }
    remember_shown(box, pixels, whole);
    // A small box waits for the end of the pass, so that the pass's boxes go in one write.
    if (!whole && screen.batch.size() + size <= BATCH_LIMIT &&
        (!screen.batch.empty() || timer_schedule(deliver_tick, nullptr, 0, 1) == 0)) {
        screen.batch.insert(screen.batch.end(), bytes, bytes + size);
        return PanelAnswer::ok;
    }
    // What waits goes first, bounded as a command is.
    if (!screen.batch.empty()) {
        timer_cancel(deliver_tick, nullptr);
        const bool written = write_bounded(screen.batch.data(), screen.batch.size(), reason);
        screen.batch.clear();
        if (!written) return PanelAnswer::lost;
    }
    return start_write(bytes, size, reason);
}

PanelAnswer resume_bitmap(void*, int wait_ms, std::string* reason) {
    if (screen.fd < 0 || screen.left == 0) return PanelAnswer::ok;
    // Writing for the whole wait, as the port takes the bytes.
    const long long end = now_ms() + wait_ms;
    Progress p = write_some(&screen.out, &screen.left, reason);
    for (long long rest; p == Progress::more && (rest = end - now_ms()) > 0;) {
        const int ready = serial_wait(screen.fd, POLLOUT, static_cast<int>(rest));
        if (ready > 0 && (ready & (POLLHUP | POLLERR | POLLNVAL))) {
            *reason = "port gone: hang-up";
            return PanelAnswer::lost;
        }
        p = write_some(&screen.out, &screen.left, reason);
    }
    if (p == Progress::lost) return PanelAnswer::lost;
    if (p == Progress::done) return finish_bitmap(reason);
    if (now_ms() - screen.last_progress_ms >= STALL_MS) {
        *reason = "the screen takes no bytes";
        return PanelAnswer::lost;
    }
    return PanelAnswer::pending;
}

// While a bitmap waits for room: a screen that stopped taking bytes is noticed without any.
void stall_tick(void*) { panel.resume(); }

// The pass is over: its bitmaps go out together.
void deliver_tick(void*) { panel.deliver(); }

// The link sends nothing while the batch is under way, so it stays put until finish_bitmap.
PanelAnswer deliver_batch(void*, std::string* reason) {
    timer_cancel(deliver_tick, nullptr);
    if (screen.fd < 0 || screen.batch.empty()) return PanelAnswer::ok;
    return start_write(screen.batch.data(), screen.batch.size(), reason);
}

void on_port(int ready, void*) {
    if (ready & (EVENT_HUP | EVENT_ERR)) {
        panel.lose("port gone: hang-up");
        return;
    }
    if (ready & EVENT_READ) {
        // Nothing is asked of the screen after hello: what it says is dropped.
        unsigned char bytes[256];
        for (;;) {
            const ssize_t n = serial_read(screen.fd, bytes, sizeof bytes);
            if (n > 0) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            if (n == 0) break;
            panel.lose(failure("port failed", errno));
            return;
        }
    }
    if ((ready & EVENT_WRITE) && screen.fd >= 0) panel.resume();
}

}  // namespace

namespace {

bool read_settings(const char* section, Settings* s) {
    s->section = section;
    const std::optional<std::string> port = cfg_lookup(section, "Port", "auto");
    s->port = port && !port->empty() ? *port : "auto";

    const std::optional<std::string> protocol = cfg_lookup(section, "Protocol", "auto");
    const std::string p = protocol ? *protocol : "auto";
    if (p == "auto" || p.empty())
        s->protocol = ScreenFamily::unknown;
    else if (p == "A" || p == "a")
        s->protocol = ScreenFamily::a;
    else if (p == "B" || p == "b")
        s->protocol = ScreenFamily::b;
    else {
        log_error("%s: bad Protocol '%s' from %s (auto, A or B)", NAME, p.c_str(), cfg_file_path());
        return false;
    }

    const std::optional<std::string> orientation = cfg_lookup(section, "Orientation", "portrait");
    const std::string o = orientation && !orientation->empty() ? *orientation : "portrait";
    if (!screen_parse_orientation(o, &s->orientation)) {
        log_error("%s: bad Orientation '%s' from %s (portrait, landscape, reverse-portrait or reverse-landscape)",
                  NAME, o.c_str(), cfg_file_path());
        return false;
    }

    // Out of range: reported, and held at the nearer end.
    cfg_lookup_number(section, "Brightness", 50, 0, 100, &s->brightness);

    const std::optional<std::string> led = cfg_lookup(section, "LED", "");
    s->led = false;
    if (led && !led->empty()) {
        unsigned value = 0;
        int used = 0;
        if (led->size() != 6 || std::sscanf(led->c_str(), "%6x%n", &value, &used) != 1 || used != 6) {
            log_error("%s: bad LED '%s' from %s (RRGGBB)", NAME, led->c_str(), cfg_file_path());
            return false;
        }
        s->led = true;
        s->red = static_cast<int>(value >> 16 & 0xFF);
        s->green = static_cast<int>(value >> 8 & 0xFF);
        s->blue = static_cast<int>(value & 0xFF);
    }
    return true;
}

// LCD::backlight(on): the screen on or off (family B: brightness 0 or the configured level).
void backlight(ExprValue* result, ExprValue* argument) {
    screen.light = expr_to_number(argument) != 0.0;
    send_light();
    expr_set_number(result, screen.light ? 1 : 0);
}

// LCD::brightness(percent): the level set, 0 to 100.
void brightness(ExprValue* result, ExprValue* argument) {
    const double wanted = expr_to_number(argument);
    const int percent = std::isnan(wanted) ? screen.settings.brightness
                                           : static_cast<int>(std::lround(std::clamp(wanted, 0.0, 100.0)));
    screen.settings.brightness = percent;
    send_light();
    expr_set_number(result, percent);
}

int drv_smartscreen_list() {
    std::printf("USB serial smart screens 3.5\" to 7\" (protocol families A and B)");
    return 0;
}

int drv_smartscreen_init(const char* section, int quiet) {
    if (panel.read_font(section) != 0) return -1;
    screen = Screen{};
    if (!read_settings(section, &screen.settings)) return -1;
    const int result = panel.start(section, quiet);
    if (result != 0) return result;
    log_info("%s: family %s screen %dx%d (%s) at %s", NAME, screen_family_name(screen.family), screen.width,
             screen.height, screen_orientation_name(screen.settings.orientation), screen.path.c_str());
    expr_register_function("LCD::backlight", 1, backlight);
    expr_register_function("LCD::brightness", 1, brightness);
    return 0;
}

int drv_smartscreen_quit(int quiet) {
    panel.quit(quiet);
    return 0;
}

void smartscreen_blit(int row, int col, int height, int width) { panel.blit(row, col, height, width); }
void smartscreen_flush() { panel.flush(); }

// Without a screen: the size from --size, else the 3.5" screens' 320x480 in the orientation.
int drv_smartscreen_preview(const char* section, int width, int height) {
    if (panel.read_font(section) != 0) return -1;
    Settings settings;
    if (!read_settings(section, &settings)) return -1;
    const bool landscape = screen_is_landscape(settings.orientation);
    display_cols = width > 0 ? width : landscape ? 480 : 320;
    display_rows = height > 0 ? height : landscape ? 320 : 480;
    return 0;
}

constexpr const char* smartscreen_functions[] = {"LCD::backlight", "LCD::brightness", nullptr};
constexpr const char* smartscreen_keys[] = {"Port", "Protocol", "Orientation", "Brightness", "LED", "Font", nullptr};

}  // namespace

const Driver drv_SmartScreen = {NAME,
                                drv_smartscreen_list,
                                drv_smartscreen_init,
                                drv_smartscreen_quit,
                                smartscreen_blit,
                                smartscreen_flush,
                                drv_smartscreen_preview,
                                smartscreen_functions,
                                smartscreen_keys};
