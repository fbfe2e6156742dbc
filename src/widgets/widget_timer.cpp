// Placeholder until this module is built.
#include "widgets/widget_classes.h"

namespace {
int quit(Widget*) { return 0; }
}  // namespace

const WidgetClass Widget_Timer = {"timer", 4, nullptr, nullptr, nullptr, quit};
int register_timer_widget() { return register_widget(&Widget_Timer); }
