// A framebuffer behind the driver's system seam: the kernel's two descriptions (chosen layout,
// line length, visible offset), memory to map, the console map, blanking and the terminal's
// mode, each call logged; it can go away and come back. No GoogleTest code: benchmarks link it.
#pragma once

#include <linux/fb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/fb_sys.h"

namespace fake {

// One framebuffer. The layout is the public description; the tests change it at will.
class FakeFramebuffer {
public:
    // bits 16 (5-6-5), 24 or 32 (8-8-8, 32 with 8 transparency bits on top); red_high: red in
    // the high bits (RGB), else in the low ones (BGR). pad: pixels of each line beyond the
    // virtual width; the visible area starts at (xoffset, yoffset) of a virtual screen that
    // large again.
    FakeFramebuffer(int width, int height, int bits, bool red_high, int pad = 0, int xoffset = 0, int yoffset = 0);

    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    std::vector<unsigned char> memory;  // smem_len bytes, mapped by the driver
    int index = 0;                      // the N of /dev/fbN

    bool gone = false;          // unplugged: open fails with ENOENT, ioctls on open descriptors with ENODEV
    int open_errno = 0;         // non-zero: open fails with it (EACCES)
    bool map_fails = false;
    std::vector<std::uint32_t> con2fb;  // the framebuffer of consoles 1..63

    std::vector<int> blanks;  // FBIOBLANK levels, in order
    int maps = 0;

    int bytes() const { return static_cast<int>(var.bits_per_pixel / 8); }
    // The visible pixel (x, y) as the value of its bits, read in the machine's byte order.
    std::uint32_t pixel(int x, int y) const;
    // The value red, green and blue make in this layout (transparency bits set).
    std::uint32_t value_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
    void fill(unsigned char byte);  // everything, the invisible parts too
};

// The seam with framebuffers at paths; installed while the object lives.
class FakeFbSystem {
public:
    FakeFbSystem();
    ~FakeFbSystem();
    FakeFbSystem(const FakeFbSystem&) = delete;
    FakeFbSystem& operator=(const FakeFbSystem&) = delete;

    void add(const std::string& path, FakeFramebuffer* framebuffer);
    int open_descriptors() const { return static_cast<int>(open_.size()); }
    int mappings() const { return mappings_; }
    std::vector<std::string> calls;  // every call by name, in order
    bool log_calls = true;

    // The virtual terminal.
    bool console_bound = false;  // the framebuffer console is bound to the terminals
    int console_open_errno = 0;  // opening the terminal fails with it
    int console_mode_errno = 0;  // KDSETMODE fails with it
    std::vector<int> console_modes;  // KDSETMODE modes, in order
    int console_open() const;        // open descriptors of the terminal

    static const FbSystem table;

private:
    struct Open {
        int fd;
        FakeFramebuffer* framebuffer;
        bool console;  // the terminal, not a framebuffer
    };
    static FakeFbSystem* current();
    void note(const char* call) {
        if (log_calls) calls.emplace_back(call);
    }
    Open* find(int fd);
    FakeFramebuffer* device(int fd);  // the framebuffer behind fd, or null with errno set

    static int open(const char* path, int flags);
    static int close(int fd);
    static int get_var(int fd, fb_var_screeninfo* var);
    static int get_fix(int fd, fb_fix_screeninfo* fix);
    static int get_con2fb(int fd, fb_con2fbmap* map);
    static int blank(int fd, int level);
    static int minor(int fd);
    static void* map(int fd, std::size_t length);
    static int unmap(void* address, std::size_t length);
    static int set_console_mode(int fd, int mode);
    static int is_console_bound();

    const FbSystem* previous_;
    FakeFbSystem* outer_;  // installed before this one, back when this one goes
    std::vector<std::pair<std::string, FakeFramebuffer*>> paths_;
    std::vector<Open> open_;
    int next_fd_ = 2000;
    int mappings_ = 0;
};

}  // namespace fake
