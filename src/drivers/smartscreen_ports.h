// Finding a smart screen's serial port: the CDC-ACM ports under the device root and, through
// sysfs, the USB device behind each (vendor, product, serial number string), which tells the
// screen family. Both roots are settings so that tests point them at a fixture tree.
#pragma once

#include <string>

#include "drivers/smartscreen_proto.h"

struct ScreenRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
};

// The roots in use; tests replace them (an empty field keeps the default).
const ScreenRoots& screen_roots();
void screen_set_roots(const ScreenRoots& roots);

struct ScreenIdentity {
    bool usb = false;  // the port has a USB device behind it, whose ids follow
    unsigned vendor = 0;
    unsigned product = 0;
    std::string serial;
    std::string product_name;
    ScreenFamily family = ScreenFamily::unknown;  // from the ids and serial; unknown for others
};

// The USB identity of the port at path (a ttyACM node, or a link to one under the device root).
ScreenIdentity screen_port_identity(const std::string& path);

// The first ttyACM port (by number) whose USB device is a known screen: its path under the
// device root and family. With want set, the first with the screens' USB id whatever its serial
// says (the family is the caller's). Empty path when none.
struct ScreenPort {
    std::string path;
    ScreenFamily family = ScreenFamily::unknown;
};
ScreenPort screen_find_port(ScreenFamily want);
