// Widget properties: a configured expression compiled once, re-evaluated on each refresh.
#include "expr/property.h"

#include <cstring>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/log.h"

void prop_load(const char* section, const char* key, const char* defval, Property* property) {
    if (property == nullptr) {
        log_error("Property: internal error: NULL property");
        return;
    }
    property->name = key != nullptr ? key : "";
    property->expression = key != nullptr ? cfg_lookup_raw(section, key, nullptr) : nullptr;
    if (property->expression != nullptr) {
        property->valid = 1;
    } else {
        property->valid = 0;
        property->expression = defval;
        if (defval != nullptr && *defval != '\0')
            log_debug("property: Notice: using default value <%s> for property '%s.%s'", defval,
                      section != nullptr ? section : "", property->name.c_str());
    }
    property->tree = nullptr;
    // A failure leaves no tree; the evaluator has said why, and evaluation gives "".
    std::string full_key = section != nullptr && *section ? std::string(section) + "." : std::string();
    full_key += property->name;
    // A default is no text of the file: it has no place there.
    std::optional<ExprPlace> place;
    if (property->valid) place.emplace(cfg_place(section, property->name.c_str()));
    expr_compile_secret(property->expression, cfg_is_secret(full_key.c_str()), &property->tree);
}

int prop_valid(const Property* property) {
    if (property == nullptr) {
        log_error("Property: internal error: NULL property");
        return 0;
    }
    return property->valid;
}

int prop_evaluate(Property* property) {
    if (property == nullptr) {
        log_error("Property: internal error: NULL property");
        return 0;
    }
    // The tree keeps its result until its next run, so the old value is compared with it
    // where it lies and then overwritten in place: no copy, and a buffer of the same size is
    // reused. The new value is exactly what a copy into a cleared value would be.
    ExprValue& value = property->value;
    const ExprValue* fresh = expr_evaluate_tree(property->tree);
    const std::int32_t fresh_capacity = fresh->string != nullptr ? fresh->capacity : 0;

    int changed = 1;
    if ((fresh->kind & EXPR_NUMBER) && (value.kind & EXPR_NUMBER) && fresh->number == value.number) changed = 0;
    if ((fresh->kind & EXPR_STRING) && (value.kind & EXPR_STRING) && fresh_capacity == value.capacity) {
        const bool has_string = fresh->string != nullptr;
        const bool old_has_string = value.string != nullptr;
        if (!has_string && !old_has_string) {
            changed = 0;
        } else if (has_string && old_has_string && std::strcmp(fresh->string, value.string) == 0) {
            changed = 0;
        }
    }
    expr_assign_value(&value, fresh);
    return changed;
}

double prop_number(Property* property) {
    if (property == nullptr) {
        log_error("Property: internal error: NULL property");
        return 0;
    }
    return expr_to_number(&property->value);
}

const char* prop_string(Property* property) {
    if (property == nullptr) {
        log_error("Property: internal error: NULL property");
        return nullptr;
    }
    return expr_to_string(&property->value);
}

void prop_release(Property* property) {
    if (property == nullptr) return;
    std::string().swap(property->name);
    property->expression = nullptr;
    expr_free_tree(property->tree);
    property->tree = nullptr;
    expr_clear_value(&property->value);
    property->valid = 0;
}
