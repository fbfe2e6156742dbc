// Widget classes and the table of placed widgets.
#pragma once

#include <string>
#include <vector>

#include "core/fmt.h"

// Placement kinds (the numbers appear in messages).
constexpr int WIDGET_TYPE_RC = 1;      // row and column of character cells
constexpr int WIDGET_TYPE_XY = 2;      // pixel position
constexpr int WIDGET_TYPE_GPO = 3;     // output number
constexpr int WIDGET_TYPE_TIMER = 4;   // timer number
constexpr int WIDGET_TYPE_KEYPAD = 5;  // key number

constexpr int MAX_WIDGETS = 256;

struct Widget;

struct WidgetClass {
    const char* name;
    int type;
    int (*init)(Widget* widget);
    int (*draw)(Widget* widget);
    int (*find)(Widget* widget, void* needle);  // 0 when the widget matches
    int (*quit)(Widget* widget);
};

struct Widget {
    std::string name;
    const WidgetClass* wclass = nullptr;
    Widget* parent = nullptr;
    Rgba fg_color{};
    Rgba bg_color{};
    int fg_valid = 0;
    int bg_valid = 0;
    int layer = 0;
    int row = 0;
    int col = 0;
    void* data = nullptr;
    int x2 = -1;  // end col
    int y2 = -1;  // end row
};

int register_widget(const WidgetClass* widget_class);
// The names of the registered classes, in registration order.
std::vector<std::string> widget_class_names();
int add_widget(const char* name, int type, int layer, int row, int col);
Widget* find_widget(int type, void* needle);
int widget_color(const char* section, const char* name, const char* key, Rgba* color);
void release_widgets();
// True when another placed widget on the widget's layer may paint any of the cells from
// (row, col) to (row2, col2), both included; one placed by pixel counts as painting anywhere.
bool widget_cells_shared(const Widget* widget, int row, int col, int row2, int col2);
// Draws each of the widgets with its class's draw operation (the places of one shared widget).
void draw_places(const std::vector<Widget*>& places);
