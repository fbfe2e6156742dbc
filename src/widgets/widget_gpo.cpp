// GPO widget: drives a general-purpose output of a display that has outputs.
#include <memory>
#include <string>

#include "core/log.h"
#include "core/truncate.h"
#include "expr/property.h"
#include "sched/timer.h"
#include "widgets/widget_classes.h"

namespace {

struct GpoState {
    Property expression;
    Property update;
};

// Evaluates both properties, draws, then schedules its own next run. As the interval is evaluated
// each time, it may change while running; at zero or below the chain ends and no further run is
// scheduled from here.
void gpo_update(void* data) {
    Widget* widget = static_cast<Widget*>(data);
    GpoState* state = static_cast<GpoState*>(widget->data);
    if (!state) return;

    prop_evaluate(&state->expression);
    prop_evaluate(&state->update);
    // The driver that has outputs supplies the draw operation that sets the output.
    if (widget->wclass && widget->wclass->draw) widget->wclass->draw(widget);
    const double interval = prop_number(&state->update);
    if (interval > 0) group_timer_add(gpo_update, widget, truncate_to_int(interval), 1);
}

int gpo_init(Widget* widget) {
    const std::string section = "Widget:" + widget->name;
    auto state = std::make_unique<GpoState>();
    prop_load(section.c_str(), "expression", nullptr, &state->expression);
    prop_load(section.c_str(), "update", "1000", &state->update);
    if (!prop_valid(&state->expression)) log_error("Warning: widget %s has no expression", section.c_str());
    // The state must be attached before the direct call below, since gpo_update returns at once
    // without it. That call performs the first update during init and starts the timer chain.
    widget->data = state.release();
    widget->x2 = -1;
    widget->y2 = -1;
    gpo_update(widget);
    return 0;
}

// Releases the properties before deleting the state that holds them; with data cleared, a second
// call does nothing.
int gpo_quit(Widget* widget) {
    GpoState* state = static_cast<GpoState*>(widget->data);
    if (!state) return 0;
    prop_release(&state->expression);
    prop_release(&state->update);
    delete state;
    widget->data = nullptr;
    return 0;
}

}  // namespace

const WidgetClass Widget_GPO = {"gpo", WIDGET_TYPE_GPO, gpo_init, nullptr, nullptr, gpo_quit};
