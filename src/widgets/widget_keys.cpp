/*
 * Checks the keys written in a widget's section against a constant table of the keys its class
 * reads, and logs an error for those that are unknown. widget_check_keys splits the section's key
 * list and asks widget_knows_key about each name, which tries the common keys first and then the
 * row of the class. The same table supplies the listings of classes and keys, so a key newly read
 * by a class has to be added here too, or it will be reported as unknown.
 */
#include "widgets/widget_keys.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/cfg.h"
#include "core/log.h"

namespace {

struct ClassKeys {
    const char* name;
    const char* const* keys;  // nullptr-terminated
};

// Read by add_widget for every class.
constexpr const char* common_keys[] = {"class", "foreground", "background", nullptr};

constexpr const char* text_keys[] = {"prefix", "expression", "postfix", "style", "width", "precision",
                                     "align",  "update",     "speed",   "event", nullptr};
constexpr const char* bar_keys[] = {"expression", "expression2", "min",    "max",       "length",
                                    "direction",  "style",       "update", "barcolor0", "barcolor1",
                                    nullptr};
constexpr const char* icon_keys[] = {"speed", "visible", "frame", nullptr};
constexpr const char* image_keys[] = {"file", "update", "reload", "visible", "inverted", nullptr};
constexpr const char* graph_keys[] = {"expression", "min", "max", "length", "height", "update", "style", nullptr};
constexpr const char* timer_keys[] = {"expression", "update", "active", nullptr};
constexpr const char* keypad_keys[] = {"expression", "state", "position", nullptr};
constexpr const char* gpo_keys[] = {"expression", "update", nullptr};

constexpr ClassKeys class_keys[] = {
    {"text", text_keys},   {"bar", bar_keys},       {"icon", icon_keys}, {"image", image_keys},
    {"graph", graph_keys}, {"timer", timer_keys}, {"keypad", keypad_keys}, {"gpo", gpo_keys},
};

// Relies on the closing nullptr of the array; a list without it would be read past its end.
bool listed(const char* const* keys, const std::string& key) {
    for (const char* const* k = keys; *k; ++k)
        if (strcasecmp(*k, key.c_str()) == 0) return true;
    return false;
}

// The icon's bitmap rows: Bitmap.Row1, Bitmap.Row2, ... (one per pixel row of the cell).
bool is_bitmap_row(const std::string& key) {
    constexpr std::string_view prefix = "bitmap.row";
    // The length test turns away a bare "Bitmap.Row" without a number. "Bitmap.Row12" passes,
    // "Bitmap.Row1a" fails at the digit loop below.
    if (key.size() <= prefix.size() || strncasecmp(key.c_str(), prefix.data(), prefix.size()) != 0) return false;
    for (std::size_t i = prefix.size(); i < key.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
    return true;
}

}  // namespace

std::vector<const char*> widget_key_classes() {
    std::vector<const char*> names;
    for (const ClassKeys& c : class_keys) names.push_back(c.name);
    return names;
}

// An unlisted class gives an empty vector. The pointers refer to string literals, so they stay
// valid after the vector is gone.
std::vector<const char*> widget_class_keys(const char* class_name) {
    std::vector<const char*> keys;
    for (const ClassKeys& c : class_keys)
        if (strcasecmp(c.name, class_name) == 0)
            for (const char* const* k = c.keys; *k; ++k) keys.push_back(*k);
    return keys;
}

bool widget_knows_key(const char* class_name, const char* key) {
    const std::string k = key;
    if (listed(common_keys, k)) return true;
    for (const ClassKeys& c : class_keys) {
        if (strcasecmp(c.name, class_name) != 0) continue;
        if (listed(c.keys, k)) return true;
        // The class has been found, so the answer is final here; going on would reach the lenient
        // return at the end and accept every mistyped key.
        return strcasecmp(c.name, "icon") == 0 && is_bitmap_row(k);
    }
    // A class of some other driver: its keys are not known here, so none is questioned.
    return true;
}

void widget_check_keys(const char* name, const char* class_name) {
    const std::string section = std::string("Widget:") + name;
    const std::string list = cfg_list_keys(section.c_str());
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find('|', start);
        // The last key has no separator after it, so it ends with the list. For "a|b" the keys
        // start at 0 and 2, then start becomes 4, beyond the size of 3, and the loop stops. An
        // empty list runs through once with an empty key, which is skipped.
        if (end == std::string::npos) end = list.size();
        const std::string key = list.substr(start, end - start);
        if (!key.empty() && !widget_knows_key(class_name, key.c_str()))
            log_error("widget '%s': unknown key '%s' in %s, ignored", name, key.c_str(), cfg_file_path());
        start = end + 1;
    }
}
