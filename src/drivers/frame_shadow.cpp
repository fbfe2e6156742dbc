// The copy of what a frame shows, and the smallest box around the pixels that change.
#include "drivers/frame_shadow.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Here last is inclusive while the box's ends are exclusive. Row 2, pixels 3 to 5, makes an empty
// box rows 2 to 3, columns 3 to 6; adding row 4, pixels 1 to 2, grows it to rows 2 to 5, columns 1
// to 6.
void widen(PixelBox* box, int row, int first, int last) {
    if (box->empty()) {
        *box = PixelBox{row, first, row + 1, last + 1};
        return;
    }
    box->row0 = std::min(box->row0, row);
    box->row1 = std::max(box->row1, row + 1);
    box->col0 = std::min(box->col0, first);
    box->col1 = std::max(box->col1, last + 1);
}


}  // namespace

// The old copy is dropped before the arguments are checked, so a failed reset leaves a frame of
// size zero.
bool FrameShadow::reset(int width, int height, int bytes_per_pixel) {
    known_ = false;
    pixels_.reset();
    width_ = 0;
    height_ = 0;
    if (width < 0 || height < 0 || bytes_per_pixel < 1 || bytes_per_pixel > 4) return false;
    bytes_ = bytes_per_pixel;
    if (width == 0 || height == 0) return true;  // a frame without pixels needs no copy
    pixels_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bytes_]());
    if (!pixels_) return false;
    width_ = width;
    height_ = height;
    return true;
}

// The run must lie inside the frame, as nothing is checked here. While the shown content is
// unknown, the whole run counts as changed, whatever the copy holds.
void FrameShadow::take_row(int row, int col, int count, const unsigned char* pixels, PixelBox* changed) {
    unsigned char* shown = pixels_.get() + (static_cast<std::size_t>(row) * width_ + col) * bytes_;
    const std::size_t length = static_cast<std::size_t>(count) * bytes_;
    if (!known_) {
        widen(changed, row, col, col + count - 1);
    } else if (std::memcmp(shown, pixels, length) != 0) {
        const std::size_t bytes = static_cast<std::size_t>(bytes_);
        // Both scans stop without a bounds test because the runs are known to differ. With col 10
        // and differences at pixels 2 and 5, the box takes in columns 12 to 15.
        int first = 0;
        while (std::memcmp(shown + first * bytes, pixels + first * bytes, bytes) == 0) ++first;
        int last = count - 1;
        while (std::memcmp(shown + last * bytes, pixels + last * bytes, bytes) == 0) --last;
        widen(changed, row, col + first, col + last);
    } else {
        return;
    }
    std::memcpy(shown, pixels, length);
}

// Rows are packed in out without padding, so it needs width times height times the bytes per
// pixel.
void FrameShadow::copy_box(const PixelBox& box, unsigned char* out) const {
    const std::size_t length = static_cast<std::size_t>(box.width()) * bytes_;
    for (int r = box.row0; r < box.row1; ++r) {
        std::memcpy(out, pixels_.get() + (static_cast<std::size_t>(r) * width_ + box.col0) * bytes_, length);
        out += length;
    }
}
