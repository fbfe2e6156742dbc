// Layout loader: one widget per placement key of a "Layout:" section.
#include "widgets/layout.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/log.h"
#include "core/truncate.h"
#include "drivers/gfx.h"
#include "expr/cfg_lookup.h"
#include "widgets/widget.h"

namespace {

constexpr int MAX_LAYER = GFX_LAYERS - 1;

std::vector<std::string> split_keys(const char* section) {
    std::string list = cfg_list_keys(section);
    for (char& c : list) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find('|', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) keys.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return keys;
}

// sscanf stops quietly at the first mismatch, so a form only counts when all its numbers
// were read and %n shows that the whole key was consumed (row1.col1x is no placement).
bool match1(const std::string& key, const char* form, int* a) {
    int used = -1;
    return std::sscanf(key.c_str(), form, a, &used) == 1 && used == static_cast<int>(key.size());
}

bool match3(const std::string& key, const char* form, int* a, int* b, int* c) {
    int used = -1;
    return std::sscanf(key.c_str(), form, a, b, c, &used) == 3 && used == static_cast<int>(key.size());
}

bool match2(const std::string& key, const char* form, int* a, int* b) {
    int used = -1;
    return std::sscanf(key.c_str(), form, a, b, &used) == 2 && used == static_cast<int>(key.size());
}

// Keys count from 1, the widget record from 0; the smallest int has no predecessor.
int from_one(int n) { return clamp_to_int(n - 1LL); }

struct Placement {
    int kind;
    int layer;
    int row;
    int col;
};

// The placement a key asks for; nullopt for keys of no known form and for bad layers.
std::optional<Placement> parse_key(const char* section, const std::string& key) {
    int l = 0, a = 0, b = 0;
    int kind = 0;
    if (match3(key, "layer:%d.x%d.y%d%n", &l, &a, &b))
        kind = WIDGET_TYPE_XY;
    else if (match3(key, "layer:%d.row%d.col%d%n", &l, &a, &b))
        kind = WIDGET_TYPE_RC;
    if (kind) {
        if (l < 0 || l > MAX_LAYER) {
            log_error("%s: layer %d out of bounds (0..%d)", section, l, MAX_LAYER);
            return std::nullopt;
        }
        // In the pixel form the number after x is the vertical offset, so it lands in row.
        return Placement{kind, l, from_one(a), from_one(b)};
    }
    if (match1(key, "gpo%d%n", &a)) return Placement{WIDGET_TYPE_GPO, 0, from_one(a), 0};
    if (match1(key, "timer%d%n", &a)) return Placement{WIDGET_TYPE_TIMER, 0, from_one(a), 0};
    if (match1(key, "keypad%d%n", &a)) return Placement{WIDGET_TYPE_KEYPAD, 0, from_one(a), 0};
    return std::nullopt;
}

void migrate_old_keys(const char* section) {
    for (const std::string& key : split_keys(section)) {
        int row = 0, col = 0;
        if (!match2(key, "row%d.col%d%n", &row, &col)) continue;
        const std::string new_key = "Layer:1." + key;
        log_debug("layout: %s: migrating '%s' to '%s'", section, key.c_str(), new_key.c_str());
        if (cfg_rename(section, key.c_str(), new_key.c_str()) != 0)
            log_error("WARNING: %s: both keys '%s' and '%s' may not exist!", section, key.c_str(), new_key.c_str());
    }
}

}  // namespace

int layout_load(const char* layout) {
    log_info("initializing layout '%s'", layout);
    const std::string section = std::string("Layout:") + layout;

    migrate_old_keys(section.c_str());

    for (const std::string& key : split_keys(section.c_str())) {
        const std::optional<Placement> place = parse_key(section.c_str(), key);
        if (!place) continue;
        const std::optional<std::string> name = cfg_lookup(section.c_str(), key.c_str(), nullptr);
        if (!name || name->empty()) {
            // Skipped as ever; but a value that was written (an unquoted name) is said once.
            const char* raw = cfg_lookup_raw(section.c_str(), key.c_str(), nullptr);
            const std::size_t length = raw ? std::strlen(raw) : 0;
            const bool literal = length > 0 && (raw[0] == '\'' || raw[0] == '"') && raw[length - 1] == raw[0];
            if (length > 0 && !literal) {
                log_error("%s: '%s' places no widget: its value is empty", section.c_str(), key.c_str());
                cfg_explain_missing(section.c_str(), key.c_str());
            }
            continue;
        }
        add_widget(name->c_str(), place->kind, place->layer, place->row, place->col);
    }
    return 0;
}

bool layout_exists(const char* layout) {
    const std::string section = std::string("Layout:") + layout;
    return !cfg_list_keys(section.c_str()).empty();
}

int layout_load_configured() {
    const auto layout = cfg_lookup(nullptr, "Layout", nullptr);
    if (!layout || layout->empty()) {
        log_error("missing 'Layout' entry in %s!", cfg_file_path());
        cfg_explain_missing(nullptr, "Layout");
        return 1;
    }
    if (!layout_exists(layout->c_str())) {
        log_error("missing 'Layout:%s' section in %s!", layout->c_str(), cfg_file_path());
        return 1;
    }
    layout_load(layout->c_str());
    return 0;
}
