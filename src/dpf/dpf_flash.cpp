// Serial-flash commands, passed on by the firmware to the frame's SPI flash chip, and the
// patching of one flash sector from a hex file.
#include <cstdio>
#include <cstring>

#include "dpf/dpf.h"
#include "dpf/dpf_maint.h"
#include "dpf/dpf_report.h"

namespace {

constexpr int CDB_LEN = 16;
constexpr int PAGE = 4096;
constexpr int SECTOR = 0x10000;

constexpr int OP_WRITE_STATUS = 0x01;
constexpr int OP_PAGE_PROGRAM = 0x02;
constexpr int OP_READ = 0x03;
constexpr int OP_WRITE_ENABLE = 0x06;
constexpr int OP_READ_ID = 0x9F;
constexpr int OP_RELEASE_POWER_DOWN = 0xAB;
constexpr int OP_SECTOR_ERASE = 0xD8;

unsigned char flash_id_answer[64];
// The sector, and room behind it for a hex file that reaches past its end.
unsigned char patch_buffer[2 * SECTOR];

// 0xCB: no data or data to the frame; 0xCD: data from the frame. Byte 6 counts the bytes of
// the chip's command from byte 10 on; lengths and addresses are 24-bit big-endian.
struct FlashBlock {
    unsigned char bytes[CDB_LEN] = {};
    FlashBlock(unsigned char kind, int command_len, int length, int opcode, int argument) {
        bytes[0] = kind;
        bytes[6] = static_cast<unsigned char>(command_len);
        bytes[7] = static_cast<unsigned char>(length >> 16);
        bytes[8] = static_cast<unsigned char>(length >> 8);
        bytes[9] = static_cast<unsigned char>(length);
        bytes[10] = static_cast<unsigned char>(opcode);
        bytes[11] = static_cast<unsigned char>(argument >> 16);
        bytes[12] = static_cast<unsigned char>(argument >> 8);
        bytes[13] = static_cast<unsigned char>(argument);
    }
};

}  // namespace

int flash_cmd(DpfDevice* device, int opcode, int count, int argument) {
    FlashBlock block(0xCB, count, 0, opcode, argument);
    return wrap_scsi(device, block.bytes, CDB_LEN, 0, nullptr, 0);
}

int flash_read(DpfDevice* device, unsigned char* buffer, int address, int length) {
    FlashBlock block(0xCD, 4, length, OP_READ, address);
    return wrap_scsi(device, block.bytes, CDB_LEN, 0, buffer, length);
}

int flash_write_page(DpfDevice* device, const unsigned char* buffer, int address, int length) {
    FlashBlock block(0xCB, 4, length, OP_PAGE_PROGRAM, address);
    // Data to the frame: the transport only reads the buffer.
    return wrap_scsi(device, block.bytes, CDB_LEN, 1, const_cast<unsigned char*>(buffer), length);
}

int flash_write(DpfDevice* device, const unsigned char* buffer, int address, int count) {
    int result = 0;
    for (int offset = 0; offset < count; offset += PAGE) {
        // The chip drops its write-enable latch after every program command.
        flash_cmd(device, OP_WRITE_ENABLE, 1, 0);
        result = flash_write_page(device, buffer + offset, address + offset, PAGE);
        if (result < 0) return result;
    }
    return result;
}

int flash_erase(DpfDevice* device, int address) {
    // Wake the chip, clear its protection bits (status 0), then erase; each write command
    // needs its own write enable.
    flash_cmd(device, OP_RELEASE_POWER_DOWN, 1, 0);
    flash_cmd(device, OP_WRITE_ENABLE, 1, 0);
    flash_cmd(device, OP_WRITE_STATUS, 2, 0);
    flash_cmd(device, OP_WRITE_ENABLE, 1, 0);
    return flash_cmd(device, OP_SECTOR_ERASE, 4, address);
}

int flash_probe(DpfDevice* device, unsigned char id[3]) {
    FlashBlock block(0xCD, 1, sizeof flash_id_answer, OP_READ_ID, 0);
    int result = wrap_scsi(device, block.bytes, CDB_LEN, 0, flash_id_answer, sizeof flash_id_answer);
    std::memcpy(id, flash_id_answer, 3);
    return result;
}

int flash_patch_ihx(DpfDevice* device, int base, int address, const char* path) {
    int sector = address & ~0xFFFF;
    int offset = address & 0xFFFF;
    int result = flash_read(device, patch_buffer, sector, SECTOR);
    if (result < 0) {
        dpf_report("Reading flash: %s\n", dpf_result_text(result));
        return result;
    }
    int size = sizeof patch_buffer;
    result = load_ihx(path, patch_buffer + offset, static_cast<int>(sizeof patch_buffer) - offset, &size, base);
    if (result < 0) {
        std::fprintf(stderr, "Failed to load HEX file\n");
        return result;
    }
    std::printf("Read %d bytes\n", size);
    flash_cmd(device, OP_WRITE_ENABLE, 1, 0);
    flash_cmd(device, OP_WRITE_STATUS, 2, 0);
    result = flash_erase(device, sector);
    if (result < 0) return result;
    // The whole sector goes back; what the file put behind it stays in the buffer.
    return flash_write(device, patch_buffer, sector, SECTOR);
}
