// Command shapes and pixel encodings of the smart screens: see smartscreen_proto.h.
#include "drivers/smartscreen_proto.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps the low eight bits, so a 16-bit value goes out as byte(v >> 8), byte(v): 480 gives 1 and
// 224.
unsigned char byte(int value) { return static_cast<unsigned char>(value & 0xFF); }

// Percentages out of range are pulled in rather than refused, which keeps the later * 255 / 100
// within one byte.
int clamp_percent(int percent) { return std::clamp(percent, 0, 100); }

constexpr struct {
    const char* text;
    ScreenOrientation orientation;
} ORIENTATIONS[] = {
    {"portrait", ScreenOrientation::portrait},
    {"reverse-portrait", ScreenOrientation::reverse_portrait},
    {"landscape", ScreenOrientation::landscape},
    {"reverse-landscape", ScreenOrientation::reverse_landscape},
};

}  // namespace

// The whole string must match, case included; a serial with one extra character is unknown.
ScreenFamily screen_family_of_serial(const std::string& serial) {
    if (serial == "USB35INCHIPSV2") return ScreenFamily::a;
    if (serial == "2017-2-25") return ScreenFamily::b;
    return ScreenFamily::unknown;
}

const char* screen_family_name(ScreenFamily family) {
    switch (family) {
    case ScreenFamily::a: return "A";
    case ScreenFamily::b: return "B";
    default: return "unknown";
    }
}

// *orientation is written only on a match, so a value put there beforehand survives a false
// return.
bool screen_parse_orientation(const std::string& text, ScreenOrientation* orientation) {
    for (const auto& entry : ORIENTATIONS) {
        if (text != entry.text) continue;
        *orientation = entry.orientation;
        return true;
    }
    return false;
}

const char* screen_orientation_name(ScreenOrientation orientation) {
    for (const auto& entry : ORIENTATIONS)
        if (entry.orientation == orientation) return entry.text;
    return "?";
}

namespace screen_a {

// Packs four 10-bit coordinates, high bits first, into five bytes and puts the code in the sixth.
// 5, 20, 100, 300 become 1, 65, 65, 145, 44. Coordinates must lie in 0 to 1023: a larger y, ex or
// ey would spill into its neighbour's bits.
void command(int x, int y, int ex, int ey, unsigned char code, unsigned char* out) {
    out[0] = byte(x >> 2);
    out[1] = byte(((x & 3) << 6) | (y >> 4));
    out[2] = byte(((y & 15) << 4) | (ex >> 6));
    out[3] = byte(((ex & 63) << 2) | (ey >> 8));
    out[4] = byte(ey);
    out[5] = code;
}

// The inverse of command for the coordinates; the code in in[5] is not read. 1, 65, 65, 145, 44
// give back 5, 20, 100, 300.
void decode_box(const unsigned char* in, int* x, int* y, int* ex, int* ey) {
    *x = in[0] << 2 | in[1] >> 6;
    *y = (in[1] & 63) << 4 | in[2] >> 4;
    *ex = (in[2] & 15) << 6 | in[3] >> 2;
    *ey = (in[3] & 3) << 8 | in[4];
}

std::array<unsigned char, COMMAND> hello() {
    std::array<unsigned char, COMMAND> out;
    out.fill(HELLO);
    return out;
}

std::array<unsigned char, ORIENTATION_COMMAND> orientation(ScreenOrientation orientation, int width, int height) {
    std::array<unsigned char, ORIENTATION_COMMAND> out{};
    command(0, 0, 0, 0, ORIENTATION, out.data());
    // The enum's numeric value goes on the wire, so renumbering ScreenOrientation changes what the
    // device is told.
    out[6] = byte(static_cast<int>(orientation) + 100);
    out[7] = byte(width >> 8);
    out[8] = byte(width);
    out[9] = byte(height >> 8);
    out[10] = byte(height);
    return out;
}

std::array<unsigned char, COMMAND> brightness(int percent) {
    std::array<unsigned char, COMMAND> out;
    // The level travels in the x field on an inverted scale: 100 percent sends 0, 50 sends 128 and
    // 0 sends 255.
    command(255 - clamp_percent(percent) * 255 / 100, 0, 0, 0, BRIGHTNESS, out.data());
    return out;
}

std::array<unsigned char, COMMAND> screen_on(bool on) {
    std::array<unsigned char, COMMAND> out;
    command(0, 0, 0, 0, on ? SCREEN_ON : SCREEN_OFF, out.data());
    return out;
}

// The answer must be exactly COMMAND equal bytes, the model number repeated. On false, width and
// height stay untouched.
bool model_size(const unsigned char* answer, std::size_t size, int* width, int* height) {
    if (size != COMMAND) return false;
    if (!std::all_of(answer, answer + size, [&](unsigned char b) { return b == answer[0]; })) return false;
    switch (answer[0]) {
    case 1: *width = 320, *height = 480; return true;
    case 2: *width = 480, *height = 800; return true;
    case 3: *width = 600, *height = 1024; return true;
    default: return false;
    }
}

// Five bits of red, six of green and five of blue, low byte first: R 255, G 100, B 50 gives 38,
// 251.
void encode(const Rgba* in, int count, unsigned char* out) {
    for (int c = 0; c < count; ++c) {
        const Rgba p = in[c];
        *out++ = static_cast<unsigned char>(((p.G & 0x1C) << 3) | (p.B >> 3));
        *out++ = static_cast<unsigned char>((p.R & 0xF8) | (p.G >> 5));
    }
}

// Cuts a box into BITMAP commands for its changed rectangles. Each row is split into runs of
// changed columns; a run with the same columns as a part open from the row above makes that part
// taller, other runs open new parts. pixels is packed at width, while shown holds rows of
// shown_width pixels and is read at (x, y). True with an empty out means nothing changed; false
// means one command for the whole box is no longer than the parts.
bool changed_parts(int x, int y, int width, int height, const unsigned char* pixels, const unsigned char* shown,
                   int shown_width, std::vector<unsigned char>* out) {
    // An unchanged gap up to this long stays inside a run: its bytes cost less than a command.
    // (At a tie the exact pixels win: the same bytes go, none of them unchanged.)
    constexpr int GAP = static_cast<int>((COMMAND - 1) / 2);
    const std::size_t whole = COMMAND + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
    struct Part {
        int col0, col1, row0;  // columns inclusive, from row0 on
        bool extended;
    };
    // Rectangles that reached the previous row; their bytes enter out only when they close.
    std::vector<Part> open;
    std::vector<std::pair<int, int>> runs;
    out->clear();
    auto emit = [&](const Part& part, int row_end) {
        const std::size_t at = out->size();
        const std::size_t row_bytes = static_cast<std::size_t>(part.col1 - part.col0 + 1) * 2;
        // The resize may move the buffer, so the part's place is kept as an offset and pointers
        // are taken afterwards.
        out->resize(at + COMMAND + row_bytes * static_cast<std::size_t>(row_end - part.row0));
        command(x + part.col0, y + part.row0, x + part.col1, y + row_end - 1, BITMAP, out->data() + at);
        unsigned char* to = out->data() + at + COMMAND;
        for (int r = part.row0; r < row_end; ++r, to += row_bytes)
            std::memcpy(to, pixels + (static_cast<std::size_t>(r) * width + part.col0) * 2, row_bytes);
    };
    // The extra pass at r == height has no runs, so it closes every part still open. The size test
    // gives up once the parts cannot win.
    for (int r = 0; r <= height && out->size() < whole; ++r) {
        runs.clear();
        if (r < height) {
            const unsigned char* now = pixels + static_cast<std::size_t>(r) * width * 2;
            const unsigned char* was = shown + (static_cast<std::size_t>(y + r) * shown_width + x) * 2;
            int start = -1, last = -1;
            // Most rows of a box cut to its changes still hold none (a text's rows between its
            // strokes): one comparison of the row tells.
            const int columns = std::memcmp(now, was, static_cast<std::size_t>(width) * 2) == 0 ? 0 : width;
            for (int c = 0; c < columns; ++c) {
                if (now[2 * c] == was[2 * c] && now[2 * c + 1] == was[2 * c + 1]) continue;
                // Counts the unchanged pixels in between: were GAP 2, changed columns 3 and 6
                // would share a run, 3 and 7 would not.
                if (start >= 0 && c - last - 1 > GAP) {
                    runs.emplace_back(start, last);
                    start = -1;
                }
                if (start < 0) start = c;
                last = c;
            }
            if (start >= 0) runs.emplace_back(start, last);
        }
        for (Part& part : open) part.extended = false;
        for (auto run = runs.begin(); run != runs.end();) {
            auto same = std::find_if(open.begin(), open.end(), [&](const Part& p) {
                // Both edges must agree because a part is a rectangle; a run one column wider
                // closes it and starts another.
                return !p.extended && p.col0 == run->first && p.col1 == run->second;
            });
            if (same == open.end()) {
                ++run;
                continue;
            }
            same->extended = true;
            run = runs.erase(run);
        }
        for (auto part = open.begin(); part != open.end();) {
            if (part->extended) {
                ++part;
                continue;
            }
            // The part was not continued in row r, so r is its exclusive end.
            emit(*part, r);
            part = open.erase(part);
        }
        for (const auto& [col0, col1] : runs) open.push_back({col0, col1, r, true});
    }
    // A tie counts as no gain. The loop may also have stopped early, leaving out incomplete, so it
    // must not be used.
    if (out->size() >= whole) {
        out->clear();
        return false;
    }
    return true;
}

}  // namespace screen_a

namespace screen_b {

// The code stands at both ends with the payload between, padded with zeros. A payload over COMMAND
// - 2 bytes is cut, so it never overwrites the closing code.
std::array<unsigned char, COMMAND> command(unsigned char code, const unsigned char* payload, std::size_t size) {
    std::array<unsigned char, COMMAND> out{};
    out[0] = code;
    std::memcpy(out.data() + 1, payload, std::min<std::size_t>(size, COMMAND - 2));
    out[COMMAND - 1] = code;
    return out;
}

std::array<unsigned char, COMMAND> hello() {
    static constexpr unsigned char text[] = {'H', 'E', 'L', 'L', 'O'};
    return command(HELLO, text, sizeof text);
}

// The size is checked before any byte is read. Bytes between the sub-revision and the closing code
// are ignored, and *sub_revision is written only on success.
bool parse_hello(const unsigned char* answer, std::size_t size, int* sub_revision) {
    static constexpr unsigned char start[] = {HELLO, 'H', 'E', 'L', 'L', 'O', 0x0A};
    if (size != COMMAND || std::memcmp(answer, start, sizeof start) != 0 || answer[COMMAND - 1] != HELLO) return false;
    *sub_revision = answer[7];
    return true;
}

std::array<unsigned char, COMMAND> orientation(bool landscape) {
    const unsigned char payload[] = {static_cast<unsigned char>(landscape ? 1 : 0)};
    return command(ORIENTATION, payload, sizeof payload);
}

std::array<unsigned char, COMMAND> brightness(int percent, int sub_revision) {
    const int p = clamp_percent(percent);
    // With fine brightness 50 percent sends 127. Otherwise the byte is a switch with the opposite
    // sense: 0 for any percentage above zero, 1 for zero.
    const unsigned char level = fine_brightness(sub_revision) ? byte(p * 255 / 100) : (p > 0 ? 0 : 1);
    return command(BRIGHTNESS, &level, 1);
}

// Components are not clamped: only the low byte is sent, so 256 would become 0.
std::array<unsigned char, COMMAND> led(int red, int green, int blue) {
    const unsigned char payload[] = {byte(red), byte(green), byte(blue)};
    return command(LED, payload, sizeof payload);
}

// Each coordinate takes two bytes, high byte first (300 is 1, 44), and out must have room for
// COMMAND bytes.
void bitmap(int x0, int y0, int x1, int y1, unsigned char* out) {
    const unsigned char payload[] = {byte(x0 >> 8), byte(x0), byte(y0 >> 8), byte(y0),
                                     byte(x1 >> 8), byte(x1), byte(y1 >> 8), byte(y1)};
    const auto bytes = command(BITMAP, payload, sizeof payload);
    std::memcpy(out, bytes.data(), bytes.size());
}

// The same 16-bit pixel as screen_a's but high byte first, so the two encoders cannot be swapped:
// R 255, G 100, B 50 gives 251, 38.
void encode(const Rgba* in, int count, unsigned char* out) {
    for (int c = 0; c < count; ++c) {
        const Rgba p = in[c];
        *out++ = static_cast<unsigned char>((p.R & 0xF8) | (p.G >> 5));
        *out++ = static_cast<unsigned char>(((p.G & 0x1C) << 3) | (p.B >> 3));
    }
}

}  // namespace screen_b
