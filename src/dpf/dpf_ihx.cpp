// Intel HEX loader for applets and flash patches: data (type 0) and end (type 1) records with
// 16-bit addresses; other record types are reported and skipped.
#include <cstdio>
#include <cstring>
#include <memory>

#include "dpf/dpf.h"
#include "dpf/dpf_maint.h"

namespace {

char ihx_line[512];
unsigned char ihx_record[256];  // a record's count field has 8 bits

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hex digits at text; -1 unless both are digits.
int hex_byte(const char* text) {
    int high = hex_digit(text[0]);
    if (high < 0) return -1;
    int low = hex_digit(text[1]);
    if (low < 0) return -1;
    return high << 4 | low;
}

// One record line; 1 for the end record, 0 to go on, or a negative code.
int load_record(const char* line, unsigned char* target, int target_size, int budget, int* total,
                int base) {
    std::size_t length = std::strcspn(line, "\r\n");
    if (line[0] != ':' || length < 9) {
        std::fprintf(stderr, "invalid line in ihx\n");
        return DPF_ERR_HEX_FILE;
    }
    int count = hex_byte(line + 1);
    int address_high = hex_byte(line + 3);
    int address_low = hex_byte(line + 5);
    int type = hex_byte(line + 7);
    if (count < 0 || address_high < 0 || address_low < 0 || type < 0) return DPF_ERR_HEX_FILE;
    int address = address_high << 8 | address_low;

    if (type == 1) return 1;
    if (type != 0) {
        std::fprintf(stderr, "ihx: unknown type %u\n", static_cast<unsigned>(type));
        return 0;
    }

    *total += count;
    if (*total > budget) {
        std::fprintf(stderr, "Buffer length exceeded. IHX file too big.\n");
        return DPF_ERR_HEX_FILE;
    }
    unsigned sum = static_cast<unsigned>(count + address_high + address_low + type);
    for (int i = 0; i < count; ++i) {
        // A line shorter than its count ends in a terminator or line end: not a digit.
        int byte = hex_byte(line + 9 + 2 * i);
        if (byte < 0) {
            std::fprintf(stderr, "hex file: could not parse data!\n");
            return DPF_ERR_HEX_FILE;
        }
        ihx_record[i] = static_cast<unsigned char>(byte);
        sum += static_cast<unsigned>(byte);
    }
    int checksum = hex_byte(line + 9 + 2 * count);
    if (checksum < 0) return DPF_ERR_HEX_FILE;
    if (((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0) {
        std::fprintf(stderr, "ihx: checksum failure! is: %02x should be:%02x\n",
                     static_cast<unsigned>(checksum), (0x100 - (sum & 0xFF)) & 0xFF);
        return DPF_ERR_CHECKSUM;
    }
    if (address < base) {
        std::fprintf(stderr, "Bad relocation value\n");
        return DPF_ERR_HEX_FILE;
    }
    int offset = address - base;
    if (!target) {
        // Applet loads go straight to the frame; a lost record shows when the applet runs.
        dpf_copy(offset, ihx_record, count);
        return 0;
    }
    // The caller's buffer is the hard limit, whatever the budget allows.
    if (offset + count > target_size) {
        std::fprintf(stderr, "Buffer length exceeded. IHX file too big.\n");
        return DPF_ERR_HEX_FILE;
    }
    std::printf("Patching at offset %08x, chunk size %d\n", static_cast<unsigned>(offset), count);
    std::memcpy(target + offset, ihx_record, static_cast<std::size_t>(count));
    return 0;
}

}  // namespace

int load_ihx(const char* path, unsigned char* target, int target_size, int* size, int base) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
    if (!file) return DPF_ERR_FILE_OPEN;

    int total = 0;
    int records = 0;
    int result = 0;
    while (result == 0) {
        // A read that meets the end of the file ends the load, so a last line without a line
        // end is not processed: a well-formed file ends with its end record anyway.
        if (!std::fgets(ihx_line, sizeof ihx_line, file.get()) || std::feof(file.get()) ||
            std::ferror(file.get()))
            break;
        result = load_record(ihx_line, target, target_size, *size, &total, base);
        ++records;
    }
    *size = total;
    if (result < 0) return result;
    // A file without a single record line is not a hex file.
    return records > 0 ? 1 : DPF_ERR_HEX_FILE;
}
