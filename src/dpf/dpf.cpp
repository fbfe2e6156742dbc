// Opening and closing a frame: the USB search, the SCSI generic node with its identity check,
// and the resolution query.
#include "dpf/dpf.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <usb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "dpf/dpf_maint.h"
#include "dpf/dpf_report.h"
#include "dpf/dpf_sys.h"

const DpfKnownDevice g_known_devices[] = {
    {"AX206 DPF", 0x1908, 0x0102},
    {"", 0, 0},
};

namespace {

constexpr DpfSystem real_system = {
    &::usb_init,
    &::usb_find_busses,
    &::usb_find_devices,
    &::usb_get_busses,
    &::usb_open,
    &::usb_close,
    &::usb_bulk_write,
    &::usb_bulk_read,
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd) { return ::close(fd); },
    [](int fd, sg_io_hdr_t* header) { return ::ioctl(fd, SG_IO, header); },
};

const DpfSystem* current_system = &real_system;

// Vendor, product and revision fields of a genuine frame's INQUIRY answer (bytes 8 to 35).
constexpr char idstring[] = "buildwin Photo Frame    1.01";
static_assert(sizeof idstring - 1 == 28);

constexpr unsigned char inquiry_cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
unsigned char inquiry_answer[96];

// flash_read of 64 bytes at 0x23, where the firmware keeps the panel's size.
constexpr unsigned char query_res_cdb[16] = {0xCD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                                             0x00, 0x40, 0x03, 0x00, 0x00, 0x23, 0x00, 0x00};
// Kept across queries: a failed read leaves the previous answer (zero before the first).
unsigned char query_res_answer[64];

}  // namespace

const DpfSystem& dpf_system() { return *current_system; }

const DpfSystem* dpf_set_system(const DpfSystem* system) {
    const DpfSystem* previous = current_system;
    current_system = system ? system : &real_system;
    return previous;
}

const char* dpf_error_text(int code) {
    switch (code) {
    case DPF_ERR_FILE_IO: return "File I/O error";
    case DPF_ERR_FILE_OPEN: return "File open error";
    case DPF_ERR_HEX_FILE: return "Hex file error";
    case DPF_ERR_CHECKSUM: return "Checksum error";
    case DPF_ERR_IO: return "Common I/O error";
    default: return "Unknown error";
    }
}

int handle_error(const char* text) {
    dpf_report("Error: %s\n", text);
    return -1;
}

int check_known_device(struct usb_device* device) {
    for (const DpfKnownDevice* known = g_known_devices; known->name[0] != '\0'; ++known) {
        if (device->descriptor.idVendor == known->vendor && device->descriptor.idProduct == known->product) {
            dpf_announce("Found %s\n", known->name);
            return 1;
        }
    }
    return 0;
}

struct usb_device* find_known_device() {
    for (usb_bus* bus = dpf_system().usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device* device = bus->devices; device; device = device->next) {
            if (check_known_device(device)) return device;
        }
    }
    return nullptr;
}

namespace {

// A frame that is there but refused is most often a missing udev rule: say so.
void report_open_error(const struct usb_device* device, int error) {
    if (error == 0) return;
    const char* bus = device->bus ? device->bus->dirname : "?";
    if (error == EACCES || error == EPERM) {
        dpf_report("Error: the frame (USB %04x:%04x, bus %s device %s) is present, but this user may not open it "
                   "(%s): install the udev rule packaging/udev/60-tablotron-dpf.rules as the README describes, "
                   "or run as root\n",
                   device->descriptor.idVendor, device->descriptor.idProduct, bus, device->filename,
                   std::strerror(error));
        return;
    }
    dpf_report("Error: the frame (USB %04x:%04x, bus %s device %s) could not be opened: %s\n",
               device->descriptor.idVendor, device->descriptor.idProduct, bus, device->filename, std::strerror(error));
}

}  // namespace

namespace {

// dpf_usb_open, telling the caller which device it opened.
usb_dev_handle* open_known_device(struct usb_device** found) {
    const DpfSystem& sys = dpf_system();
    // Every open rescans, so a frame plugged in since the last attempt is seen.
    sys.usb_init();
    sys.usb_find_busses();
    sys.usb_find_devices();
    struct usb_device* device = find_known_device();
    if (!device) {
        handle_error("No matching USB device found!");
        return nullptr;
    }
    // Cleared first: not every failure of usb_open sets errno, and a stale value would
    // send the user after the wrong cause.
    errno = 0;
    usb_dev_handle* handle = sys.usb_open(device);
    if (!handle) {
        const int error = errno;
        handle_error("Failed to open usb device!");
        report_open_error(device, error);
        return nullptr;
    }
    // No configuration or interface claim: the firmware takes bulk transfers on the handle.
    *found = device;
    return handle;
}

}  // namespace

usb_dev_handle* dpf_usb_open() {
    struct usb_device* found = nullptr;
    return open_known_device(&found);
}

int sgdev_open(const char* path, int* fd_out) {
    const DpfSystem& sys = dpf_system();
    // A node that does not open ends here: an inquiry on the bad descriptor would only add a
    // second error that hides the cause.
    errno = 0;
    int fd = sys.open_node(path, O_RDONLY | O_NONBLOCK);
    *fd_out = fd;
    if (fd < 0) {
        dpf_report("%s: %s\n", path, std::strerror(errno));
        return DPF_ERR_FILE_OPEN;
    }
    int result = do_scsi(fd, inquiry_cdb, sizeof inquiry_cdb, 0, inquiry_answer, sizeof inquiry_answer);
    if (result < 0) {
        dpf_report("SCSI inquiry failed\n");
        if (fd >= 0) sys.close_node(fd);
        return DPF_ERR_FILE_OPEN;
    }
    if (std::memcmp(inquiry_answer + 8, idstring, 28) != 0) {
        sys.close_node(fd);
        dpf_report("Not a photo frame. Refuse to open device.\n");
        return DPF_ERR_FILE_OPEN;
    }
    return result;
}

int query_res(DpfDevice* device) {
    int result = wrap_scsi(device, query_res_cdb, sizeof query_res_cdb, 0, query_res_answer,
                           sizeof query_res_answer);
    device->width = query_res_answer[0] | (query_res_answer[1] << 8);
    device->height = query_res_answer[2] | (query_res_answer[3] << 8);
    return result < 0 ? result : 0;
}

int dpf_open_device(const char* name, DpfDevice** out) {
    const DpfSystem& sys = dpf_system();
    int fd = -1;
    usb_dev_handle* handle = nullptr;
    struct usb_device* found = nullptr;
    if (name) {
        if (sgdev_open(name, &fd) < 0) return DPF_ERR_FILE_OPEN;
    } else {
        handle = open_known_device(&found);
        if (!handle) return DPF_ERR_FILE_OPEN;
    }

    auto* device = new (std::nothrow) DpfDevice{};
    if (!device) {
        // Nobody else holds the link yet: release it rather than leak it.
        if (name) sys.close_node(fd);
        else sys.usb_close(handle);
        return DPF_ERR_NO_MEMORY;
    }
    if (name) {
        device->transport = DPF_TRANSPORT_SG;
        device->link.fd = fd;
    } else {
        device->transport = DPF_TRANSPORT_USB;
        device->link.usb = handle;
    }
    int result = query_res(device);
    // A node that may be read but not written opens all the same (libusb falls back to a
    // read-only descriptor), and the kernel refuses the first transfer: the same missing
    // permission as a refused open.
    if (found && (result == -EPERM || result == -EACCES)) report_open_error(found, -result);
    device->bytes_per_pixel = 2;
    *out = device;
    return result;
}

void dpf_close_device(DpfDevice* device) {
    if (!device) return;
    // dpf_copy must not send through a handle that is gone.
    if (applet_device == device) applet_device = nullptr;
    if (device->transport == DPF_TRANSPORT_USB) dpf_system().usb_close(device->link.usb);
    else dpf_system().close_node(device->link.fd);
    delete device;
}
