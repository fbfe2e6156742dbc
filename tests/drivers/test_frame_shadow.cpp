// The copy of the frame's content: which box of a rectangle has to be sent again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/frame_shadow.h"

namespace {

// A picture as rows of characters; each character is one 2-byte wire pixel.
using Picture = std::vector<std::string>;

// Each character becomes two bytes, the second being the first XOR 0x5A, so a changed character
// changes both: '.' gives 2E 74 and 'x' gives 22 after 78. The span from col to col + count must
// lie inside the row, as the index is not checked.
std::vector<unsigned char> row_bytes(const std::string& row, int col, int count) {
    std::vector<unsigned char> bytes;
    for (int c = col; c < col + count; ++c) {
        bytes.push_back(static_cast<unsigned char>(row[static_cast<std::size_t>(c)]));
        bytes.push_back(static_cast<unsigned char>(row[static_cast<std::size_t>(c)] ^ 0x5A));
    }
    return bytes;
}

// Rows are handed over one at a time, with bytes holding only the rectangle's columns, so its
// first byte belongs to col0. The same box goes into every take_row call and gathers the changes
// of all rows; row1 is exclusive.
PixelBox take(FrameShadow& shadow, const Picture& picture, const PixelBox& rect) {
    PixelBox changed;
    for (int r = rect.row0; r < rect.row1; ++r) {
        const auto bytes = row_bytes(picture[static_cast<std::size_t>(r)], rect.col0, rect.width());
        shadow.take_row(r, rect.col0, rect.width(), bytes.data(), &changed);
    }
    return changed;
}

// Boxes are compared as text so that a failure prints coordinates, and so that all empty boxes
// count as equal whatever numbers they hold.
std::string text(const PixelBox& box) {
    if (box.empty()) return "empty";
    return std::to_string(box.row0) + "," + std::to_string(box.col0) + " to " + std::to_string(box.row1) + "," +
           std::to_string(box.col1);
}

}  // namespace

// Expected boxes are in frame coordinates with exclusive ends. In the ragged case row 1 changes in
// columns 2 and 3 and row 2 in column 1, so the box spans rows 1 to 3 and columns 1 to 4.
TEST(FrameShadow, ChangedBoxOfBeforeAndAfterPictures) {
    const Picture before = {"......", "......", "......", "......"};
    const PixelBox whole{0, 0, 4, 6};
    struct Case {
        const char* name;
        Picture after;
        PixelBox rect;  // what the graphic layer hands over
        PixelBox expected;
    } cases[] = {
        {"no change", before, whole, {}},
        {"single pixel", {"......", "...x..", "......", "......"}, whole, {1, 3, 2, 4}},
        {"full change", {"xxxxxx", "xxxxxx", "xxxxxx", "xxxxxx"}, whole, whole},
        {"top left and bottom right", {"x.....", "......", "......", ".....x"}, whole, whole},
        {"first and last of one row", {"......", "......", "x....x", "......"}, whole, {2, 0, 3, 6}},
        {"a diagonal inside", {"......", ".x....", "..x...", "...x.."}, whole, {1, 1, 4, 4}},
        {"several rows, ragged", {"......", "..xx..", ".x....", "......"}, whole, {1, 1, 3, 4}},
        {"change outside the rectangle", {"x.....", "......", "......", "......"}, {1, 1, 4, 6}, {}},
        {"rectangle cuts the change", {"......", ".xxxx.", "......", "......"}, {0, 3, 4, 6}, {1, 3, 2, 5}},
        {"single pixel rectangle", {"......", "......", "....x.", "......"}, {2, 4, 3, 5}, {2, 4, 3, 5}},
    };
    for (const auto& c : cases) {
        FrameShadow shadow;
        ASSERT_TRUE(shadow.reset(6, 4));
        EXPECT_EQ(text(take(shadow, before, whole)), text(whole)) << c.name << ": unknown content is all new";
        // Without this step the second picture would again be reported as the whole rectangle and
        // the comparison would not be tested.
        shadow.mark_known();

        const PixelBox changed = take(shadow, c.after, c.rect);
        EXPECT_EQ(text(changed), text(c.expected)) << c.name;
        if (!changed.empty()) {
            // Two bytes per pixel, packed without gaps between rows: copy_box has to write the
            // box's rows one after another to match the bytes built below.
            std::vector<unsigned char> out(static_cast<std::size_t>(changed.width() * changed.height() * 2));
            shadow.copy_box(changed, out.data());
            std::vector<unsigned char> expected;
            for (int r = changed.row0; r < changed.row1; ++r) {
                auto bytes = row_bytes(c.after[static_cast<std::size_t>(r)], changed.col0, changed.width());
                expected.insert(expected.end(), bytes.begin(), bytes.end());
            }
            EXPECT_EQ(out, expected) << c.name << ": the box holds the new pixels";
        }
        // The copy now holds the new picture: handing it over again changes nothing.
        EXPECT_TRUE(take(shadow, c.after, c.rect).empty()) << c.name;
    }
}

// Handing over a rectangle does not make its content known, even when the same pixels come twice.
// Only mark_known turns comparison on, and invalidate turns it off again.
TEST(FrameShadow, UnknownContentSendsTheWholeRectangleUntilMarkedKnown) {
    FrameShadow shadow;
    ASSERT_TRUE(shadow.reset(6, 4));
    const Picture picture = {"......", "......", "......", "......"};
    EXPECT_EQ(text(take(shadow, picture, {1, 1, 3, 3})), "1,1 to 3,3");
    EXPECT_EQ(text(take(shadow, picture, {1, 1, 3, 3})), "1,1 to 3,3") << "still unknown";
    EXPECT_EQ(text(take(shadow, picture, {0, 0, 4, 6})), "0,0 to 4,6");
    shadow.mark_known();  // what the driver does once the whole frame was sent
    EXPECT_TRUE(take(shadow, picture, {0, 0, 4, 6}).empty());
    shadow.invalidate();
    EXPECT_EQ(text(take(shadow, picture, {0, 0, 4, 6})), "0,0 to 4,6");

    // A negative size is refused and leaves a width of 0, while a size of zero is accepted.
    EXPECT_FALSE(shadow.reset(-1, 4));
    EXPECT_EQ(shadow.width(), 0);
    EXPECT_TRUE(shadow.reset(0, 4)) << "a frame that reports no pixels still runs";
}
