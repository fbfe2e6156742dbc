// Timer widget: evaluates an expression periodically for its side effects.
#include <memory>
#include <string>

#include "core/truncate.h"
#include "expr/property.h"
#include "sched/timer.h"
#include "widgets/widget_classes.h"

namespace {

// Shortest interval a timer widget may ask for.
constexpr int MIN_UPDATE_MS = 10;

struct TimerState {
    Property expression;
    Property update;
    Property active;
};

void timer_update(void* data) {
    Widget* widget = static_cast<Widget*>(data);
    TimerState* state = static_cast<TimerState*>(widget->data);
    if (!state) return;

    prop_evaluate(&state->update);
    prop_evaluate(&state->active);
    int interval = truncate_to_int(prop_number(&state->update));
    if (interval < MIN_UPDATE_MS) interval = MIN_UPDATE_MS;
    if (truncate_to_int(prop_number(&state->active)) > 0) prop_evaluate(&state->expression);

    // One-shot and re-armed every time, so a changed update takes effect at the next run.
    group_timer_add(timer_update, widget, interval, 1);
}

int timer_init(Widget* widget) {
    const std::string section = "Widget:" + widget->name;
    auto state = std::make_unique<TimerState>();
    prop_load(section.c_str(), "expression", nullptr, &state->expression);
    prop_load(section.c_str(), "update", "100", &state->update);
    prop_load(section.c_str(), "active", "1", &state->active);
    widget->data = state.release();
    widget->x2 = -1;
    widget->y2 = -1;
    timer_update(widget);
    return 0;
}

int timer_quit(Widget* widget) {
    // Every instance owns its own state, also one with a parent: release each.
    TimerState* state = static_cast<TimerState*>(widget->data);
    if (!state) return 0;
    prop_release(&state->expression);
    prop_release(&state->update);
    prop_release(&state->active);
    delete state;
    widget->data = nullptr;
    return 0;
}

}  // namespace

const WidgetClass Widget_Timer = {"timer", WIDGET_TYPE_TIMER, timer_init, nullptr, nullptr, timer_quit};

int register_timer_widget() {
    register_widget(&Widget_Timer);
    return 0;
}
