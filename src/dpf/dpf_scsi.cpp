// The two ways a command block reaches the frame: one SG_IO ioctl on a SCSI generic node, or a
// mass-storage bulk-only exchange (wrapper, data, status) that the library runs itself on USB.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dpf/dpf.h"
#include "dpf/dpf_sys.h"

namespace {

constexpr int ENDPOINT_OUT = 0x01;
constexpr int ENDPOINT_IN = 0x81;
constexpr int WRAPPER_LEN = 31;
constexpr int STATUS_LEN = 13;
constexpr int STATUS_ATTEMPTS = 5;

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
    if (result < 0) std::perror("calling SCSI ioctl()");
    return result;
}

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
                std::perror("bulk write");
                // A short count is a failed command, not a success of a few bytes.
                return result < 0 ? result : DPF_ERR_IO;
            }
        } else {
            result = sys.usb_bulk_read(handle, ENDPOINT_IN, reinterpret_cast<char*>(data), data_len, 4000);
            // The frame may answer with less than asked; the status phase decides.
            if (result != data_len) std::perror("bulk data read");
        }
    }

    for (int attempt = 0; attempt < STATUS_ATTEMPTS; ++attempt) {
        result = sys.usb_bulk_read(handle, ENDPOINT_IN, reinterpret_cast<char*>(status_buffer), STATUS_LEN, 10000);
        if (result == STATUS_LEN) return STATUS_LEN;
        std::perror("bulk ACK read");
    }
    return DPF_ERR_ACK;
}

int wrap_scsi(DpfDevice* device, const unsigned char* cdb, int cdb_len, int direction,
              unsigned char* data, int data_len) {
    if (device->transport == DPF_TRANSPORT_USB)
        return emulate_scsi(device->link.usb, cdb, cdb_len, direction, data, data_len);
    return do_scsi(device->link.fd, cdb, cdb_len, direction, data, data_len);
}
