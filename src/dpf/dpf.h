// Photo-frame library: finds the frame, carries SCSI command blocks to it, and speaks its
// command set. Stands alone: its own diagnostics on standard error and its own error codes.
//
// All operations share process-wide command blocks and buffers: one command at a time in the
// whole process, whatever the number of open frames.
#pragma once

#include <cstdint>

struct usb_device;
struct usb_dev_handle;

// Result codes: negative is a failure. Other negative values come unchanged from the SG_IO
// ioctl (-1) or from libusb (negative error numbers).
constexpr int DPF_ERR_FILE_IO = -16;
constexpr int DPF_ERR_FILE_OPEN = -15;  // no frame found, opened or recognised; hex file not opened
constexpr int DPF_ERR_HEX_FILE = -14;   // malformed or oversized hex file
constexpr int DPF_ERR_CHECKSUM = -13;   // hex record with a wrong checksum
constexpr int DPF_ERR_IO = -12;         // a transfer moved fewer bytes than asked
constexpr int DPF_ERR_NO_MEMORY = -11;  // handle allocation failed
constexpr int DPF_ERR_ACK = -10;        // the USB status phase failed five times

constexpr std::uint8_t DPF_TRANSPORT_USB = 0;
constexpr std::uint8_t DPF_TRANSPORT_SG = 1;

// One open frame, from dpf_open_device to dpf_close_device.
struct DpfDevice {
    std::uint8_t transport;  // DPF_TRANSPORT_USB or DPF_TRANSPORT_SG
    union {
        usb_dev_handle* usb;  // transport 0: what usb_open returned
        int fd;               // transport 1: descriptor of the SCSI generic node
    } link;
    std::int32_t width;  // pixels, from the resolution query
    std::int32_t height;
    std::int32_t bytes_per_pixel;  // always 2 (RGB 5-6-5, high byte first)
};

// A rectangle of the frame; x1 and y1 are exclusive.
struct DpfRect {
    std::int16_t x0;
    std::int16_t y0;
    std::int16_t x1;
    std::int16_t y1;
};

// --- Opening and closing -------------------------------------------------------------------

// name null: search the USB buses; otherwise the path of a SCSI generic node. The handle goes
// to *out as soon as it exists, also when the resolution query fails (the caller closes it).
// Result: the query's (0 or negative), DPF_ERR_FILE_OPEN or DPF_ERR_NO_MEMORY.
int dpf_open_device(const char* name, DpfDevice** out);
// Closes the link and frees the handle (and forgets it as applet_device); sends nothing to
// the frame. Null is ignored.
void dpf_close_device(DpfDevice* device);
const char* dpf_error_text(int code);
// What a negative result of any operation means, for messages: the library's own codes, the
// SG_IO failure (-1) and libusb's negative error numbers.
const char* dpf_result_text(int result);

// Non-zero silences the messages of opening and of the transport, for callers that retry an
// open and report the outcome themselves. Off at start.
void dpf_set_quiet(int quiet);
// Asked whenever a USB status read has waited a second without an answer: non-zero gives the
// command up (DPF_ERR_ACK), so that a frame that hangs cannot hold a caller that has to stop.
// With a hook the status wait is made in steps of a second; null (the default) waits it whole.
void dpf_set_interrupt(int (*interrupted)());

// --- Display operations --------------------------------------------------------------------

// One command with the rectangle's (x1-x0)*(y1-y0)*2 bytes of 5-6-5 pixels as data phase.
int dpf_blit_rect(DpfDevice* device, const unsigned char* buffer, const DpfRect* rect);
// Backlight switch; the frame has no such command, so nothing is sent.
void dpf_set_property(DpfDevice* device, int value);

// --- Transport -----------------------------------------------------------------------------

// The single command entry. direction 1: data to the frame; 0: from the frame or none.
// cdb_len is at most 16 (the wrapper's room for a block).
// Success: 13 over USB (the status length), 0 over SCSI generic.
int wrap_scsi(DpfDevice* device, const unsigned char* cdb, int cdb_len, int direction,
              unsigned char* data, int data_len);
int do_scsi(int fd, const unsigned char* cdb, int cdb_len, int direction, unsigned char* data,
            int data_len);
int emulate_scsi(usb_dev_handle* handle, const unsigned char* cdb, int cdb_len, int direction,
                 unsigned char* data, int data_len);
// Opens the node and checks the INQUIRY identity; 0, or DPF_ERR_FILE_OPEN with the node closed.
int sgdev_open(const char* path, int* fd_out);
usb_dev_handle* dpf_usb_open();
struct usb_device* find_known_device();
int check_known_device(struct usb_device* device);  // 1 for a frame of the known-device table
int handle_error(const char* text);         // "Error: %s" on standard error, -1
// Reads the resolution into width and height; 0 or the command's negative code.
int query_res(DpfDevice* device);

// Known frames, closed by an entry with an empty name.
struct DpfKnownDevice {
    const char* name;
    std::uint16_t vendor;
    std::uint16_t product;
};
extern const DpfKnownDevice g_known_devices[];
