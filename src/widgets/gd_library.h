// libgd, loaded when the first picture is read rather than linked: the library brings some
// fifty others (codecs, X11, fonts) whose memory a dashboard without pictures should not pay.
#pragma once

#include <cstdio>

struct gdImageStruct;

// The few libgd functions this program calls.
struct GdLibrary {
    gdImageStruct* (*create_from_png)(std::FILE* file);
    void (*destroy)(gdImageStruct* image);
    int (*get_true_color_pixel)(gdImageStruct* image, int x, int y);
};

// The loaded functions, or nullptr after reporting once that the library or one of its
// functions is missing (later calls return nullptr without a message).
const GdLibrary* gd_library();

// Test seam: forget what was loaded and load from this file name next (nullptr: the default).
void gd_library_reset(const char* file_name);
