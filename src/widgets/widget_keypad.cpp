// Keypad widget: binds an expression to a key of a display that has keys.
#include <strings.h>

#include <memory>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/truncate.h"
#include "expr/cfg_lookup.h"
#include "expr/property.h"
#include "widgets/widget_classes.h"

namespace {

// Key codes: one state part plus one position part.
constexpr int KEY_PRESSED = 64;
constexpr int KEY_RELEASED = 128;

struct KeyPosition {
    const char* word;
    int code;
};
constexpr KeyPosition key_positions[] = {
    {"up", 1}, {"down", 2}, {"left", 4}, {"right", 8}, {"cancel", 32},
};
constexpr int KEY_CONFIRM = 16;  // any other position word

struct KeypadState {
    Property expression;
    int key = 0;
};

// Both words have a fallback, so a mistyped setting still yields a usable code: anything but
// "released" counts as pressed, and a position missing from the table counts as confirm. Case is
// ignored. For example, "Released" with "left" gives 128 + 4 = 132, and "pressed" with "confirm"
// gives 64 + 16 = 80.
int key_code(const char* state, const char* position) {
    int code = strcasecmp(state, "released") == 0 ? KEY_RELEASED : KEY_PRESSED;
    int part = KEY_CONFIRM;
    for (const KeyPosition& p : key_positions)
        if (strcasecmp(position, p.word) == 0) part = p.code;
    // The parts are distinct powers of two, so no two pairs of state and position share a sum.
    return code + part;
}

int keypad_init(Widget* widget) {
    const std::string section = "Widget:" + widget->name;
    auto state = std::make_unique<KeypadState>();
    prop_load(section.c_str(), "expression", nullptr, &state->expression);
    const std::string pressed = cfg_lookup(section.c_str(), "state", "pressed").value_or("pressed");
    const std::string position = cfg_lookup(section.c_str(), "position", "confirm").value_or("confirm");
    state->key = key_code(pressed.c_str(), position.c_str());
    // From here the widget owns the state through a raw pointer, and keypad_quit has to delete it.
    widget->data = state.release();
    widget->x2 = -1;
    widget->y2 = -1;
    return 0;
}

// The result is the freshly evaluated expression cut to an int; 0 also stands for a widget without
// state.
int keypad_action(Widget* widget) {
    KeypadState* state = static_cast<KeypadState*>(widget->data);
    if (!state) return 0;
    prop_evaluate(&state->expression);
    return truncate_to_int(prop_number(&state->expression));
}

// needle: pointer to the int key code of the key event.
int keypad_match(Widget* widget, void* needle) {
    const KeypadState* state = static_cast<const KeypadState*>(widget->data);
    if (!state || !needle) return -1;
    // As with strcmp, 0 means a match. The whole code is compared, so pressing and releasing the
    // same key are different events.
    return state->key == *static_cast<const int*>(needle) ? 0 : -1;
}

int keypad_quit(Widget* widget) {
    KeypadState* state = static_cast<KeypadState*>(widget->data);
    if (!state) return 0;
    prop_release(&state->expression);
    delete state;
    // Cleared so that a second quit, or a later action or match, finds null and returns early.
    widget->data = nullptr;
    return 0;
}

}  // namespace

const WidgetClass Widget_Keypad = {"keypad", WIDGET_TYPE_KEYPAD, keypad_init, keypad_action, keypad_match,
                                   keypad_quit};
