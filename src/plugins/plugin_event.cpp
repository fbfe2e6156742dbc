// Plugin 'event': fires a named event, so the widgets subscribed to it update at once.
#include "expr/value.h"
#include "plugins/plugins.h"
#include "sched/event.h"

namespace {

// event::trigger(name): 0 after every subscriber has run, also when there is none.
void my_trigger(ExprValue* result, ExprValue* name_arg) {
    const char* name = expr_to_string(name_arg);
    named_event_fire(name ? name : "");
    expr_set_number(result, 0.0);
}

}  // namespace

int plugin_init_event() {
    expr_register_function("event::trigger", 1, my_trigger);
    return 0;
}

void plugin_exit_event() {}
