// Pictures for the device tools: a PNG read from a file and fitted into a screen, and the
// colour of a fill.
#pragma once

#include <gd.h>

#include <memory>

struct ToolImageDeleter {
    void operator()(gdImage* image) const { gdImageDestroy(image); }
};
using ToolImage = std::unique_ptr<gdImage, ToolImageDeleter>;

// The picture in path; null after a message to stderr that starts with tool.
ToolImage tool_read_png(const char* tool, const char* path);
// A width x height true-colour screen with the picture scaled to the largest size of its
// proportions that fits, centred on black; null after a message when out of memory.
ToolImage tool_fit_picture(const char* tool, gdImage* picture, int width, int height);

// "RRGGBB" or "#RRGGBB" into rgb; false for anything else.
bool tool_parse_colour(const char* text, int rgb[3]);
