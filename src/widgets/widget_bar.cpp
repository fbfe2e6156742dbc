// Placeholder until this module is built.
#include "widgets/widget_classes.h"

namespace {
int quit(Widget*) { return 0; }
}  // namespace

const WidgetClass Widget_Bar = {"bar", 1, nullptr, nullptr, nullptr, quit};
