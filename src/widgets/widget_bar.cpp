// Bar widget: one or two values as a bar graph, on a fixed or a growing scale.
#include "widgets/widget_bar.h"

#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "core/truncate.h"
#include "expr/cfg_lookup.h"
#include "sched/timer.h"
#include "widgets/widget_classes.h"

namespace {

// Pairs the upper-case letter that bar_init matches with its BAR_ code; those codes are single
// bits, so BAR_HORIZONTAL can test for two at once.
struct Direction {
    char letter;
    int code;
};
constexpr Direction directions[] = {
    {'E', BAR_EAST}, {'W', BAR_WEST}, {'N', BAR_NORTH}, {'S', BAR_SOUTH},
};

// Only the first letter counts, so "east" and "E" select the same direction. Empty text gives 0,
// which matches no known letter. The cast is needed because toupper is undefined for negative char
// values.
int first_letter(const std::string& text) {
    return text.empty() ? 0 : std::toupper(static_cast<unsigned char>(text[0]));
}

// Timer callback: evaluates the values, settles the scale, stores the fractions and then draws, so
// the draw operation sees the finished state.
void bar_update(void* data) {
    Widget* widget = static_cast<Widget*>(data);
    BarState* bar = static_cast<BarState*>(widget->data);
    if (!bar) return;

    prop_evaluate(&bar->expression);
    const double a = prop_number(&bar->expression);
    // Without a second expression both halves of the bar show the same value.
    double b = a;
    if (prop_valid(&bar->expression2)) {
        prop_evaluate(&bar->expression2);
        b = prop_number(&bar->expression2);
    }

    // Without min or max the scale follows the values; it starts at 0 and only widens.
    double low = bar->scale_low;
    // A configured min replaces the stored low end on every update and is not widened by the
    // values, so a value below it gives a negative fraction.
    if (prop_valid(&bar->min)) {
        prop_evaluate(&bar->min);
        low = prop_number(&bar->min);
    } else {
        if (a < low) low = a;
        if (b < low) low = b;
    }
    double high = bar->scale_high;
    if (prop_valid(&bar->max)) {
        prop_evaluate(&bar->max);
        high = prop_number(&bar->max);
    } else {
        if (a > high) high = a;
        if (b > high) high = b;
    }
    if (low != bar->scale_low || high != bar->scale_high) {
        log_debug("widget_bar: Bar '%s': new scale %G - %G", widget->name.c_str(), low, high);
        bar->scale_low = low;
        bar->scale_high = high;
    }

    // An empty scale would divide by zero, as when the first value is 0 and the scale is still 0
    // to 0. On a growing scale a first value of 5 gives 0 to 5 and fraction 1; a following 2 gives
    // 0.4.
    if (high > low) {
        bar->fraction1 = (a - low) / (high - low);
        bar->fraction2 = (b - low) / (high - low);
    } else {
        bar->fraction1 = 0;
        bar->fraction2 = 0;
    }

    if (widget->wclass && widget->wclass->draw) widget->wclass->draw(widget);
}

int bar_init(Widget* widget) {
    const std::string section = "Widget:" + widget->name;
    const char* s = section.c_str();
    auto bar = std::make_unique<BarState>();

    prop_load(s, "expression", nullptr, &bar->expression);
    prop_load(s, "expression2", nullptr, &bar->expression2);
    prop_load(s, "min", nullptr, &bar->min);
    prop_load(s, "max", nullptr, &bar->max);
    if (!prop_valid(&bar->expression)) log_error("Warning: widget %s has no expression", s);

    cfg_lookup_number(s, "length", 1, 0, -1, &bar->length);

    const std::string direction = cfg_lookup(s, "direction", "E").value_or("E");
    // No direction code is 0, so 0 still standing after the loop means that no letter matched.
    bar->direction = 0;
    for (const Direction& d : directions)
        if (first_letter(direction) == d.letter) bar->direction = d.code;
    if (!bar->direction) {
        log_error("widget %s has unknown direction '%s'; known directions: 'E', 'W', 'N', 'S'; using 'E(ast)'",
                  widget->name.c_str(), direction.c_str());
        bar->direction = BAR_EAST;
    }

    const std::string style = cfg_lookup(s, "style", "0").value_or("0");
    if (first_letter(style) == 'H') {
        bar->style = BAR_STYLE_FRAMED;
    } else {
        bar->style = BAR_STYLE_PLAIN;
        if (first_letter(style) != '0')
            log_error("widget %s has unknown style '%s'; known styles: '0' or 'H'; using '0'", widget->name.c_str(),
                      style.c_str());
    }

    cfg_lookup_number(s, "update", 1000, 10, -1, &bar->update);
    bar->color_valid[0] = widget_color(s, widget->name.c_str(), "barcolor0", &bar->color[0]);
    bar->color_valid[1] = widget_color(s, widget->name.c_str(), "barcolor1", &bar->color[1]);

    // The end cell is included: a horizontal bar at column 5 with length 10 ends at column 14. The
    // sum is done in long long so that a large length cannot overflow int before the clamp.
    if (bar->direction & BAR_HORIZONTAL) {
        widget->x2 = clamp_to_int(1LL * widget->col + bar->length - 1);
        widget->y2 = widget->row;
    } else {
        widget->x2 = widget->col;
        widget->y2 = clamp_to_int(1LL * widget->row + bar->length - 1);
    }

    // The interval is copied first because release() leaves the unique_ptr empty. From then on the
    // widget owns the state, until bar_quit deletes it.
    const int update = bar->update;
    widget->data = bar.release();
    group_timer_add(bar_update, widget, update, 0);
    return 0;
}

// Clearing data makes a repeated call harmless and lets bar_update return early.
int bar_quit(Widget* widget) {
    BarState* bar = static_cast<BarState*>(widget->data);
    if (!bar) return 0;
    prop_release(&bar->expression);
    prop_release(&bar->expression2);
    prop_release(&bar->min);
    prop_release(&bar->max);
    delete bar;
    widget->data = nullptr;
    return 0;
}

}  // namespace

const WidgetClass Widget_Bar = {"bar", WIDGET_TYPE_RC, bar_init, nullptr, nullptr, bar_quit};
