// Image driver details that its tests reach: the output name pattern and the file geometry.
#pragma once

#include <string>

// Names are cut to this many characters, the temporary name included.
constexpr std::size_t IMAGE_NAME_MAX = 255;

// 0 when the -o pattern holds at most one integer conversion ("%d" with flags and a
// width) besides literal "%%"; -1 for anything else, which must never reach a formatter.
int image_check_pattern(const char* pattern);
// The pattern with its conversion replaced by counter and "%%" by "%", cut to IMAGE_NAME_MAX.
std::string image_output_name(const char* pattern, int counter);

struct ImageLayout {
    int cols, rows;          // display size in display pixels
    int cell_w, cell_h;      // character cell
    int pixel, pixel_gap;    // size of one display pixel in the file, gap between them
    int gap_x, gap_y;        // extra gap between cells (no -1 left)
    int border;
};
// File size, and the top-left corner of the square of display pixel (r, c).
long long image_file_width(const ImageLayout& l);
long long image_file_height(const ImageLayout& l);
long long image_pixel_x(const ImageLayout& l, int c);
long long image_pixel_y(const ImageLayout& l, int r);
