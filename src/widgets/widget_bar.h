// Private state of a bar widget, shared by the bar class and its draw operation.
#pragma once

#include <cstdint>

#include "core/fmt.h"
#include "expr/property.h"

constexpr int BAR_EAST = 1;
constexpr int BAR_WEST = 2;
constexpr int BAR_NORTH = 4;
constexpr int BAR_SOUTH = 8;
constexpr int BAR_HORIZONTAL = BAR_EAST | BAR_WEST;

constexpr int BAR_STYLE_PLAIN = 0;
constexpr int BAR_STYLE_FRAMED = 1;

struct BarState {
    Property expression;
    Property expression2;
    Property min;
    Property max;
    int direction = BAR_EAST;
    int style = BAR_STYLE_PLAIN;
    int length = 1;  // in character cells
    int update = 1000;
    double fraction1 = 0;  // fill of the first half, normally 0..1
    double fraction2 = 0;
    double scale_low = 0;  // current scale, widened by the values when min/max are not set
    double scale_high = 0;
    Rgba color[2]{};
    int color_valid[2]{};
    // What the renderer painted last and the framebuffer's draw count right after: the same
    // bar where nothing was drawn since need not be painted again.
    struct Painted {
        bool valid = false;
        std::uint64_t draw_count = 0;
        int layer = 0, row = 0, col = 0, height = 0, width = 0;
        int fill[2] = {};
        int direction = 0, style = 0;
        Rgba fg{}, bg{}, color[2]{};
    } painted;
};
