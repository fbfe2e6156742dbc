// Plugin test: animated test signals for trying out bars and blinking elements.
#include <cmath>

#include "expr/builtins.h"
#include "expr/value.h"

namespace {

constexpr int slot_count = 10;

// Process-wide and never reset: a bar keeps its position and step between calls.
double bar_position[slot_count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
double bar_step[slot_count] = {};
int onoff_state[slot_count] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The number plus 0.1, rounded down, modulo 10. Negative numbers wrap into 0 .. 9 as well
// (-1 is slot 9), and NaN or huge numbers cannot index outside the tables.
int slot_of(ExprValue* n) {
    double slot = std::fmod(std::floor(expr_to_number(n) + 0.1), slot_count);
    if (std::isnan(slot)) return 0;
    if (slot < 0) slot += slot_count;
    return static_cast<int>(slot) % slot_count;
}

// test::bar(bar, max, start, delta): a value bouncing between 0 and max.
void fn_bar(ExprValue* result, ExprValue* bar, ExprValue* max, ExprValue* start, ExprValue* delta) {
    const int s = slot_of(bar);
    const double step = expr_to_number(delta);
    double& position = bar_position[s];
    if (std::fabs(step) > 0.1) {
        // The step is taken on the slot's first use only.
        if (position == -1) {
            position = expr_to_number(start);
            bar_step[s] = step;
        }
        position += bar_step[s];
    }
    if (position < 0 || position > expr_to_number(max)) {
        bar_step[s] = -bar_step[s];
        position += bar_step[s];
    }
    expr_set_number(result, position);
}

// test::onoff(n): -1 and 1 alternately, starting with -1.
void fn_onoff(ExprValue* result, ExprValue* n) {
    int& state = onoff_state[slot_of(n)];
    state = -state;
    expr_set_number(result, state);
}

}  // namespace

int plugin_init_test() {
    expr_register_function("test::bar", 4, fn_bar);
    expr_register_function("test::onoff", 1, fn_onoff);
    return 0;
}

void plugin_exit_test() {}
