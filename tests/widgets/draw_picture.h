// Renders a rectangle of one layer as text, one character per pixel, so that the tests of
// the draw operations can state whole pictures.
#pragma once

#include <map>
#include <string>

#include "core/fmt.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"

namespace test {

struct ColorKey {
    Rgba color;
    char symbol;
};

// Rows joined by '\n'; pixels of no listed colour show as '?'.
inline std::string picture(int layer, int row, int col, int height, int width, std::initializer_list<ColorKey> keys) {
    std::string out;
    for (int y = row; y < row + height; y++) {
        for (int x = col; x < col + width; x++) {
            const Rgba p = gfx_layer(layer)[y * layout_cols + x];
            char symbol = '?';
            for (const ColorKey& k : keys)
                if (k.color == p) symbol = k.symbol;
            out += symbol;
        }
        out += '\n';
    }
    return out;
}

}  // namespace test

#include "expr/property.h"

namespace test {

// Sets what a property last evaluated to, as the widget's update would have.
inline void set_property(Property* property, double number) {
    ExprValue* value = &property->value;
    expr_set_number(value, number);
}

}  // namespace test

