// Private state of an image widget, shared by all instances of one name and read by the
// image draw operation.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "core/fmt.h"
#include "expr/property.h"

struct gdImageStruct;
struct Widget;

struct GdImageDeleter {
    void operator()(gdImageStruct* image) const;
};
using GdImage = std::unique_ptr<gdImageStruct, GdImageDeleter>;

struct ImageState {
    GdImage image;                  // the decoded file, kept between reloads
    std::unique_ptr<Rgba[]> pixels;  // width x height, row-major
    int width = 0;                  // only grow, to the largest image loaded
    int height = 0;
    Property file;
    Property update;
    Property reload;
    Property visible;
    Property inverted;
    // Every place of this name, the first one first; they all show the current picture.
    std::vector<Widget*> places;
};

// Decodes a PNG stream as the widget does (a plausibility check of its header first);
// nullptr when it is none it will show.
GdImage image_decode_png(std::FILE* file);
