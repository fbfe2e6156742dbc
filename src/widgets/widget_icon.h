// Private state of an icon widget, shared by all instances of one name and read by the
// icon draw operation.
#pragma once

#include <vector>

struct Widget;

#include "expr/property.h"

struct IconState {
    Property speed;
    Property visible;
    Property frame;
    // One byte per pixel row, cell_height bytes per frame, frames one after another; bit
    // cell_width - 1 is the leftmost pixel.
    std::vector<unsigned char> bitmap;
    int frames = 0;
    int current = 0;
    // Every place of this name, the first one first; they all show the current frame.
    std::vector<Widget*> places;
};
