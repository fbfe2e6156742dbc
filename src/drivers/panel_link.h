// The half of a graphic driver that is not about its device: the shadow of what the device
// shows, rectangles cut to their changed pixels, boxes held back while a send is under way or
// the device needs a gap, lose / reopen about once a second / back with the whole screen, the
// Font key, greeting, clear and goodbye. A driver fills in a PanelOps record and keeps one
// PanelLink; its Driver record's blit and flush call the link's.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "drivers/drv.h"
#include "drivers/frame_shadow.h"

// What a device operation answers. pending: the send is accepted but not all written; the
// device calls PanelLink::resume when its port takes bytes again (its own write interest).
enum class PanelAnswer { ok, pending, lost };

struct PanelOps {
    const Driver* driver;  // its name starts every message; gfx calls its blit and flush
    const char* source;    // start of the debug lines ("drv_dpf")
    const char* thing;     // what is lost and back: "<name>: <thing> lost, <reason>"
    int bytes_per_pixel;   // 2, 3 or 4: the wire pixel that encode writes and the shadow keeps
    int head_room;         // bytes kept free before the pixels of a send (its command); also the
                           // cost of one more send when boxes are merged
    int reopen_ms;         // from the end of a failed attempt to the next
    int gap_ms;            // least time from the end of one send to the start of the next; 0 none

    // One open attempt; again: a reopen, short and silent (the link reports). True with the size.
    bool (*open)(void* state, bool again, int* width, int* height);
    void (*close)(void* state);  // also after a loss; nothing may be pending afterwards
    // count composed pixels into count * bytes_per_pixel wire bytes.
    void (*encode)(void* state, const Rgba* in, int count, unsigned char* out);
    // Sends box (wire pixels row after row, head_room writable bytes before them). The bytes
    // stay untouched until the send is over; lost sets *reason ("transfer failed: ...").
    PanelAnswer (*send)(void* state, const PixelBox& box, unsigned char* pixels, std::string* reason);
    // Continues a pending send, waiting at most wait_ms; nullptr when send never answers pending.
    PanelAnswer (*resume)(void* state, int wait_ms, std::string* reason);
    // Optional: writes what send took without writing yet (sends of one main-loop pass that go
    // to the port together), as far as the port takes it; pending goes on through resume.
    // ok also when nothing was held back. The device calls PanelLink::deliver when its pass ends.
    PanelAnswer (*deliver)(void* state, std::string* reason) = nullptr;
};

class PanelLink {
public:
    PanelLink(const PanelOps& ops, void* state) : ops_(ops), state_(state) {}
    PanelLink(const PanelLink&) = delete;
    PanelLink& operator=(const PanelLink&) = delete;

    int read_font(const char* section);       // the Font key into the cell size; 0 or -1
    int start(const char* section, int quiet);  // open, size, gfx, whole screen, greeting; 0 or < 0
    int quit(int quiet);                      // clear, goodbye, flush, close, release
    void release();                           // closed, timers gone, buffers freed
    void blit(int row, int col, int height, int width);  // the Driver record's blit
    void flush();                             // sends what waits, bounded: for greeting and goodbye
    void resume();                            // the device's port takes bytes again
    void deliver();                           // the device writes the sends it held back
    void lose(const std::string& reason);     // the message once, closed, reopen scheduled
    void clear();                             // empties the framebuffer; sends all of it

    bool is_open() const { return open_; }
    bool reopening() const { return reopening_; }  // an attempt is under way: waits stay short
    bool stopping() const { return stopping_; }    // quit has begun
    bool busy() const { return sending_ || resting(); }
    const std::vector<PixelBox>& waiting() const { return waiting_; }  // boxes held back

private:
    bool take_size(int width, int height);
    bool reserve_transfer(std::size_t bytes);
    void trim_transfer();
    PanelAnswer draw(int row, int col, int height, int width);
    PanelAnswer send_whole_screen();
    void hold(PixelBox box);
    PanelAnswer send(const PixelBox& box);
    void sent();
    void send_waiting();
    bool reopen();
    void schedule_reopen();
    static void reopen_tick(void* link);
    static void gap_tick(void* link);
    bool resting() const;     // the gap after the last send is not over
    int rest_left_ms() const;
    void wait_out_gap();      // the gap timer for what waits

    const PanelOps& ops_;
    void* state_;
    std::unique_ptr<unsigned char[]> transfer_;  // head room plus the wire pixels of one send
    std::size_t transfer_size_ = 0;
    std::unique_ptr<unsigned char[]> line_;      // one row in wire pixels
    std::unique_ptr<Rgba[]> composed_;           // the same row composed
    FrameShadow shadow_;
    std::vector<PixelBox> waiting_;
    bool open_ = false;
    bool lost_ = false;
    bool reopening_ = false;
    bool stopping_ = false;
    bool sending_ = false;  // a send answered pending
    bool resting_ = false;  // a gap was started and not yet seen over
    timeval rest_end_{};    // on the timers' clock
    bool gap_timer_ = false;  // the gap timer is scheduled
    bool returning_ = false;  // reopened, but the whole screen is not out yet: not back until it is
};
