// The frame tool's commands. Every picture goes to the frame as one full-screen rectangle of
// 5-6-5 pixels, as the daemon sends its screens.
#include "dpftool/dpftool.h"

#include <fcntl.h>
#include <gd.h>
#include <unistd.h>
#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dpf/dpf.h"
#include "dpf/dpf_maint.h"
#include "toolpicture/tool_picture.h"

namespace {

// Prefixes this file's error messages and is handed to the tool_* picture helpers as their first
// argument.
constexpr const char* TOOL = "tablotron-dpf";
constexpr int FLASH_LIMIT = 1 << 24;  // flash addresses and lengths have 24 bits
constexpr int FLASH_CHUNK = 0x10000;

constexpr const char* USAGE =
    "usage: tablotron-dpf [-d NODE] COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  probe                              USB ids, resolution and flash chip of the frame\n"
    "  show FILE.png                      the picture, scaled to fit and centred on black\n"
    "  fill RRGGBB                        the whole screen in one colour\n"
    "  read-flash FILE [ADDRESS [LENGTH]] flash bytes into FILE (default: the whole chip)\n"
    "options:\n"
    "  -d NODE     a SCSI generic node (/dev/sgN) instead of the frame on the USB bus\n"
    "  -h, --help  this text\n";

struct FrameCloser {
    void operator()(DpfDevice* device) const { dpf_close_device(device); }
};
using Frame = std::unique_ptr<DpfDevice, FrameCloser>;

using Image = ToolImage;

// Drops the result of fclose, so it serves only the early exits; read_flash closes by hand where
// that result matters.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Returns the usage exit code, so a caller can report and leave in a single return statement.
int usage_error(const char* text) {
    std::fprintf(stderr, "%s: %s\n%s", TOOL, text, USAGE);
    return 2;
}

// The library has said why already; this names what could not be done.
Frame open_frame(const char* node) {
    // Starts as null and is wrapped right after the call, so whatever handle the library stored is
    // closed on each path out.
    DpfDevice* device = nullptr;
    const int result = dpf_open_device(node, &device);
    Frame frame(device);
    if (result < 0) {
        std::fprintf(stderr, "%s: no frame opened (%s)\n", TOOL, dpf_result_text(result));
        // What was looked for, so that the next try looks elsewhere.
        if (node) {
            std::fprintf(stderr, "  looked for a photo frame at the SCSI generic node %s\n", node);
        } else {
            // The table of known frames ends at an entry with an empty name, not at a count.
            for (const DpfKnownDevice* known = g_known_devices; known->name[0] != '\0'; ++known)
                std::fprintf(stderr, "  looked on every USB bus for %s, USB id %04x:%04x (see lsusb)\n", known->name,
                             known->vendor, known->product);
        }
        // Callers test only the handle, so a negative result has to come back as null even if the
        // library had set the device.
        frame.reset();
    }
    return frame;
}

// RGB 5-6-5, high byte first.
void put_pixel(unsigned char* out, int red, int green, int blue) {
    out[0] = static_cast<unsigned char>((red & 0xF8) | (green >> 5));
    out[1] = static_cast<unsigned char>(((green & 0x1C) << 3) | (blue >> 3));
}

// The buffer must hold screen_bytes() bytes, row after row from the top left, because the
// rectangle always covers the whole screen. The result is already the exit code.
int send_screen(DpfDevice* frame, const std::vector<unsigned char>& pixels) {
    const DpfRect rect{0, 0, static_cast<std::int16_t>(frame->width), static_cast<std::int16_t>(frame->height)};
    const int result = dpf_blit_rect(frame, pixels.data(), &rect);
    if (result < 0) {
        std::fprintf(stderr, "%s: the frame did not take the picture (%s)\n", TOOL, dpf_result_text(result));
        return 1;
    }
    return 0;
}

// Both sides are widened before multiplying, so the product is not formed in int. A 320x240 frame
// needs 153600 bytes.
std::size_t screen_bytes(const DpfDevice* frame) {
    return static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) * 2;
}

// A whole text as a number of at most 24 bits, decimal or 0x hexadecimal. A leading zero is
// not octal: "0100" is a hundred, as anyone reading the manual expects.
bool parse_flash_number(const char* text, long* value) {
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    // Checking the characters first turns away signs and leading blanks, which strtol would
    // accept, and a bare "0x", which leaves no digits.
    if (std::strspn(digits, hex ? "0123456789abcdefABCDEF" : "0123456789") != std::strlen(digits) || !*digits)
        return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(digits, &end, hex ? 16 : 10);
    // errno catches numbers too large for a long. The limit itself passes, since a length may span
    // all 24 bits; read_flash later refuses an address that high. The value may have been
    // overwritten even when the answer is false.
    return errno == 0 && *end == '\0' && *value <= FLASH_LIMIT;
}

int probe(const char* node) {
    Frame frame = open_frame(node);
    if (!frame) return 1;
    if (node) {
        std::printf("frame: %s (SCSI generic node)\n", node);
    } else {
        // The bus list of the open is still there; looking again only repeats its "Found" line.
        dpf_set_quiet(1);
        const struct usb_device* device = find_known_device();
        dpf_set_quiet(0);
        if (device)
            std::printf("frame: USB %04x:%04x, bus %s device %s\n", device->descriptor.idVendor,
                        device->descriptor.idProduct, device->bus ? device->bus->dirname : "?", device->filename);
    }
    std::printf("resolution: %dx%d\n", frame->width, frame->height);
    unsigned char id[3] = {};
    const int result = flash_probe(frame.get(), id);
    if (result < 0) {
        std::fprintf(stderr, "%s: the flash chip did not answer (%s)\n", TOOL, dpf_result_text(result));
        return 1;
    }
    // The line stays open so that the size can follow. A third byte of 0x16 is 22, which gives 1
    // << 22 = 4194304 bytes; outside 16..24 only the id is printed.
    std::printf("flash: id %02x %02x %02x", id[0], id[1], id[2]);
    // The capacity byte of serial flash chips is the size's power of two.
    if (id[2] >= 16 && id[2] <= 24) std::printf(", %d bytes", 1 << id[2]);
    std::printf("\n");
    return 0;
}

int fill(const char* node, const char* colour) {
    int rgb[3];
    // Checked before the frame is opened, so a mistyped colour is reported without touching the
    // device.
    if (!tool_parse_colour(colour, rgb)) return usage_error("the colour must be six hexadecimal digits, RRGGBB");
    Frame frame = open_frame(node);
    if (!frame) return 1;
    std::vector<unsigned char> pixels(screen_bytes(frame.get()));
    for (std::size_t i = 0; i < pixels.size(); i += 2) put_pixel(&pixels[i], rgb[0], rgb[1], rgb[2]);
    return send_screen(frame.get(), pixels);
}

int show(const char* node, const char* path) {
    // The file is read first, so an unreadable picture ends the command before the frame is
    // opened. Scaling has to wait until the frame has told its size.
    Image picture = tool_read_png(TOOL, path);
    if (!picture) return 1;
    Frame frame = open_frame(node);
    if (!frame) return 1;
    const int width = frame->width, height = frame->height;
    Image screen = tool_fit_picture(TOOL, picture.get(), width, height);
    if (!screen) return 1;

    std::vector<unsigned char> pixels(screen_bytes(frame.get()));
    unsigned char* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += 2) {
            // Yields a true-colour value for palette images too, so the channel macros work on
            // either kind. Alpha is not looked at.
            const int p = gdImageGetTrueColorPixel(screen.get(), x, y);
            put_pixel(out, gdTrueColorGetRed(p), gdTrueColorGetGreen(p), gdTrueColorGetBlue(p));
        }
    }
    return send_screen(frame.get(), pixels);
}

// The two texts are null when not given. A missing address means 0; a missing length stays at -1,
// which parsing cannot produce because signs are refused, and means "up to the end of the chip".
int read_flash(const char* node, const char* path, const char* address_text, const char* length_text) {
    long address = 0;
    long length = -1;
    if (address_text && !parse_flash_number(address_text, &address))
        return usage_error("the address must be a number below 16 MB");
    if (length_text && !parse_flash_number(length_text, &length))
        return usage_error("the length must be a number up to 16 MB");

    Frame frame = open_frame(node);
    if (!frame) return 1;
    if (length < 0) {
        unsigned char id[3] = {};
        const int result = flash_probe(frame.get(), id);
        if (result < 0 || id[2] < 16 || id[2] > 24) {
            std::fprintf(stderr, "%s: the flash chip's size is not known; give the length\n", TOOL);
            return 1;
        }
        // With a third id byte of 22 and an address of 0x100000 this is 4194304 - 1048576 =
        // 3145728 bytes. An address at or past the chip's end gives zero or less, which the next
        // check refuses.
        length = (1L << id[2]) - address;
    }
    // Neither number exceeds 1 << 24, so the sum cannot overflow a long. An explicit length of 0
    // is refused here as well.
    if (length <= 0 || address + length > FLASH_LIMIT) return usage_error("the bytes lie beyond the flash");

    std::vector<unsigned char> data(static_cast<std::size_t>(length));
    for (long done = 0; done < length; done += FLASH_CHUNK) {
        // The last piece may be shorter: a length of 0x18000 is read as 0x10000 and then 0x8000
        // bytes.
        const int chunk = static_cast<int>(std::min<long>(FLASH_CHUNK, length - done));
        const int result = flash_read(frame.get(), data.data() + done, static_cast<int>(address + done), chunk);
        if (result < 0) {
            std::fprintf(stderr, "%s: reading the flash at 0x%06lx failed (%s); nothing written\n", TOOL,
                         address + done, dpf_result_text(result));
            return 1;
        }
    }

    // The file is written only once every byte has arrived, and removed again if the write
    // fails, so that a dump that exists is a whole one.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
    if (!file) {
        std::fprintf(stderr, "%s: %s: %s\n", TOOL, path, std::strerror(errno));
        return 1;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
    // release() keeps FileCloser from closing the file a second time.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "%s: %s: %s\n", TOOL, path, std::strerror(errno));
        std::remove(path);
        return 1;
    }
    std::printf("%ld bytes of flash from 0x%06lx written to %s\n", length, address, path);
    return 0;
}

}  // namespace

int dpftool_main(int argc, char** argv) {
    const char* node = nullptr;
    int i = 1;
    // Options end at the first argument without a leading dash. Anything after the command is its
    // own argument, so a "-d" placed there is counted as one and not read as an option.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s", USAGE);
            return 0;
        }
        if (std::strcmp(argv[i], "-d") == 0) {
            if (i + 1 >= argc) return usage_error("option -d needs a node");
            // Takes the next argument whatever it looks like and steps over it; when -d is
            // repeated, the last node wins.
            node = argv[++i];
            continue;
        }
        return usage_error((std::string("unknown option ") + argv[i]).c_str());
    }
    if (i >= argc) return usage_error("no command");
    const std::string command = argv[i];
    const int count = argc - i - 1;  // the command's arguments
    char** args = argv + i + 1;
    if (command == "probe" && count == 0) return probe(node);
    if (command == "show" && count == 1) return show(node, args[0]);
    if (command == "fill" && count == 1) return fill(node, args[0]);
    if (command == "read-flash" && count >= 1 && count <= 3)
        return read_flash(node, args[0], count >= 2 ? args[1] : nullptr, count >= 3 ? args[2] : nullptr);
    // A known name gets this far only when its argument count matched none of the calls above.
    if (command == "probe" || command == "show" || command == "fill" || command == "read-flash")
        return usage_error(("wrong number of arguments for " + command).c_str());
    return usage_error(("unknown command " + command).c_str());
}
