// User commands of the patched firmware: drawing, controller memory and applets. They share
// one command block: each writes its sub-command and its own argument bytes, and bytes it does
// not list keep what the previous user command left there.
#include <cstdio>

#include "dpf/dpf.h"
#include "dpf/dpf_maint.h"

DpfDevice* applet_device = nullptr;

namespace {

constexpr int CDB_LEN = 16;
unsigned char user_block[CDB_LEN] = {0xCD, 0x00, 0x00, 0x00, 0x00, 0x06};

constexpr unsigned char SUB_COPY = 0x01;
constexpr unsigned char SUB_EXEC = 0x02;
constexpr unsigned char SUB_READ = 0x04;
constexpr unsigned char SUB_SCREEN = 0x11;
constexpr unsigned char SUB_BLIT = 0x12;
constexpr unsigned char SUB_FF = 0xFF;

// Multi-byte arguments of user commands are 16-bit little-endian.
void put16(int offset, unsigned value) {
    user_block[offset] = value & 0xFF;
    user_block[offset + 1] = (value >> 8) & 0xFF;
}

// Data to the frame: the transport only reads the caller's buffer.
unsigned char* outgoing(const unsigned char* data) { return const_cast<unsigned char*>(data); }

}  // namespace

int dpf_blit_rect(DpfDevice* device, const unsigned char* buffer, const DpfRect* rect) {
    int length = (rect->x1 - rect->x0) * (rect->y1 - rect->y0) * 2;
    user_block[6] = SUB_BLIT;
    // The frame takes the inclusive corners.
    put16(7, static_cast<unsigned>(rect->x0));
    put16(9, static_cast<unsigned>(rect->y0));
    put16(11, static_cast<unsigned>(rect->x1 - 1));
    put16(13, static_cast<unsigned>(rect->y1 - 1));
    user_block[15] = 0;
    return wrap_scsi(device, user_block, CDB_LEN, 1, outgoing(buffer), length);
}

void dpf_set_property(DpfDevice*, int) {}

int write_screen(DpfDevice* device, const unsigned char* buffer, int length) {
    // The count field has 16 bits: from 64 KB on the frame counts 16-bit units.
    unsigned unit = length < 65536 ? 1 : 2;
    unsigned count = unit == 1 ? static_cast<unsigned>(length) : static_cast<unsigned>(length) >> 1;
    user_block[6] = SUB_SCREEN;
    user_block[7] = static_cast<unsigned char>(unit);
    user_block[8] = 0;
    put16(9, count & 0xFFFF);
    return wrap_scsi(device, user_block, CDB_LEN, 1, outgoing(buffer), length);
}

int write_screen_full(DpfDevice* device, const unsigned char* buffer) {
    return write_screen(device, buffer, device->width * device->height * device->bytes_per_pixel);
}

int read_blk(DpfDevice* device, unsigned char* buffer, int address, int length) {
    user_block[6] = SUB_READ;
    put16(7, static_cast<unsigned>(address));
    user_block[9] = static_cast<unsigned char>(length);
    user_block[10] = 0;
    return wrap_scsi(device, user_block, CDB_LEN, 0, buffer, length);
}

int read_mem(DpfDevice* device, unsigned char* buffer, int address, int length) {
    constexpr int BLOCK = 64;
    while (length > BLOCK) {
        int result = read_blk(device, buffer, address, BLOCK);
        if (result < 0) return result;
        address += BLOCK;
        buffer += BLOCK;
        length -= BLOCK;
    }
    return length > 0 ? read_blk(device, buffer, address, length) : 0;
}

int dpf_copy(int address, const unsigned char* data, int length) {
    // Without a loaded applet there is no frame to send to.
    if (!applet_device) return DPF_ERR_IO;
    user_block[6] = SUB_COPY;
    put16(7, static_cast<unsigned>(address));
    put16(9, static_cast<unsigned>(length));
    return wrap_scsi(applet_device, user_block, CDB_LEN, 1, outgoing(data), length);
}

int exec_applet(DpfDevice* device, int address) {
    std::printf("Executing applet..\n");
    user_block[6] = SUB_EXEC;
    put16(7, static_cast<unsigned>(address));
    return wrap_scsi(device, user_block, CDB_LEN, 0, nullptr, 0);
}

int send_ff_cmd(DpfDevice* device, const unsigned char code[2]) {
    user_block[6] = SUB_FF;
    user_block[7] = code[0];
    user_block[8] = code[1];
    put16(9, 0x2000);
    return wrap_scsi(device, user_block, CDB_LEN, 0, nullptr, 0);
}

int load_applet(DpfDevice* device, const char* path) {
    // Applet records carry addresses from 0x800 on; each lands at its address less 0x800.
    applet_device = device;
    int size = 0xC000;
    return load_ihx(path, nullptr, 0, &size, 0x800);
}
