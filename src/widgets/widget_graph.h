// Private state of a graph widget, shared by the graph class and its draw operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/fmt.h"
#include "expr/property.h"

constexpr int GRAPH_STYLE_AREA = 0;
constexpr int GRAPH_STYLE_LINE = 1;

struct GraphState {
    Property expression;
    Property min;
    Property max;
    int style = GRAPH_STYLE_AREA;
    int length = 1;  // width in character cells
    int height = 1;  // in character cells
    int update = 1000;
    // The last values, one per pixel column, in a ring: the oldest at next, the newest just
    // before it. NaN stands for a column without a value (none yet, or a failed source).
    std::vector<double> values;
    std::size_t next = 0;
    double scale_low = 0;  // current scale, the top following the window when max is not set
    double scale_high = 1;
    // What the renderer painted last, as heights in pixels per column (-1 for no value), and
    // the framebuffer's draw count right after: the same graph where nothing was drawn since
    // need not be painted again.
    struct Painted {
        bool valid = false;
        std::uint64_t draw_count = 0;
        int layer = 0, row = 0, col = 0, height = 0, width = 0, style = 0;
        Rgba fg{}, bg{};
        std::vector<int> heights;
    } painted;
    std::vector<int> heights;  // the heights being drawn, kept to reuse its buffer
};

// The value shown in column x (0 is the leftmost) of a graph whose window is width columns:
// NaN where the column has no value.
double graph_value(const GraphState& graph, int x, int width);
