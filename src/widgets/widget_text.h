// Text widget: prefix, value and postfix in a field of fixed width, aligned or scrolling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/fmt.h"
#include "expr/property.h"

struct Widget;

// Stands for "no precision": outside the allowed 0..80, so no configured value can mean it.
constexpr int TEXT_NO_PRECISION = 0xDEAD;

enum TextAlign {
    TEXT_ALIGN_LEFT = 0,
    TEXT_ALIGN_CENTER = 1,
    TEXT_ALIGN_RIGHT = 2,
    TEXT_ALIGN_MARQUEE = 3,
    TEXT_ALIGN_AUTOMATIC = 4,
    TEXT_ALIGN_PINGPONG_LEFT = 5,
    TEXT_ALIGN_PINGPONG_CENTER = 6,
    TEXT_ALIGN_PINGPONG_RIGHT = 7,
};

struct TextScroll {
    int position = 0;
    int direction = 0;  // 0 towards the start, 1 towards the end
    int pause = 0;
};

struct TextWidget {
    Property prefix;
    Property value;
    Property postfix;
    Property style;
    bool has_value = false;  // no value before the first update
    std::string current;     // value text last shown
    std::string formatted;   // the new value text of an update, before it is compared
    std::string buffer;      // what the renderer draws: width characters
    int width = 10;
    int precision = TEXT_NO_PRECISION;
    int align = TEXT_ALIGN_LEFT;
    int update = 1000;
    int speed = 500;
    TextScroll scroll;
    // What the renderer painted last and the framebuffer's draw count right after: the same
    // text where nothing was drawn since need not be painted again.
    struct Painted {
        bool valid = false;
        std::uint64_t draw_count = 0;
        std::string buffer;
        std::string style;
        Rgba fg{}, bg{};
        int layer = 0, row = 0, col = 0, cell_w = 0, cell_h = 0;
    } painted;
};

// The pieces of update and compose, without properties or timers. The forms with an out
// parameter reuse its buffer, so a steady widget allocates nothing.
// The number in at most avail characters: decimals dropped first, then asterisks.
void text_format_number(double number, int precision, int avail, std::string* out);
std::string text_format_number(double number, int precision, int avail);
// Offset of the value inside the field for this step; moves the scroll state on.
int text_offset(int align, int avail, int length, TextScroll* scroll);
// The field of width characters with the value at offset (negative: its start is cut off).
void text_layout(int width, std::string_view pre, std::string_view val, std::string_view post, int offset,
                 std::string* out);
std::string text_layout(int width, std::string_view pre, std::string_view val, std::string_view post, int offset);
// Field width left for the value: width minus prefix and postfix, at least 0.
int text_avail(int width, std::string_view pre, std::string_view post);

void text_update(void* widget);
void text_compose(void* widget);
