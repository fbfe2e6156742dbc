// The two ways a command block reaches the frame: one SG_IO ioctl on a SCSI generic node, or a
// mass-storage bulk-only exchange (wrapper, data, status) that the library runs itself on USB.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dpf/dpf.h"
#include "dpf/dpf_report.h"
#include "dpf/dpf_sys.h"

namespace {

constexpr int ENDPOINT_OUT = 0x01;
constexpr int ENDPOINT_IN = 0x81;
constexpr int WRAPPER_LEN = 31;
constexpr int STATUS_LEN = 13;
constexpr int STATUS_ATTEMPTS = 5;
constexpr int STATUS_TIMEOUT_MS = 10000;
constexpr int STATUS_STEP_MS = 1000;  // the longest a waiting caller goes unasked

int (*interrupted)() = nullptr;

// Bulk-only command wrapper. Signature "USBC", a fixed tag 0xAF, flags 0: the firmware ignores
// the direction bit, so it is never set. Length fields and the block are filled per command.
unsigned char g_buf[WRAPPER_LEN] = {0x55, 0x53, 0x42, 0x43, 0xAF, 0x00, 0x00, 0x00};
// Read to finish every command; its content is not examined.
unsigned char status_buffer[STATUS_LEN];

}  // namespace

int do_scsi(int fd, const unsigned char* cdb, int cdb_len, int direction, unsigned char* data,
            int data_len) {
    unsigned char sense[32];
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.dxfer_direction = !data ? SG_DXFER_NONE : direction ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    header.cmd_len = static_cast<unsigned char>(cdb_len);
    // The kernel only reads the block; the header's field is not const.
    header.cmdp = const_cast<unsigned char*>(cdb);
    header.dxferp = data;
    header.dxfer_len = static_cast<unsigned int>(data_len);
    header.sbp = sense;
    header.mx_sb_len = sizeof sense;
    header.timeout = 5000;
    int result = dpf_system().sg_io(fd, &header);
    // The ioctl sets errno itself, so it is still the call's own here.
    if (result < 0) dpf_report("calling SCSI ioctl(): %s\n", std::strerror(errno));
    return result;
}

namespace {

enum class Status { good, failed, given_up };

// One status attempt. With an interrupt hook the wait is made in steps, and the hook decides
// after each step that ends without an answer whether the command is given up.
Status read_status(usb_dev_handle* handle) {
    const DpfSystem& sys = dpf_system();
    const int step = interrupted ? STATUS_STEP_MS : STATUS_TIMEOUT_MS;
    for (int waited = 0;;) {
        const int result =
            sys.usb_bulk_read(handle, ENDPOINT_IN, reinterpret_cast<char*>(status_buffer), STATUS_LEN, step);
        if (result == STATUS_LEN) return Status::good;
        waited += step;
        if (result == -ETIMEDOUT && waited < STATUS_TIMEOUT_MS && !interrupted()) continue;
        dpf_report_transfer("bulk ACK read", result, STATUS_LEN);
        return result == -ETIMEDOUT && waited < STATUS_TIMEOUT_MS ? Status::given_up : Status::failed;
    }
}

}  // namespace

void dpf_set_interrupt(int (*hook)()) { interrupted = hook; }

int emulate_scsi(usb_dev_handle* handle, const unsigned char* cdb, int cdb_len, int direction,
                 unsigned char* data, int data_len) {
    const DpfSystem& sys = dpf_system();
    auto length = static_cast<unsigned int>(data_len);
    g_buf[8] = length & 0xFF;
    g_buf[9] = (length >> 8) & 0xFF;
    g_buf[10] = (length >> 16) & 0xFF;
    g_buf[11] = (length >> 24) & 0xFF;
    g_buf[14] = static_cast<unsigned char>(cdb_len);
    std::memcpy(g_buf + 15, cdb, static_cast<std::size_t>(cdb_len));

    int result = sys.usb_bulk_write(handle, ENDPOINT_OUT, reinterpret_cast<const char*>(g_buf), WRAPPER_LEN, 1000);
    if (result < 0) return result;

    // A wrapper that announces no data is followed by the status at once: a zero-length
    // transfer in its place would be taken for a malformed wrapper.
    if (data && data_len > 0) {
        if (direction == 1) {
            result = sys.usb_bulk_write(handle, ENDPOINT_OUT, reinterpret_cast<const char*>(data), data_len, 1000);
            if (result != data_len) {
                dpf_report_transfer("bulk write", result, data_len);
                // A short count is a failed command, not a success of a few bytes.
                return result < 0 ? result : DPF_ERR_IO;
            }
        } else {
            result = sys.usb_bulk_read(handle, ENDPOINT_IN, reinterpret_cast<char*>(data), data_len, 4000);
            // The frame may answer with less than asked; the status phase decides.
            if (result != data_len) dpf_report_transfer("bulk data read", result, data_len);
        }
    }

    for (int attempt = 0; attempt < STATUS_ATTEMPTS; ++attempt) {
        const Status status = read_status(handle);
        if (status == Status::good) return STATUS_LEN;
        if (status == Status::given_up) break;
    }
    return DPF_ERR_ACK;
}

int wrap_scsi(DpfDevice* device, const unsigned char* cdb, int cdb_len, int direction,
              unsigned char* data, int data_len) {
    if (device->transport == DPF_TRANSPORT_USB)
        return emulate_scsi(device->link.usb, cdb, cdb_len, direction, data, data_len);
    return do_scsi(device->link.fd, cdb, cdb_len, direction, data, data_len);
}
