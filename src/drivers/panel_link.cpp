// The generic half of a driver that owns a graphic device: see panel_link.h.
#include "drivers/panel_link.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <optional>

#include "core/cfg.h"
#include "core/fmt.h"
#include "core/globals.h"
#include "core/log.h"
#include "drivers/gfx.h"
#include "drivers/render.h"
#include "expr/cfg_lookup.h"
#include "sched/timer.h"

namespace {

// Longest wait for what is held back to go out before a greeting shows or the device closes.
constexpr int FLUSH_MS = 3000;
// After a stop signal: long enough for a screen's farewell on a slow link, short enough that
// the daemon ends within about a second.
constexpr int FLUSH_SIGNALLED_MS = 1000;
constexpr int FLUSH_STEP_MS = 100;
// More boxes than this waiting are merged whatever it costs: the list must stay short.
constexpr std::size_t MAX_WAITING = 16;
// The transfer buffer is kept between sends up to this size; after a larger send (the whole
// screen at start, a clear, a reopen) it goes back, rather than stay resident for the rare next.
constexpr std::size_t TRANSFER_KEPT = 64 * 1024;

long long area(const PixelBox& b) { return 1LL * b.height() * b.width(); }

PixelBox bounding(const PixelBox& a, const PixelBox& b) {
    return PixelBox{std::min(a.row0, b.row0), std::min(a.col0, b.col0), std::max(a.row1, b.row1),
                    std::max(a.col1, b.col1)};
}

void sleep_ms(int ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

}  // namespace

int PanelLink::read_font(const char* section) {
    const char* name = ops_.driver->name;
    const std::optional<std::string> font = cfg_lookup(section, "Font", "6x8");
    if (!font || font->empty()) {
        log_error("%s: no '%s.Font' entry from %s", name, section, cfg_file_path());
        return -1;
    }
    int width = 0;
    int height = 0;
    if (parse_pair(font->c_str(), 'x', &width, &height) < 0 || width < 1 || height < 1) {
        log_error("%s: bad Font '%s' from %s", name, font->c_str(), cfg_file_path());
        return -1;
    }
    // The built-in glyphs are 6 x 8; smaller cells would cut them.
    if (width < 6) {
        log_error("%s: bad Font '%s' width '%d' using minimum of 6)", name, font->c_str(), width);
        width = 6;
    }
    if (height < 8) {
        log_error("%s: bad Font '%s' height '%d' using minimum of 8)", name, font->c_str(), height);
        height = 8;
    }
    cell_width = width;
    cell_height = height;
    return 0;
}

// Buffers and display size for a device of width x height; false when out of memory.
bool PanelLink::take_size(int width, int height) {
    const std::size_t bytes = static_cast<std::size_t>(ops_.bytes_per_pixel);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The whole screen goes first: a device too large for memory is told at start.
    transfer_.reset();
    transfer_size_ = 0;
    reserve_transfer(static_cast<std::size_t>(ops_.head_room) + pixels * bytes);
    line_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(width) * bytes]);
    composed_.reset(new (std::nothrow) Rgba[static_cast<std::size_t>(width)]);
    if (!transfer_ || !line_ || !composed_ || !shadow_.reset(width, height, ops_.bytes_per_pixel)) {
        log_error("%s: transfer buffer of %zu bytes could not be allocated", ops_.driver->name, pixels * bytes);
        transfer_.reset();
        transfer_size_ = 0;
        line_.reset();
        composed_.reset();
        return false;
    }
    display_rows = height;
    display_cols = width;
    return true;
}

bool PanelLink::reserve_transfer(std::size_t bytes) {
    if (transfer_ && transfer_size_ >= bytes) return true;
    transfer_.reset(new (std::nothrow) unsigned char[bytes]);
    transfer_size_ = transfer_ ? bytes : 0;
    return transfer_ != nullptr;
}

// Called when no send is under way: its bytes are free again.
void PanelLink::trim_transfer() {
    if (transfer_size_ <= TRANSFER_KEPT) return;
    transfer_.reset();
    transfer_size_ = 0;
}

// Composes the rectangle into the shadow and sends the part that changed, or holds it back
// while the device is busy. ok when nothing had to go.
PanelAnswer PanelLink::draw(int row, int col, int height, int width) {
    // Buffers that a reopen could not allocate: nothing can be composed or sent.
    if (!line_ || !composed_) return PanelAnswer::ok;
    if (row < 0 || col < 0 || row + height > shadow_.height() || col + width > shadow_.width() ||
        row + height > layout_rows || col + width > layout_cols)
        return PanelAnswer::ok;
    PixelBox changed;
    for (int r = row; r < row + height; ++r) {
        gfx_compose_row(r, col, width, composed_.get());
        ops_.encode(state_, composed_.get(), width, line_.get());
        shadow_.take_row(r, col, width, line_.get(), &changed);
    }
    if (changed.empty()) return PanelAnswer::ok;
    const bool whole = changed.height() == shadow_.height() && changed.width() == shadow_.width();
    if (busy()) {
        hold(changed);
        if (whole) shadow_.mark_known();
        return PanelAnswer::ok;
    }
    const PanelAnswer answer = send(changed);
    if (answer != PanelAnswer::lost && whole) shadow_.mark_known();
    return answer;
}

// Joins box to a waiting one where one send of their bounding box costs fewer bytes than two.
// The gap is kept lazily: a send only notes when it ends, and the timer runs only when a box
// has to wait for it, so that a send with nothing behind it costs no wake-up.
int PanelLink::rest_left_ms() const {
    if (!resting_) return 0;
    timeval now;
    timer_now(&now);
    const long long left_us = (rest_end_.tv_sec - now.tv_sec) * 1000000LL + (rest_end_.tv_usec - now.tv_usec);
    return left_us > 0 ? static_cast<int>((left_us + 999) / 1000) : 0;
}

bool PanelLink::resting() const { return rest_left_ms() > 0; }

void PanelLink::wait_out_gap() {
    if (gap_timer_ || waiting_.empty()) return;
    const int left = rest_left_ms();
    if (left > 0 && timer_schedule(gap_tick, this, left, 1) == 0) {
        gap_timer_ = true;
        return;
    }
    // Over already, or without a timer the gap cannot be kept: sending beats a frozen screen.
    resting_ = false;
    send_waiting();
}

void PanelLink::hold(PixelBox box) {
    const long long bytes = ops_.bytes_per_pixel;
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            const PixelBox joined = bounding(box, waiting_[i]);
            if (area(joined) * bytes + ops_.head_room < (area(box) + area(waiting_[i])) * bytes + 2LL * ops_.head_room) {
                box = joined;
                waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
                merged = true;
                break;
            }
        }
    }
    if (waiting_.size() >= MAX_WAITING) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < waiting_.size(); ++i)
            if (area(bounding(box, waiting_[i])) < area(bounding(box, waiting_[best]))) best = i;
        box = bounding(box, waiting_[best]);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(best));
    }
    waiting_.push_back(box);
    if (!sending_) wait_out_gap();
}

// One box from the shadow to the device; a pending answer keeps the link busy until resume.
PanelAnswer PanelLink::send(const PixelBox& box) {
    const std::size_t bytes = static_cast<std::size_t>(area(box)) * static_cast<std::size_t>(ops_.bytes_per_pixel);
    std::string reason;
    if (!reserve_transfer(static_cast<std::size_t>(ops_.head_room) + bytes)) {
        // The frame's content is then unknown: it gets the whole screen when it is back.
        lose("transfer buffer of " + std::to_string(bytes) + " bytes could not be allocated");
        return PanelAnswer::lost;
    }
    unsigned char* pixels = transfer_.get() + ops_.head_room;
    shadow_.copy_box(box, pixels);
    const PanelAnswer answer = ops_.send(state_, box, pixels, &reason);
    if (answer == PanelAnswer::lost) {
        lose(reason);
    } else if (answer == PanelAnswer::pending) {
        sending_ = true;
    } else {
        sent();
    }
    return answer;
}

// The last byte of a send is out: the gap starts now, or the next waiting box goes.
void PanelLink::sent() {
    sending_ = false;
    trim_transfer();
    if (returning_) {
        returning_ = false;
        lost_ = false;
        log_error("%s: %s back, %dx%d", ops_.driver->name, ops_.thing, display_cols, display_rows);
    }
    if (ops_.gap_ms > 0) {
        timer_now(&rest_end_);
        rest_end_.tv_usec += ops_.gap_ms * 1000L;
        rest_end_.tv_sec += rest_end_.tv_usec / 1000000;
        rest_end_.tv_usec %= 1000000;
        resting_ = true;
        wait_out_gap();
        return;
    }
    send_waiting();
}

void PanelLink::send_waiting() {
    if (busy() || !open_ || waiting_.empty()) return;
    const PixelBox box = waiting_.front();
    waiting_.erase(waiting_.begin());
    send(box);
}

void PanelLink::gap_tick(void* data) {
    auto* link = static_cast<PanelLink*>(data);
    timer_cancel(gap_tick, link);
    link->gap_timer_ = false;
    link->resting_ = false;
    link->send_waiting();
}

void PanelLink::resume() {
    if (!sending_ || !open_ || ops_.resume == nullptr) return;
    std::string reason;
    const PanelAnswer answer = ops_.resume(state_, 0, &reason);
    if (answer == PanelAnswer::lost)
        lose(reason);
    else if (answer == PanelAnswer::ok)
        sent();
}

void PanelLink::deliver() {
    if (!open_ || sending_ || ops_.deliver == nullptr) return;
    std::string reason;
    const PanelAnswer answer = ops_.deliver(state_, &reason);
    if (answer == PanelAnswer::lost)
        lose(reason);
    else if (answer == PanelAnswer::pending)
        sending_ = true;
}

void PanelLink::flush() {
    for (int waited = 0; open_ && waited < (got_signal ? FLUSH_SIGNALLED_MS : FLUSH_MS);) {
        if (!busy() && waiting_.empty()) {
            // Nothing waits here: what the device held back goes now, or all is out.
            deliver();
            if (!sending_) break;
        }
        if (sending_) {
            std::string reason;
            const PanelAnswer answer = ops_.resume ? ops_.resume(state_, FLUSH_STEP_MS, &reason) : PanelAnswer::ok;
            waited += FLUSH_STEP_MS;
            if (answer == PanelAnswer::lost)
                lose(reason);
            else if (answer == PanelAnswer::ok)
                sent();
        } else if (resting()) {
            // The gap kept here rather than by the timer: nothing else runs meanwhile.
            const int left = rest_left_ms();
            sleep_ms(left);
            waited += left;
            timer_cancel(gap_tick, this);
            gap_timer_ = false;
            resting_ = false;
        } else {
            send_waiting();
        }
    }
}

// The whole composed screen, whatever the device showed before.
PanelAnswer PanelLink::send_whole_screen() {
    shadow_.invalidate();
    return draw(0, 0, shadow_.height(), shadow_.width());
}

// The next attempt an interval after the last one ended, not after it began: attempts at a
// device that is there but silent may take about a second each, and must not follow back to back.
void PanelLink::schedule_reopen() {
    if (timer_schedule(reopen_tick, this, ops_.reopen_ms, 1) != 0)
        log_error("%s: no timer to look for the %s again; restart to reopen it", ops_.driver->name, ops_.thing);
}

void PanelLink::lose(const std::string& reason) {
    // A device that never took its whole screen after a reopen was not back: nothing to say.
    if (!reopening_ && !returning_) log_error("%s: %s lost, %s", ops_.driver->name, ops_.thing, reason.c_str());
    returning_ = false;
    if (open_) ops_.close(state_);
    open_ = false;
    sending_ = false;
    resting_ = false;
    trim_transfer();
    gap_timer_ = false;
    timer_cancel(gap_tick, this);
    waiting_.clear();
    shadow_.invalidate();
    if (stopping_ || reopening_) return;
    lost_ = true;
    schedule_reopen();
}

void PanelLink::blit(int row, int col, int height, int width) {
    // Closed or lost: nothing goes to the device until it is back.
    if (!open_) return;
    draw(row, col, height, width);
}

// One short attempt: the device is back once it is open and has taken the whole screen.
bool PanelLink::reopen() {
    int width = 0;
    int height = 0;
    if (!ops_.open(state_, true, &width, &height)) return false;
    // A device may come back with another size or pixel width (a framebuffer set to 32 bits).
    const bool resized = width != display_cols || height != display_rows || shadow_.bytes_per_pixel() != ops_.bytes_per_pixel;
    if (width <= 0 || height <= 0 || (resized && !take_size(width, height))) {
        ops_.close(state_);
        return false;
    }
    // Asked at every attempt: a framebuffer that could not grow once must not be read
    // beyond its end on the next.
    gfx_resize(display_rows, display_cols);
    if (layout_rows < display_rows || layout_cols < display_cols) {
        ops_.close(state_);
        return false;
    }
    open_ = true;
    // A loss meanwhile closes the device again, silently: this attempt failed, the next follows.
    send_whole_screen();
    return open_;
}

void PanelLink::reopen_tick(void* data) {
    auto* link = static_cast<PanelLink*>(data);
    if (link->lost_ && !link->stopping_) {
        link->reopening_ = true;
        const bool back = link->reopen();
        link->reopening_ = false;
        if (!back) {
            link->schedule_reopen();
            return;
        }
        timer_cancel(reopen_tick, link);
        // Back once the device has taken the whole screen (a device that takes nothing again
        // is lost again, silently).
        if (link->sending_) {
            link->returning_ = true;
            return;
        }
        link->lost_ = false;
        log_error("%s: %s back, %dx%d", link->ops_.driver->name, link->ops_.thing, display_cols, display_rows);
    }
    timer_cancel(reopen_tick, link);
}

void PanelLink::clear() {
    shadow_.invalidate();
    gfx_clear();
}

void PanelLink::release() {
    timer_cancel(reopen_tick, this);
    timer_cancel(gap_tick, this);
    gap_timer_ = false;
    if (open_) ops_.close(state_);
    open_ = false;
    transfer_.reset();
    transfer_size_ = 0;
    line_.reset();
    composed_.reset();
    shadow_.reset(0, 0, ops_.bytes_per_pixel);
    waiting_.clear();
    lost_ = false;
    reopening_ = false;
    stopping_ = false;
    sending_ = false;
    resting_ = false;
    returning_ = false;
}

int PanelLink::start(const char* section, int quiet) {
    int width = 0;
    int height = 0;
    if (!ops_.open(state_, false, &width, &height)) {
        release();
        return -1;
    }
    open_ = true;
    if (!take_size(width, height)) {
        release();
        return -1;
    }
    const int gfx_result = gfx_init(section, ops_.driver);
    if (gfx_result != 0) return gfx_result;

    // Whatever the device showed before gives way to the composed screen, greeting or not.
    send_whole_screen();

    if (!quiet) {
        char text[40];
        fmt_bounded(text, sizeof text, "%s %dx%d", ops_.driver->name, display_cols, display_rows);
        if (gfx_greet(text, nullptr)) {
            gfx_flush();
            sleep(3);
            clear();
        }
    }
    return 0;
}

int PanelLink::quit(int quiet) {
    log_info("%s: shutting down.", ops_.driver->name);
    stopping_ = true;
    clear();
    if (!quiet) gfx_greet("goodbye!", nullptr);
    gfx_flush();
    gfx_quit();
    log_debug("%s: closing connection", ops_.source);
    release();
    return 0;
}
