// Icon widget: a bitmap of one character cell, optionally animated through several frames.
#include "widgets/widget_icon.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/truncate.h"
#include "drivers/drv.h"
#include "expr/cfg_lookup.h"
#include "sched/timer.h"
#include "widgets/widget_classes.h"

namespace {

// Row i of every frame comes from the key Bitmap.Row<i>, frames separated by '|'. A frame
// exists once any row puts a character into it, so a trailing '|' adds none.
void build_bitmap(const char* section, IconState* icon) {
    const int rows = cell_height;
    for (int i = 1; i <= rows; i++) {
        char key[32];
        std::snprintf(key, sizeof key, "Bitmap.Row%d", i);
        const std::string text = cfg_lookup(section, key, "").value_or("");
        int frame = 0;
        for (const char c : text) {
            if (frame >= icon->frames) {
                icon->frames++;
                icon->bitmap.resize(static_cast<std::size_t>(icon->frames) * rows, 0);
            }
            if (c == '|') {
                frame++;
                continue;
            }
            // Shifting left puts the last character of a frame into bit 0.
            unsigned char& bits = icon->bitmap[static_cast<std::size_t>(frame) * rows + (i - 1)];
            bits = static_cast<unsigned char>((bits << 1) | (c == '*' ? 1 : 0));
        }
    }
}

void icon_update(void* data) {
    Widget* widget = static_cast<Widget*>(data);
    IconState* icon = static_cast<IconState*>(widget->data);
    if (!icon) return;

    // Instances of one name share one animation, which only the first one advances.
    if (!widget->parent) {
        prop_evaluate(&icon->speed);
        prop_evaluate(&icon->visible);
        prop_evaluate(&icon->frame);
        const int frame = truncate_to_int(prop_number(&icon->frame));
        if (frame >= 0 && frame < icon->frames) {
            icon->current = frame;
        } else if (icon->frames > 0) {
            icon->current = (icon->current + 1) % icon->frames;
        }
        // Every place shows the new frame at once: the places' own timers may run in any
        // order, and one that ran before this step would show the old frame until its next.
        draw_places(icon->places);
    } else if (widget->wclass && widget->wclass->draw) {
        widget->wclass->draw(widget);
    }

    const double speed = prop_number(&icon->speed);
    if (speed > 0) group_timer_add(icon_update, widget, truncate_to_int(speed), 1);
}

int icon_init(Widget* widget) {
    if (widget->parent) {
        widget->data = widget->parent->data;
        if (widget->data) static_cast<IconState*>(widget->data)->places.push_back(widget);
    } else {
        const std::string section = "Widget:" + widget->name;
        auto icon = std::make_unique<IconState>();
        icon->places.push_back(widget);
        prop_load(section.c_str(), "speed", "100", &icon->speed);
        prop_load(section.c_str(), "visible", "1", &icon->visible);
        prop_load(section.c_str(), "frame", "-1", &icon->frame);
        build_bitmap(section.c_str(), icon.get());
        widget->data = icon.release();
        widget->x2 = widget->col + 1;
        widget->y2 = widget->row + 1;
    }
    icon_update(widget);
    return 0;
}

int icon_quit(Widget* widget) {
    // The state belongs to the first instance; the others only borrow it.
    if (widget->parent) {
        widget->data = nullptr;
        return 0;
    }
    IconState* icon = static_cast<IconState*>(widget->data);
    if (!icon) return 0;
    prop_release(&icon->speed);
    prop_release(&icon->visible);
    prop_release(&icon->frame);
    delete icon;
    widget->data = nullptr;
    return 0;
}

}  // namespace

const WidgetClass Widget_Icon = {"icon", WIDGET_TYPE_RC, icon_init, nullptr, nullptr, icon_quit};
