// The smart screens' wire formats (command shapes, coordinates, pixel byte order, hello answers,
// brightness levels) and the port discovery through a fixture device and sysfs tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drivers/smartscreen_ports.h"
#include "drivers/smartscreen_proto.h"
#include "fakes/fake_screen.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies a fixed-size frame into a Bytes, so that frames of different lengths can be compared with
// one literal type.
template <std::size_t N>
Bytes bytes(const std::array<unsigned char, N>& a) {
    return Bytes(a.begin(), a.end());
}

TEST(SmartScreenProtocol, FamilyACommandsPackTenBitCorners) {
    struct Case {
        int x, y, ex, ey;
        Bytes wire;
    };
    // The last case traced: 5, 17, 70 and 300 as ten-bit fields, joined high bit first, give 40
    // bits that split into 01 41 11 19 2C; the command byte follows as the sixth. 1023 is the
    // largest value a field holds, and it fills all five bytes with ones.
    const Case cases[] = {
        {0, 0, 0, 0, {0, 0, 0, 0, 0, 197}},
        {0, 0, 319, 479, {0x00, 0x00, 0x04, 0xFD, 0xDF, 197}},
        {1023, 1023, 1023, 1023, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 197}},
        {5, 17, 70, 300, {0x01, 0x41, 0x11, 0x19, 0x2C, 197}},
    };
    for (const Case& c : cases) {
        Bytes wire(6);
        screen_a::command(c.x, c.y, c.ex, c.ey, screen_a::BITMAP, wire.data());
        EXPECT_EQ(wire, c.wire) << c.x << "," << c.y << "," << c.ex << "," << c.ey;
        // Decoding the same bytes must give the corners back; the changed parts test relies on
        // decode_box to read its output.
        int x, y, ex, ey;
        screen_a::decode_box(wire.data(), &x, &y, &ex, &ey);
        EXPECT_EQ((std::vector<int>{x, y, ex, ey}), (std::vector<int>{c.x, c.y, c.ex, c.ey}));
    }
    EXPECT_EQ(bytes(screen_a::hello()), Bytes(6, 69));
    // The size follows the orientation byte as two 16-bit values, high byte first: 480 is 01 E0,
    // 320 is 01 40.
    EXPECT_EQ(bytes(screen_a::orientation(ScreenOrientation::reverse_landscape, 480, 320)),
              (Bytes{0, 0, 0, 0, 0, 121, 103, 0x01, 0xE0, 0x01, 0x40, 0, 0, 0, 0, 0}));
    // Level in x: 0 brightest, 255 darkest.
    EXPECT_EQ(bytes(screen_a::brightness(100)), (Bytes{0, 0, 0, 0, 0, 110}));
    // Level 255 in the ten-bit x field: its upper eight bits are 3F, its lower two land at the top
    // of the second byte as C0.
    EXPECT_EQ(bytes(screen_a::brightness(0)), (Bytes{0x3F, 0xC0, 0, 0, 0, 110}));
    // A percentage above 100 is clamped, so it encodes like full brightness.
    EXPECT_EQ(bytes(screen_a::brightness(250)), bytes(screen_a::brightness(100)));
    EXPECT_EQ(bytes(screen_a::screen_on(false)), (Bytes{0, 0, 0, 0, 0, 108}));
}

// Family A's changed parts of a 12 x 4 box at (100, 200) of a 320-pixel-wide screen: the
// bitmaps that carry them, as (x, y, ex, ey).
TEST(SmartScreenProtocol, FamilyAChangedPartsOfABox) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changed;  // (column, row) in the box
        bool parts;                                // false: one bitmap of the box is no longer
        std::vector<std::vector<int>> bitmaps;
    };
    // A bitmap costs six command bytes plus two per pixel. Columns 1 and 4 cost 14 bytes as one
    // run of four pixels but 16 as two bitmaps, so they stay together. Columns 1 and 5 cost 16
    // either way, and the tie goes to two bitmaps.
    const Case cases[] = {
        {"nothing changed", {}, true, {}},
        {"one pixel", {{5, 2}}, true, {{105, 202, 105, 202}}},
        {"a gap of two stays inside the run", {{1, 0}, {4, 0}}, true, {{101, 200, 104, 200}}},
        {"a gap of three parts them: as many bytes, none unchanged", {{1, 0}, {5, 0}}, true,
         {{101, 200, 101, 200}, {105, 200, 105, 200}}},
        {"rows with the same run are one bitmap", {{2, 1}, {3, 1}, {2, 2}, {3, 2}}, true, {{102, 201, 103, 202}}},
        {"a different run starts another", {{2, 1}, {3, 1}, {2, 2}}, true, {{102, 201, 103, 201}, {102, 202, 102, 202}}},
        {"all of it", {}, false, {}},
    };
    const int width = 12, height = 4, screen_width = 320;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the screen shows now, addressed by screen position and not by box position; 210
        // rows are enough because the box ends at row 203.
        std::vector<unsigned char> shown(static_cast<std::size_t>(screen_width) * 210 * 2, 0x11);
        std::vector<unsigned char> box(static_cast<std::size_t>(width * height) * 2, 0x11);
        if (!c.parts) std::fill(box.begin(), box.end(), 0x22);
        // Only the first of the pixel's two bytes differs, which must already count as a change.
        for (const auto& [col, row] : c.changed) box[static_cast<std::size_t>(row * width + col) * 2] = 0x22;
        // Old content that the call has to discard: the loop below reads a command from offset 0,
        // and the case without parts expects an empty result.
        std::vector<unsigned char> out{1, 2, 3};
        ASSERT_EQ(screen_a::changed_parts(100, 200, width, height, box.data(), shown.data(), screen_width, &out),
                  c.parts);
        std::vector<std::vector<int>> bitmaps;
        for (std::size_t at = 0; at < out.size();) {
            int x, y, ex, ey;
            ASSERT_EQ(out[at + 5], screen_a::BITMAP);
            screen_a::decode_box(out.data() + at, &x, &y, &ex, &ey);
            bitmaps.push_back({x, y, ex, ey});
            // Steps over the command and its pixels to the next command. The bounds check after
            // it, with the loop's condition, makes the last bitmap end exactly at the end of the
            // output.
            at += 6 + static_cast<std::size_t>((ex - x + 1) * (ey - y + 1)) * 2;
            ASSERT_LE(at, out.size());
        }
        // The order in which the bitmaps come out is not part of the contract, only the set of
        // them.
        std::sort(bitmaps.begin(), bitmaps.end());
        EXPECT_EQ(bitmaps, c.bitmaps);
    }
}

// A model is known by six equal answer bytes. Mixed bytes, an unlisted value, a short answer and
// an empty one are refused, and the width and height then keep the caller's zeros.
TEST(SmartScreenProtocol, FamilyAModelsFromTheirHelloAnswer) {
    struct Case {
        Bytes answer;
        bool known;
        int width, height;
    };
    const Case cases[] = {
        {Bytes(6, 1), true, 320, 480}, {Bytes(6, 2), true, 480, 800}, {Bytes(6, 3), true, 600, 1024},
        {Bytes(6, 4), false, 0, 0},    {{1, 1, 1, 1, 1, 2}, false, 0, 0}, {Bytes(5, 1), false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(screen_a::model_size(c.answer.data(), c.answer.size(), &w, &h), c.known);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST(SmartScreenProtocol, FamilyBFramesSubRevisionsAndLevels) {
    EXPECT_EQ(bytes(screen_b::hello()), (Bytes{0xCA, 'H', 'E', 'L', 'L', 'O', 0, 0, 0, 0xCA}));
    Bytes wire(10);
    // Coordinates take two bytes each, high byte first (300 is 01 2C), between two copies of the
    // command byte.
    screen_b::bitmap(1, 2, 300, 479, wire.data());
    EXPECT_EQ(wire, (Bytes{0xCC, 0, 1, 0, 2, 0x01, 0x2C, 0x01, 0xDF, 0xCC}));
    EXPECT_EQ(bytes(screen_b::orientation(true)), (Bytes{0xCB, 1, 0, 0, 0, 0, 0, 0, 0, 0xCB}));
    EXPECT_EQ(bytes(screen_b::led(0x10, 0x20, 0x30)), (Bytes{0xCD, 0x10, 0x20, 0x30, 0, 0, 0, 0, 0, 0xCD}));

    struct Case {
        int sub;
        int percent;
        unsigned char level;
        bool led;
    };
    // Sub-revisions 0x01 and 0x02 only switch, with 0 for lit and 1 for dark; 0x11 and 0x12 scale
    // the percentage to 0..255, so 80 gives 80 * 255 / 100 = 204.
    for (const Case& c : {Case{0x01, 50, 0, false}, Case{0x01, 0, 1, false}, Case{0x02, 1, 0, true},
                          Case{0x11, 100, 255, false}, Case{0x11, 0, 0, false}, Case{0x12, 80, 204, true}}) {
        EXPECT_EQ(screen_b::brightness(c.percent, c.sub)[1], c.level) << c.sub << " " << c.percent;
        EXPECT_EQ(screen_b::has_led(c.sub), c.led) << c.sub;
    }

    int sub = -1;
    const Bytes answer{0xCA, 'H', 'E', 'L', 'L', 'O', 0x0A, 0x12, 0x00, 0xCA};
    EXPECT_TRUE(screen_b::parse_hello(answer.data(), answer.size(), &sub));
    EXPECT_EQ(sub, 0x12);
    // The closing byte must match as well, and the length passed in counts: nine bytes are refused
    // although the tenth is in the buffer.
    Bytes wrong = answer;
    wrong[9] = 0;
    EXPECT_FALSE(screen_b::parse_hello(wrong.data(), wrong.size(), &sub));
    EXPECT_FALSE(screen_b::parse_hello(answer.data(), 9, &sub));
}

TEST(SmartScreenProtocol, PixelsLowByteFirstForAHighByteFirstForB) {
    // Five bits of red, six of green, five of blue; alpha is dropped. The last pixel keeps 2, 13
    // and 10, which pack to 0x11AA, and the two families differ only in the order of those two
    // bytes.
    const Rgba pixels[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0x12, 0x34, 0x56, 255}};
    Bytes a(8), b(8);
    screen_a::encode(pixels, 4, a.data());
    screen_b::encode(pixels, 4, b.data());
    EXPECT_EQ(b, (Bytes{0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0x11, 0xAA}));
    EXPECT_EQ(a, (Bytes{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xAA, 0x11}));
}

// Each name must survive parsing and naming again; matching is case-sensitive and an empty name is
// refused.
TEST(SmartScreenProtocol, OrientationNames) {
    ScreenOrientation o;
    for (const char* name : {"portrait", "landscape", "reverse-portrait", "reverse-landscape"}) {
        ASSERT_TRUE(screen_parse_orientation(name, &o)) << name;
        EXPECT_STREQ(screen_orientation_name(o), name);
    }
    EXPECT_FALSE(screen_parse_orientation("Portrait", &o));
    EXPECT_FALSE(screen_parse_orientation("", &o));
}

// Points the port search at a fixture tree. The roots outlive a single test, so TearDown resets
// them while the tree still exists.
class SmartScreenPorts : public testing::Test {
protected:
    void SetUp() override { screen_set_roots({tree_.dev(), tree_.sys()}); }
    void TearDown() override { screen_set_roots({}); }
    fake::ScreenTree tree_;
};

// Ports are taken in numeric order: ttyACM2 comes before ttyACM10, which a plain string sort would
// reverse. With no family given, ttyACM1 is passed over because its serial tells no family.
TEST_F(SmartScreenPorts, FirstKnownScreenByPortNumberAndItsFamily) {
    tree_.add("ttyACM0", "/dev/null", 0x2341, 0x0043, "85736323");             // another CDC-ACM device
    tree_.add("ttyACM10", "/dev/null", 0x1a86, 0x5722, "USB35INCHIPSV2");      // family A
    tree_.add("ttyACM2", "/dev/null", 0x1a86, 0x5722, "2017-2-25", "XFZX");    // family B
    tree_.add("ttyACM1", "/dev/null", 0x1a86, 0x5722, "0000");                 // the ids, an unknown serial
    const std::string dev = tree_.dev();

    ScreenPort found = screen_find_port(ScreenFamily::unknown);
    EXPECT_EQ(found.path, dev + "/ttyACM2");
    EXPECT_EQ(found.family, ScreenFamily::b);
    // With the family given, the screens' USB id is enough.
    found = screen_find_port(ScreenFamily::a);
    EXPECT_EQ(found.path, dev + "/ttyACM1");
    EXPECT_EQ(found.family, ScreenFamily::a);

    // Removing the ports one by one shows the next match each time, until only the unrelated
    // device is left and the path comes back empty.
    tree_.remove("ttyACM1");
    tree_.remove("ttyACM2");
    EXPECT_EQ(screen_find_port(ScreenFamily::unknown).path, dev + "/ttyACM10");
    tree_.remove("ttyACM10");
    EXPECT_TRUE(screen_find_port(ScreenFamily::unknown).path.empty());
    EXPECT_TRUE(screen_find_port(ScreenFamily::b).path.empty()) << "not the other device";
}

// Looks up one given path without a search; the family is worked out from the USB strings, as in
// the search.
TEST_F(SmartScreenPorts, IdentityOfAGivenPath) {
    tree_.add("ttyACM4", "/dev/null", 0x1a86, 0x5722, "2017-2-25", "XFZX");
    const ScreenIdentity id = screen_port_identity(tree_.dev() + "/ttyACM4");
    EXPECT_TRUE(id.usb);
    EXPECT_EQ(id.vendor, 0x1a86u);
    EXPECT_EQ(id.product, 0x5722u);
    EXPECT_EQ(id.serial, "2017-2-25");
    EXPECT_EQ(id.product_name, "XFZX");
    EXPECT_EQ(id.family, ScreenFamily::b);
    // A port without a USB device behind it (a pseudo-terminal, a missing node).
    EXPECT_FALSE(screen_port_identity("/dev/null").usb);
    EXPECT_FALSE(screen_port_identity(tree_.dev() + "/ttyACM9").usb);
}

}  // namespace
