// Graph widget: the recent history of a value, one pixel column per update, newest on the right.
#include "widgets/widget_graph.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "core/truncate.h"
#include "drivers/drv.h"
#include "expr/cfg_lookup.h"
#include "sched/timer.h"
#include "widgets/widget_classes.h"

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

// A graph wider or higher than any display is a configuration mistake; its history must not
// take all memory.
constexpr int MAX_CELLS = 1024;

int first_letter(const std::string& text) {
    return text.empty() ? 0 : std::toupper(static_cast<unsigned char>(text[0]));
}

// The value of a source that failed is an empty text: a gap, not a zero.
double sample(Property* property) {
    const ExprValue& value = property->value;
    if (value.kind & EXPR_NUMBER) return value.number;
    if (value.kind == EXPR_EMPTY || !value.string || !*value.string) return NO_VALUE;
    return prop_number(property);
}

void graph_update(void* data) {
    Widget* widget = static_cast<Widget*>(data);
    GraphState* graph = static_cast<GraphState*>(widget->data);
    if (!graph) return;

    double v = NO_VALUE;
    if (prop_valid(&graph->expression)) {
        prop_evaluate(&graph->expression);
        v = sample(&graph->expression);
    }
    if (!graph->values.empty()) {
        graph->values[graph->next] = v;
        graph->next = (graph->next + 1) % graph->values.size();
    }

    double low = 0;
    if (prop_valid(&graph->min)) {
        prop_evaluate(&graph->min);
        low = prop_number(&graph->min);
    }
    double high;
    if (prop_valid(&graph->max)) {
        prop_evaluate(&graph->max);
        high = prop_number(&graph->max);
    } else {
        // The top follows the largest value in the window, so a peak that left it no longer
        // flattens the rest; at least one above the bottom, so a flat graph has a scale.
        high = low + 1;
        for (const double value : graph->values)
            if (value > high) high = value;
    }
    if (low != graph->scale_low || high != graph->scale_high) {
        log_debug("widget_graph: Graph '%s': new scale %G - %G", widget->name.c_str(), low, high);
        graph->scale_low = low;
        graph->scale_high = high;
    }

    if (widget->wclass && widget->wclass->draw) widget->wclass->draw(widget);
}

int graph_init(Widget* widget) {
    const std::string section = "Widget:" + widget->name;
    const char* s = section.c_str();
    auto graph = std::make_unique<GraphState>();

    prop_load(s, "expression", nullptr, &graph->expression);
    prop_load(s, "min", nullptr, &graph->min);
    prop_load(s, "max", nullptr, &graph->max);
    if (!prop_valid(&graph->expression)) log_error("Warning: widget %s has no expression", s);

    cfg_lookup_number(s, "length", 1, 1, MAX_CELLS, &graph->length);
    cfg_lookup_number(s, "height", 1, 1, MAX_CELLS, &graph->height);

    const std::string style = cfg_lookup(s, "style", "area").value_or("area");
    if (first_letter(style) == 'L') {
        graph->style = GRAPH_STYLE_LINE;
    } else {
        graph->style = GRAPH_STYLE_AREA;
        if (first_letter(style) != 'A')
            log_error("widget %s has unknown style '%s'; known styles: 'area' or 'line'; using 'area'",
                      widget->name.c_str(), style.c_str());
    }

    cfg_lookup_number(s, "update", 1000, 10, -1, &graph->update);

    // One value per pixel column of the graph.
    graph->values.assign(static_cast<std::size_t>(std::max(1LL, 1LL * graph->length * std::max(cell_width, 1))),
                         NO_VALUE);

    widget->x2 = clamp_to_int(1LL * widget->col + graph->length - 1);
    widget->y2 = clamp_to_int(1LL * widget->row + graph->height - 1);

    const int update = graph->update;
    widget->data = graph.release();
    group_timer_add(graph_update, widget, update, 0);
    return 0;
}

int graph_quit(Widget* widget) {
    GraphState* graph = static_cast<GraphState*>(widget->data);
    if (!graph) return 0;
    prop_release(&graph->expression);
    prop_release(&graph->min);
    prop_release(&graph->max);
    delete graph;
    widget->data = nullptr;
    return 0;
}

}  // namespace

double graph_value(const GraphState& graph, int x, int width) {
    const std::size_t size = graph.values.size();
    const long long age = 1LL * width - 1 - x;  // updates since this column's value came
    if (age < 0 || static_cast<unsigned long long>(age) >= size) return NO_VALUE;
    return graph.values[(graph.next + size - 1 - static_cast<std::size_t>(age)) % size];
}

const WidgetClass Widget_Graph = {"graph", WIDGET_TYPE_RC, graph_init, nullptr, nullptr, graph_quit};
