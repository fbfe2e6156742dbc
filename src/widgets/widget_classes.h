// Class templates of the widget classes. The draw operation of the drawable ones is empty
// here; register_graphic_widgets registers copies with the renderer's draw operation.
#pragma once

#include "widgets/widget.h"

extern const WidgetClass Widget_Text;
extern const WidgetClass Widget_Bar;
extern const WidgetClass Widget_Icon;
extern const WidgetClass Widget_Image;
extern const WidgetClass Widget_Graph;
extern const WidgetClass Widget_Timer;
extern const WidgetClass Widget_Keypad;
extern const WidgetClass Widget_GPO;

// Text, icon, bar, image and graph, in this order; the main module calls it once the driver runs.
int register_graphic_widgets();
int register_timer_widget();
