// The two wire protocols of the USB serial "smart screens": command shapes, pixel encodings and
// the answers to hello. Family A speaks six-byte commands with packed 10-bit coordinates and
// takes pixels low byte first; family B speaks ten-byte commands framed by the command byte and
// takes pixels high byte first. No descriptors here: the driver and the tool do the talking.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/fmt.h"

enum class ScreenFamily { unknown, a, b };

// The screen's orientation as the viewer sees it; the numbers are family A's.
enum class ScreenOrientation { portrait = 0, reverse_portrait = 1, landscape = 2, reverse_landscape = 3 };

// The USB identity of every known screen, and the family its serial number string tells.
constexpr unsigned SCREEN_VENDOR = 0x1a86;
constexpr unsigned SCREEN_PRODUCT = 0x5722;
ScreenFamily screen_family_of_serial(const std::string& serial);
const char* screen_family_name(ScreenFamily family);  // "A", "B", "unknown"

// 'portrait', 'landscape', 'reverse-portrait', 'reverse-landscape'; false for anything else.
bool screen_parse_orientation(const std::string& text, ScreenOrientation* orientation);
const char* screen_orientation_name(ScreenOrientation orientation);
inline bool screen_is_landscape(ScreenOrientation o) {
    return o == ScreenOrientation::landscape || o == ScreenOrientation::reverse_landscape;
}
inline bool screen_is_reversed(ScreenOrientation o) {
    return o == ScreenOrientation::reverse_portrait || o == ScreenOrientation::reverse_landscape;
}

namespace screen_a {

constexpr std::size_t COMMAND = 6;
constexpr std::size_t ORIENTATION_COMMAND = 16;
enum Code : unsigned char {
    RESET = 101,
    CLEAR = 102,
    SCREEN_OFF = 108,
    SCREEN_ON = 109,
    BRIGHTNESS = 110,
    ORIENTATION = 121,
    BITMAP = 197,
    HELLO = 69,
};

// The six bytes of a command for the box (x, y)..(ex, ey), inclusive, 10-bit coordinates.
void command(int x, int y, int ex, int ey, unsigned char code, unsigned char* out);
// The box of a six-byte command.
void decode_box(const unsigned char* in, int* x, int* y, int* ex, int* ey);
std::array<unsigned char, COMMAND> hello();
// The sixteen bytes that turn the screen; width and height as the screen is in orientation.
std::array<unsigned char, ORIENTATION_COMMAND> orientation(ScreenOrientation orientation, int width, int height);
// Brightness in percent (0..100) as the command's level: 0 brightest ... 255 darkest.
std::array<unsigned char, COMMAND> brightness(int percent);
std::array<unsigned char, COMMAND> screen_on(bool on);
// The portrait size that six bytes of answer to hello name; false for no known model (the
// original 3.5" answers nothing: 320 x 480).
bool model_size(const unsigned char* answer, std::size_t size, int* width, int* height);
// RGB 5-6-5, low byte first.
void encode(const Rgba* in, int count, unsigned char* out);

// The parts of a box that differ from what the screen shows, as bitmap commands one after
// another into *out: each row's runs of changed pixels (short unchanged gaps inside, which cost
// less than another command), rows with the same runs joined. The box is (x, y) with width x
// height wire pixels, row after row; shown is the screen's picture, shown_width pixels a row.
// False (and *out cleared) when one bitmap of the whole box is no longer.
bool changed_parts(int x, int y, int width, int height, const unsigned char* pixels, const unsigned char* shown,
                   int shown_width, std::vector<unsigned char>* out);

}  // namespace screen_a

namespace screen_b {

constexpr std::size_t COMMAND = 10;
constexpr int WIDTH = 320;  // every known screen of the family, in portrait
constexpr int HEIGHT = 480;
enum Code : unsigned char {
    HELLO = 0xCA,
    ORIENTATION = 0xCB,
    BITMAP = 0xCC,
    LED = 0xCD,
    BRIGHTNESS = 0xCE,
};

// code, eight payload bytes (the rest zeros), code.
std::array<unsigned char, COMMAND> command(unsigned char code, const unsigned char* payload, std::size_t size);
std::array<unsigned char, COMMAND> hello();
// The sub-revision byte of a hello answer; false for anything that is not one.
bool parse_hello(const unsigned char* answer, std::size_t size, int* sub_revision);
// Portrait or landscape only: the reverse ones are turned by the host.
std::array<unsigned char, COMMAND> orientation(bool landscape);
// Brightness in percent as the screen's level: 0..255 (255 brightest) where it is fine-grained,
// else 0 on, 1 off.
std::array<unsigned char, COMMAND> brightness(int percent, int sub_revision);
std::array<unsigned char, COMMAND> led(int red, int green, int blue);
// The bitmap command for the inclusive box.
void bitmap(int x0, int y0, int x1, int y1, unsigned char* out);
inline bool fine_brightness(int sub_revision) { return (sub_revision & 0xF0) == 0x10; }
inline bool has_led(int sub_revision) { return (sub_revision & 0x0F) == 0x02; }
// RGB 5-6-5, high byte first.
void encode(const Rgba* in, int count, unsigned char* out);

}  // namespace screen_b
