// The smart-screen tool's commands. Every picture goes to the screen in portrait as one
// whole-screen bitmap, as the daemon sends its first screen.
#include "screentool/screentool.h"

#include <gd.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/serial_port.h"
#include "drivers/smartscreen_ports.h"
#include "drivers/smartscreen_proto.h"
#include "toolpicture/tool_picture.h"

namespace {

// Prefix of the error messages on stderr. USAGE spells the same name out in its own text, so a
// rename has to change both.
constexpr const char* TOOL = "tablotron-screen";
constexpr int HELLO_MS = 1000;
constexpr int WRITE_MS = 5000;  // a screen that takes nothing this long has failed

constexpr const char* USAGE =
    "usage: tablotron-screen [-p PORT] [-P A|B] COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  probe             port, USB identity, protocol family, size and sub-revision of the screen\n"
    "  show FILE.png     the picture, scaled to fit and centred on black (portrait)\n"
    "  fill RRGGBB       the whole screen in one colour\n"
    "  brightness N      brightness in percent, 0 to 100\n"
    "options:\n"
    "  -p PORT  the screen's serial port (default: the first ttyACM port of a known screen)\n"
    "  -P A|B   its protocol family (default: told by its USB serial number)\n"
    "  -h       this text\n";

using Image = ToolImage;

// Milliseconds on the monotonic clock, so setting the wall clock cannot make a stalled write time
// out early or late. The 1LL widens the product before multiplying. With tv_sec 12 and tv_nsec
// 345678901 the result is 12000 + 345 = 12345.
long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return 1LL * t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Returns the exit code 2 itself, so that callers can report and leave in one return statement.
int usage_error(const char* text) {
    std::fprintf(stderr, "%s: %s\n%s", TOOL, text, USAGE);
    return 2;
}

// An open screen: its port, family and size (portrait), closed with the object.
class Screen {
public:
    Screen() = default;
    // Runs on every way out of a command, also after an open that failed half-way, so no caller
    // closes the port by hand.
    ~Screen() {
        if (fd_ >= 0) serial_close(fd_);
    }
    // A copy would hold the same descriptor and close it a second time.
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    std::string path;
    ScreenFamily family = ScreenFamily::unknown;
    ScreenIdentity identity;
    // The size used when nothing better is known: open lets only the hello answer of family A
    // replace it, and family B keeps it.
    int width = 320;
    int height = 480;
    bool answered = false;  // to hello
    // Set for family B only; it stays -1 for family A, whose commands do not take it.
    int sub_revision = -1;

    // Must succeed before write or read is used, as they need the descriptor it sets. A screen
    // that stays silent after hello is no failure here, only one that does not take the bytes.
    bool open(const char* port, ScreenFamily protocol);
    bool write(const unsigned char* bytes, std::size_t size);
    template <std::size_t N>
    bool write(const std::array<unsigned char, N>& bytes) {
        return write(bytes.data(), bytes.size());
    }
    // The count returned says how much of the buffer is filled; what lies beyond it is
    // uninitialised in the callers here.
    std::size_t read(unsigned char* bytes, std::size_t size, int ms) {
        return serial_read_within(fd_, bytes, size, ms);
    }

private:
    int fd_ = -1;
};

// Settles the port and family first, then opens the line, says hello in the family's own format
// and turns the screen to portrait. Failures are reported on stderr, here or in write, so callers
// only return 1.
bool Screen::open(const char* port, ScreenFamily protocol) {
    if (!port || std::strcmp(port, "auto") == 0) {
        const ScreenPort found = screen_find_port(protocol);
        if (found.path.empty()) {
            std::fprintf(stderr,
                         "%s: no screen found: no %s/ttyACM* port belongs to a USB device %04x:%04x with a known "
                         "serial number (give the port with -p)\n",
                         TOOL, screen_roots().dev.c_str(), SCREEN_VENDOR, SCREEN_PRODUCT);
            return false;
        }
        path = found.path;
        family = found.family;
    } else {
        path = port;
        family = protocol;
    }
    // Looked up for a port given by name too: its USB identity may settle the family below, and
    // probe prints it.
    identity = screen_port_identity(path);
    // A family given with -P or found with the port wins; the USB identity only fills the gap.
    if (family == ScreenFamily::unknown) family = identity.family;
    // The two families have different commands, so without a family there is nothing that could be
    // sent, and the port is not even opened.
    if (family == ScreenFamily::unknown) {
        std::fprintf(stderr, "%s: cannot tell the screen family of %s; give it with -P A or -P B\n", TOOL, path.c_str());
        return false;
    }
    SerialLine line;
    line.rts_cts = true;
    SerialFailure failed;
    fd_ = serial_open(path.c_str(), line, &failed);
    if (fd_ < 0) {
        // Kept in a variable because fprintf may change errno before the message text is made from
        // it.
        const int error = errno;
        if (error == EACCES || error == EPERM)
            std::fprintf(stderr,
                         "%s: the screen at %s is present, but this user may not open it (%s): install the udev "
                         "rule packaging/udev/60-tablotron-smartscreen.rules as the README describes, or run as "
                         "root\n",
                         TOOL, path.c_str(), std::strerror(error));
        else
            std::fprintf(stderr, "%s: cannot open %s: %s\n", TOOL, path.c_str(), std::strerror(error));
        return false;
    }
    if (family == ScreenFamily::a) {
        if (!write(screen_a::hello())) return false;
        unsigned char answer[screen_a::COMMAND];
        // The read is an argument of the call, so it has finished before model_size looks at the
        // buffer. Width and height are handed over by address and go into the orientation command
        // below, which is why hello comes first.
        answered = screen_a::model_size(answer, read(answer, sizeof answer, HELLO_MS), &width, &height);
    } else {
        if (!write(screen_b::hello())) return false;
        unsigned char answer[screen_b::COMMAND];
        answered = screen_b::parse_hello(answer, read(answer, sizeof answer, HELLO_MS), &sub_revision);
        // A silent screen is treated as sub-revision 0x01, so that brightness has a value to build
        // its command from. The flag answered stays false, and by it probe tells this assumption
        // from a real answer.
        if (!answered) sub_revision = 0x01;
    }
    const bool portrait = family == ScreenFamily::a
                              ? write(screen_a::orientation(ScreenOrientation::portrait, width, height))
                              : write(screen_b::orientation(false));
    return portrait;
}

// Sends all bytes or returns false with the reason reported. A short write moves the pointer on
// and the loop sends the rest. The time limit counts from the last progress, not from the start: a
// whole picture of 307200 bytes may take far longer than WRITE_MS as long as some bytes keep going
// out.
bool Screen::write(const unsigned char* bytes, std::size_t size) {
    long long last = now_ms();
    while (size > 0) {
        const ssize_t n = serial_write(fd_, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            last = now_ms();
            continue;
        }
        // A full output buffer or a signal is no error: these cases, and a write of 0 bytes, go on
        // to the time check and the wait.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            std::fprintf(stderr, "%s: %s: %s\n", TOOL, path.c_str(), std::strerror(errno));
            return false;
        }
        if (now_ms() - last >= WRITE_MS) {
            std::fprintf(stderr, "%s: the screen at %s takes no bytes\n", TOOL, path.c_str());
            return false;
        }
        // Waits in short steps, so the check above runs about every 100 ms and a dead screen is
        // reported soon after WRITE_MS. The result is not needed, since the next write shows
        // whether there is room.
        serial_wait(fd_, POLLOUT, 100);
    }
    return true;
}

// The whole screen from rgb, one colour per pixel row after row.
int send_screen(Screen& screen, const std::vector<Rgba>& pixels) {
    // The command and its pixels go out of one buffer, with the pixels right behind the family's
    // header. Each pixel takes two bytes, so 320x480 needs 307200 bytes plus the header. The
    // caller must pass exactly width times height pixels, because the header announces the full
    // area.
    const std::size_t head = screen.family == ScreenFamily::a ? screen_a::COMMAND : screen_b::COMMAND;
    std::vector<unsigned char> bytes(head + pixels.size() * 2);
    if (screen.family == ScreenFamily::a) {
        // The corners are inclusive, hence the minus one: 0 to 319 and 0 to 479 on a 320x480
        // screen.
        screen_a::command(0, 0, screen.width - 1, screen.height - 1, screen_a::BITMAP, bytes.data());
        screen_a::encode(pixels.data(), static_cast<int>(pixels.size()), bytes.data() + head);
    } else {
        screen_b::bitmap(0, 0, screen.width - 1, screen.height - 1, bytes.data());
        screen_b::encode(pixels.data(), static_cast<int>(pixels.size()), bytes.data() + head);
    }
    return screen.write(bytes.data(), bytes.size()) ? 0 : 1;
}

// Prints what open has found out and sends nothing further. The results go to stdout and errors to
// stderr, so the output can be piped.
int probe(const char* port, ScreenFamily protocol) {
    Screen screen;
    if (!screen.open(port, protocol)) return 1;
    std::printf("port: %s\n", screen.path.c_str());
    if (screen.identity.usb)
        std::printf("usb: %04x:%04x serial '%s' product '%s'\n", screen.identity.vendor, screen.identity.product,
                    screen.identity.serial.c_str(), screen.identity.product_name.c_str());
    std::printf("family: %s\n", screen_family_name(screen.family));
    if (screen.family == ScreenFamily::a) {
        std::printf("size: %dx%d%s\n", screen.width, screen.height,
                    screen.answered ? "" : " (no answer to hello: the original 3.5\")");
    } else {
        std::printf("size: %dx%d\n", screen.width, screen.height);
        // Judged by answered and not by the value, because open stores 0x01 also when no answer
        // came.
        if (screen.answered)
            std::printf("sub-revision: 0x%02x (brightness %s%s)\n", screen.sub_revision,
                        screen_b::fine_brightness(screen.sub_revision) ? "0-255" : "on/off",
                        screen_b::has_led(screen.sub_revision) ? ", LED" : "");
        else
            std::printf("sub-revision: unknown (no answer to hello)\n");
    }
    return 0;
}

int fill(const char* port, ScreenFamily protocol, const char* colour) {
    int rgb[3];
    // Checked before the port is opened, so a mistyped colour ends with exit code 2 and leaves the
    // screen untouched.
    if (!tool_parse_colour(colour, rgb)) return usage_error("the colour must be six hexadecimal digits, RRGGBB");
    Screen screen;
    if (!screen.open(port, protocol)) return 1;
    const Rgba pixel{static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                     static_cast<std::uint8_t>(rgb[2]), 255};
    // The size is read after open, which may have changed it from the default.
    return send_screen(screen, std::vector<Rgba>(static_cast<std::size_t>(screen.width * screen.height), pixel));
}

int show(const char* port, ScreenFamily protocol, const char* path) {
    // Read before the screen is opened: a missing or broken file ends the command without a byte
    // sent.
    Image picture = tool_read_png(TOOL, path);
    if (!picture) return 1;
    Screen screen;
    if (!screen.open(port, protocol)) return 1;
    const int width = screen.width, height = screen.height;
    // Has to follow open, since the picture is fitted to the size the screen reported.
    Image canvas = tool_fit_picture(TOOL, picture.get(), width, height);
    if (!canvas) return 1;
    std::vector<Rgba> pixels;
    pixels.reserve(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows outside, columns inside: this gives the order send_screen expects. The canvas
            // already has transparency blended into black, so its alpha is dropped and each pixel
            // is sent as opaque.
            const int p = gdImageGetTrueColorPixel(canvas.get(), x, y);
            pixels.push_back(Rgba{static_cast<std::uint8_t>(gdTrueColorGetRed(p)),
                                  static_cast<std::uint8_t>(gdTrueColorGetGreen(p)),
                                  static_cast<std::uint8_t>(gdTrueColorGetBlue(p)), 255});
        }
    return send_screen(screen, pixels);
}

int brightness(const char* port, ScreenFamily protocol, const char* text) {
    char* end = nullptr;
    const long percent = std::strtol(text, &end, 10);
    // The first test catches text without digits, the second anything left over, as in "50%". A
    // number too large for long comes back from strtol as its limit and fails the range check.
    if (end == text || *end != '\0' || percent < 0 || percent > 100)
        return usage_error("the brightness must be a percentage, 0 to 100");
    Screen screen;
    if (!screen.open(port, protocol)) return 1;
    const int p = static_cast<int>(percent);
    // Family A takes two commands, the level and then on or off, so 0 percent also switches the
    // screen off; the second is not sent when the first fails. Family B gets one command that
    // depends on the sub-revision.
    const bool done = screen.family == ScreenFamily::a
                          ? screen.write(screen_a::brightness(p)) && screen.write(screen_a::screen_on(p > 0))
                          : screen.write(screen_b::brightness(p, screen.sub_revision));
    return done ? 0 : 1;
}

}  // namespace

// Options come first, then one command with exactly its own number of arguments. Each command
// returns the exit code.
int screentool_main(int argc, char** argv) {
    const char* port = nullptr;
    ScreenFamily protocol = ScreenFamily::unknown;
    int i = 1;
    // Stops at the first word without a dash, so what follows the command is not read as an
    // option: in "brightness -5" the -5 reaches the range check.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "-h") {
            std::printf("%s", USAGE);
            return 0;
        }
        if (option == "-p" || option == "-P") {
            if (i + 1 >= argc) return usage_error(("option " + option + " needs a value").c_str());
            // Takes the value's place in argv as well, so that the loop's own step lands on the
            // next option.
            const std::string value = argv[++i];
            if (option == "-p") {
                // Points into argv, which outlives the loop; the string value ends with this
                // round.
                port = argv[i];
            } else if (value == "A" || value == "a") {
                protocol = ScreenFamily::a;
            } else if (value == "B" || value == "b") {
                protocol = ScreenFamily::b;
            } else if (value != "auto") {
                return usage_error("the protocol must be A, B or auto");
            }
            continue;
        }
        return usage_error(("unknown option " + option).c_str());
    }
    if (i >= argc) return usage_error("no command");
    const std::string command = argv[i];
    // For "-p PORT fill FF0000" argc is 5 and i is 3, which leaves one argument.
    const int count = argc - i - 1;
    char** args = argv + i + 1;
    if (command == "probe" && count == 0) return probe(port, protocol);
    if (command == "show" && count == 1) return show(port, protocol, args[0]);
    if (command == "fill" && count == 1) return fill(port, protocol, args[0]);
    if (command == "brightness" && count == 1) return brightness(port, protocol, args[0]);
    // Reached by a known command only when its count did not match, so the message can name the
    // real mistake.
    if (command == "probe" || command == "show" || command == "fill" || command == "brightness")
        return usage_error(("wrong number of arguments for " + command).c_str());
    return usage_error(("unknown command " + command).c_str());
}
