// Placeholder until this module is built.
#include "widgets/widget.h"

int register_widget(const WidgetClass*) { return -1; }
int add_widget(const char*, int, int, int, int) { return -1; }
Widget* find_widget(int, void*) { return nullptr; }
int widget_color(const char*, const char*, const char*, Rgba* color) {
    *color = Rgba{};
    return 0;
}
void release_widgets() {}
