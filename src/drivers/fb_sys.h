// The system calls of the framebuffer driver: the device node, its two description ioctls,
// the console map, blanking, the shared mapping of its memory, and the virtual terminal's
// mode. The driver uses the real ones; tests put a framebuffer of their own behind them.
#pragma once

#include <linux/fb.h>

#include <cstddef>

struct FbSystem {
    int (*open)(const char* path, int flags);  // the framebuffer node and the console
    int (*close)(int fd);
    int (*get_var)(int fd, fb_var_screeninfo* var);   // FBIOGET_VSCREENINFO
    int (*get_fix)(int fd, fb_fix_screeninfo* fix);   // FBIOGET_FSCREENINFO
    int (*get_con2fb)(int fd, fb_con2fbmap* map);     // FBIOGET_CON2FBMAP
    int (*blank)(int fd, int level);                  // FBIOBLANK
    int (*minor)(int fd);                             // the node's minor number: the N of fbN
    void* (*map)(int fd, std::size_t length);         // shared, read and write; MAP_FAILED
    int (*unmap)(void* address, std::size_t length);
    int (*set_console_mode)(int fd, int mode);        // KDSETMODE: KD_TEXT or KD_GRAPHICS
    // 1 while the kernel's framebuffer console is bound to the virtual terminals, else 0.
    int (*console_bound)();
};

// The virtual terminal switched by Console 'take': the one in front.
constexpr const char* FB_CONSOLE_PATH = "/dev/tty0";

// The table in use.
const FbSystem& fb_system();
// Installs a table (null: the real one); returns the one it replaces.
const FbSystem* fb_set_system(const FbSystem* system);
