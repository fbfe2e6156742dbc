// The system calls of the photo-frame library: libusb 0.1, the node's open and close and the
// SG_IO ioctl. The library uses the real ones; tests put a fake frame behind them.
#pragma once

#include <scsi/sg.h>

struct usb_bus;
struct usb_device;
struct usb_dev_handle;

struct DpfSystem {
    void (*usb_init)();
    int (*usb_find_busses)();
    int (*usb_find_devices)();
    usb_bus* (*usb_get_busses)();
    usb_dev_handle* (*usb_open)(struct usb_device* device);
    int (*usb_close)(usb_dev_handle* handle);
    int (*usb_bulk_write)(usb_dev_handle* handle, int endpoint, const char* bytes, int size, int timeout);
    int (*usb_bulk_read)(usb_dev_handle* handle, int endpoint, char* bytes, int size, int timeout);
    int (*open_node)(const char* path, int flags);
    int (*close_node)(int fd);
    int (*sg_io)(int fd, sg_io_hdr_t* header);  // ioctl(fd, SG_IO, header)
};

// The table in use.
const DpfSystem& dpf_system();
// Installs a table (null: the real one); returns the one it replaces.
const DpfSystem* dpf_set_system(const DpfSystem* system);
