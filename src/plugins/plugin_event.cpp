// Plugin 'event': fires a named event, so the widgets subscribed to it update at once.
#include <string>

#include "expr/value.h"
#include "plugins/plugins.h"
#include "sched/event.h"

namespace {

// event::trigger(name): 0 after every subscriber has run, also when there is none.
void my_trigger(ExprValue* result, ExprValue* name_arg) {
    // A copy: a handler may evaluate this very call again, which rewrites the argument.
    const char* text = expr_to_string(name_arg);
    const std::string name = text ? text : "";
    named_event_fire(name.c_str());
    expr_set_number(result, 0.0);
}

}  // namespace

int plugin_init_event() {
    expr_register_function("event::trigger", 1, my_trigger);
    return 0;
}

void plugin_exit_event() {}
