// Widget registry: the classes the current display can show and the widgets the layout placed.
#include "widgets/widget.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/log.h"
#include "drivers/drv.h"
#include "expr/cfg_lookup.h"
#include "widgets/widget_keys.h"

namespace {

// Widgets point at elements of this vector, so it must not grow once a widget exists;
// add_widget_called enforces that.
std::vector<WidgetClass> classes;
// A fixed array rather than a growing vector: widgets keep pointers to their parents,
// so a widget must never move once it has been created.
std::unique_ptr<Widget[]> widgets;
int widget_count = 0;
bool add_widget_called = false;

// Ignores case, so names differing only in case count as the same class.
const WidgetClass* find_class(const char* name) {
    for (const WidgetClass& wclass : classes)
        if (strcasecmp(wclass.name, name) == 0) return &wclass;
    return nullptr;
}

// Strict overlap: spans that only touch, and single-row or single-column spans, never overlap.
bool spans_overlap(int a1, int a2, int b1, int b2) {
    // The ends may come in either order: 5,2 against 4,8 becomes 2..5 and 4..8, which overlap
    // because 4 < 5 and 2 < 8. For 0..5 and 5..9 the test 5 < 5 fails.
    const int a_low = std::min(a1, a2), a_high = std::max(a1, a2);
    const int b_low = std::min(b1, b2), b_high = std::max(b1, b2);
    return b_low < a_high && a_low < b_high;
}

// An end of -1 is the default of a widget whose extent was never set, so it cannot be compared.
// Otherwise both the columns and the rows must overlap.
bool intersects(const Widget& a, const Widget& b) {
    if (a.x2 == -1 || a.y2 == -1 || b.x2 == -1 || b.y2 == -1) return false;
    return spans_overlap(a.col, a.x2, b.col, b.x2) && spans_overlap(a.row, a.y2, b.row, b.y2);
}

// kind is the type the class was registered with, not the one the layout asked for. Kinds other
// than RC and XY are reported by number.
void report_not_applicable(const char* name, const char* class_text, int kind) {
    log_error("widget '%s': class '%s' not applicable", name, class_text);
    switch (kind) {
    case WIDGET_TYPE_RC:
        log_error("  Widgetclass %s is placed by Row/Column", class_text);
        break;
    case WIDGET_TYPE_XY:
        log_error("  Widgetclass %s is placed by X/Y", class_text);
        break;
    default:
        log_error("  Widgetclass %s has unknown type %d", class_text, kind);
        break;
    }
}

}  // namespace

// Must run before the first add_widget(). The struct is copied but its name pointer is not
// duplicated, so that string has to outlive the registration.
int register_widget(const WidgetClass* widget_class) {
    if (add_widget_called) {
        log_error("internal error: register_widget(%s) after add_widget()", widget_class->name);
        return -1;
    }
    if (find_class(widget_class->name)) {
        log_error("internal error: widget '%s' already exists!", widget_class->name);
        return -1;
    }
    classes.push_back(*widget_class);
    return 0;
}

std::vector<std::string> widget_class_names() {
    std::vector<std::string> names;
    for (const WidgetClass& wclass : classes) names.emplace_back(wclass.name);
    return names;
}

namespace {

// A widget placed beyond the display is clipped or not shown at all, and the layout key
// that put it there is the mistake: said once per placement, in the key's own terms.
void check_placement(const Widget& w) {
    if (layout_cols <= 0 || display_rows <= 0 || display_cols <= 0 || w.x2 < 0 || w.y2 < 0) return;
    const char* cls = w.wclass->name;
    long long x0 = w.col, x1 = w.col, y0 = w.row, y1 = w.row;  // last pixel or cell, inclusive
    if (strcasecmp(cls, "text") == 0) {
        x1 = std::max(w.col, w.x2 - 1);
    } else if (strcasecmp(cls, "bar") == 0 || strcasecmp(cls, "graph") == 0) {
        x1 = w.x2;
        y1 = w.y2;
    } else if (strcasecmp(cls, "image") == 0) {
        x1 = std::max(w.col, w.x2 - 1);
        y1 = std::max(w.row, w.y2 - 1);
    } else if (strcasecmp(cls, "icon") != 0) {
        return;  // a class whose extent is not known here
    }
    const bool cells = w.wclass->type == WIDGET_TYPE_RC;
    const long long cw = cells ? cell_width : 1, ch = cells ? cell_height : 1;
    const bool outside = x0 < 0 || y0 < 0 || x0 * cw >= display_cols || y0 * ch >= display_rows;
    const bool past = (x1 + 1) * cw > display_cols || (y1 + 1) * ch > display_rows;
    if (!outside && !past) return;
    const char* what = outside ? "lies outside the display" : "runs past the display";
    const char* result = outside ? "not shown" : "clipped";
    if (cells)
        log_error("widget '%s' at Row%d.Col%d %s (%d rows of %d columns): %s", w.name.c_str(), w.row + 1, w.col + 1,
                  what, display_rows / cell_height, display_cols / cell_width, result);
    else
        log_error("widget '%s' at X%d.Y%d %s (%dx%d pixels): %s", w.name.c_str(), w.row + 1, w.col + 1, what,
                  display_cols, display_rows, result);
}

}  // namespace

int add_widget(const char* name, int type, int layer, int row, int col) {
    add_widget_called = true;

    const std::string section = std::string("Widget:") + name;
    const std::optional<std::string> class_text = cfg_lookup(section.c_str(), "class", nullptr);
    if (!class_text || class_text->empty()) {
        log_error("error: widget '%s' has no class!", name);
        // The usual cause is a name in the layout that matches no section (a typo).
        if (cfg_list_keys(section.c_str()).empty())
            log_error("  there is no section 'Widget %s { ... }' in %s", name, cfg_file_path());
        else
            log_error("  its section 'Widget %s' has no key class (such as class 'Text')", name);
        return -1;
    }

    Rgba fg{}, bg{};
    const int fg_valid = widget_color(section.c_str(), name, "foreground", &fg);
    const int bg_valid = widget_color(section.c_str(), name, "background", &bg);

    const WidgetClass* wclass = find_class(class_text->c_str());
    if (!wclass) {
        log_error("widget '%s': class '%s' not supported", name, class_text->c_str());
        return -1;
    }
    if (wclass->type != type) {
        report_not_applicable(name, class_text->c_str(), wclass->type);
        return -1;
    }

    if (!widgets) {
        widgets.reset(new (std::nothrow) Widget[MAX_WIDGETS]);
        if (!widgets) {
            log_error("internal error: allocation of widget buffer failed: %s", std::strerror(ENOMEM));
            return -1;
        }
    }
    if (widget_count >= MAX_WIDGETS) {
        log_error("internal error: widget buffer full! Tried to allocate %d widgets (max: %d)", widget_count,
                  MAX_WIDGETS);
        return -1;
    }

    Widget* parent = nullptr;
    for (int i = 0; i < widget_count && !parent; i++)
        if (widgets[i].name == name) parent = &widgets[i];

    Widget& widget = widgets[widget_count++];
    widget = Widget{};
    widget.name = name;
    widget.wclass = wclass;
    widget.parent = parent;
    widget.fg_color = fg;
    widget.bg_color = bg;
    widget.fg_valid = fg_valid;
    widget.bg_valid = bg_valid;
    widget.layer = layer;
    widget.row = row;
    widget.col = col;

    // The widget stays in the table whatever its init says: the class has reported why.
    if (wclass->init) wclass->init(&widget);
    // Once per widget, not once per place.
    if (!parent) widget_check_keys(name, wclass->name);
    check_placement(widget);

    const bool xy = type == WIDGET_TYPE_XY;
    log_info(" widget '%s': Class '%s', Parent '%s', Layer %d, %s %d, %s %d (to %d,%d)", name, wclass->name,
             parent ? parent->name.c_str() : "<root>", layer, xy ? "Y" : "Row", row, xy ? "X" : "Col", col,
             widget.y2, widget.x2);

    for (int i = 0; i < widget_count - 1; i++) {
        const Widget& other = widgets[i];
        if (other.layer == widget.layer && intersects(other, widget))
            log_info("WARNING widget %s(%i,%i) intersects with %s(%i,%i) on layer %d", other.name.c_str(), other.row,
                     other.col, widget.name.c_str(), widget.row, widget.col, layer);
    }
    return 0;
}

// Returns the first match in placement order. The needle goes unchanged to the class's find, which
// alone interprets it; classes without one are skipped.
Widget* find_widget(int type, void* needle) {
    for (int i = 0; i < widget_count; i++) {
        Widget& widget = widgets[i];
        if (widget.wclass->type == type && widget.wclass->find && widget.wclass->find(&widget, needle) == 0)
            return &widget;
    }
    return nullptr;
}

// The return value tells whether *color is usable: 1 for a parsed color, 0 otherwise. An absent or
// empty setting is silent, an illegal one is logged.
int widget_color(const char* section, const char* name, const char* key, Rgba* color) {
    *color = Rgba{};
    const std::optional<std::string> text = cfg_lookup(section, key, nullptr);
    if (!text || text->empty()) return 0;
    if (parse_rgba(text->c_str(), color) != 0) {
        log_error("widget '%s': ignoring illegal %s color '%s'", name, key, text->c_str());
        return 0;
    }
    return 1;
}

void draw_places(const std::vector<Widget*>& places) {
    for (Widget* place : places)
        if (place->wclass && place->wclass->draw) place->wclass->draw(place);
}

bool widget_cells_shared(const Widget* widget, int row, int col, int row2, int col2) {
    for (int i = 0; i < widget_count; i++) {
        const Widget& other = widgets[i];
        if (&other == widget || other.layer != widget->layer || other.x2 == -1 || other.y2 == -1) continue;
        if (other.wclass && other.wclass->type == WIDGET_TYPE_XY) return true;
        // Ends taken as included: one cell too many for some classes, never one too few.
        if (std::min(other.row, other.y2) <= row2 && row <= std::max(other.row, other.y2) &&
            std::min(other.col, other.x2) <= col2 && col <= std::max(other.col, other.x2))
            return true;
    }
    return false;
}

// A parent sits in a lower slot than its further places, so its quit has run and its name is empty
// by the time theirs are called. Classes go last because the loop reaches quit through them.
// Widget pointers obtained earlier are invalid afterwards.
void release_widgets() {
    for (int i = 0; i < widget_count; i++) {
        Widget& widget = widgets[i];
        if (widget.wclass->quit) widget.wclass->quit(&widget);
        widget.name.clear();
    }
    widgets.reset();
    widget_count = 0;
    classes.clear();
    // The registry is empty again, so classes may be registered anew (a driver started
    // again in the same process, or the next test).
    add_widget_called = false;
}
