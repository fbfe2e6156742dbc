// What a device shows, as the wire pixels (2, 3 or 4 bytes each) last sent to it, so that a transfer can leave
// out the pixels that are already there.
#pragma once

#include <cstddef>
#include <memory>

// Rows [row0, row1) by columns [col0, col1); empty while row1 <= row0.
struct PixelBox {
    int row0 = 0;
    int col0 = 0;
    int row1 = 0;
    int col1 = 0;
    bool empty() const { return row1 <= row0 || col1 <= col0; }
    int height() const { return row1 - row0; }
    int width() const { return col1 - col0; }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

class FrameShadow {
public:
    // A new size and pixel width; nothing is known about the frame's content then. False when
    // out of memory, for a negative size or a pixel width outside 1..4.
    bool reset(int width, int height, int bytes_per_pixel = 2);
    // The frame's content is no longer known (it was reopened, cleared or resized).
    void invalidate() { known_ = false; }
    // Called after a box over the whole frame was sent: from now on the copy is the frame.
    void mark_known() { known_ = true; }
    bool known() const { return known_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int bytes_per_pixel() const { return bytes_; }

    // Keeps the new wire pixels of row, columns [col, col + count), and widens *changed to
    // hold those that differ from the copy (all of them while the content is unknown).
    void take_row(int row, int col, int count, const unsigned char* pixels, PixelBox* changed);
    // The copy's pixels of box, row after row without gaps.
    void copy_box(const PixelBox& box, unsigned char* out) const;

private:
    std::unique_ptr<unsigned char[]> pixels_;
    int width_ = 0;
    int height_ = 0;
    int bytes_ = 2;
    bool known_ = false;
};
