// A photo frame for the real binary: preloaded, this library answers the daemon's libusb 0.1
// calls with the fake frame of the tests, so a whole-process benchmark runs the DPF driver on
// this machine. The fake decodes and draws every transfer, as a frame's firmware would.
#include <usb.h>

#include <cstdlib>

#include "fakes/fake_frame.h"

// The fake's seam object installs itself into the daemon's frame library; here the daemon
// calls libusb by name instead, so the installation goes nowhere.
__attribute__((visibility("hidden"))) const DpfSystem* dpf_set_system(const DpfSystem*) { return nullptr; }

namespace {

struct Machine {
    fake::FakeSystem system;
    fake::FakeFrame frame;
    Machine() {
        frame.keep_data = false;
        frame.record = false;
        // A megabyte of serial flash is the fake's, not the daemon's; the driver reads only
        // the resolution near its start.
        frame.flash.resize(0x1000);
        frame.flash.shrink_to_fit();
        system.log_calls = false;
        system.add_bus();
        system.add_usb_device(0, 0x1908, 0x0102, &frame);
    }
};

// Built at the first call and never destroyed: the daemon may call libusb from its last
// destructors.
Machine& machine() {
    static Machine* m = new Machine;
    return *m;
}

const DpfSystem& fake_usb() {
    machine();
    return fake::FakeSystem::table;
}

}  // namespace

#define EXPORTED __attribute__((visibility("default")))

extern "C" {

EXPORTED void usb_init() { fake_usb().usb_init(); }
EXPORTED int usb_find_busses() { return fake_usb().usb_find_busses(); }
EXPORTED int usb_find_devices() { return fake_usb().usb_find_devices(); }
EXPORTED struct usb_bus* usb_get_busses() { return fake_usb().usb_get_busses(); }
EXPORTED usb_dev_handle* usb_open(struct usb_device* device) { return fake_usb().usb_open(device); }
EXPORTED int usb_close(usb_dev_handle* handle) { return fake_usb().usb_close(handle); }
EXPORTED int usb_bulk_write(usb_dev_handle* handle, int endpoint, const char* bytes, int size, int timeout) {
    return fake_usb().usb_bulk_write(handle, endpoint, bytes, size, timeout);
}
EXPORTED int usb_bulk_read(usb_dev_handle* handle, int endpoint, char* bytes, int size, int timeout) {
    return fake_usb().usb_bulk_read(handle, endpoint, bytes, size, timeout);
}

}  // extern "C"
