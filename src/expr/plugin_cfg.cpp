// Plugin cfg: the Variables section as expression variables, and cfg() to read any key.
#include <cstring>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "expr/builtins.h"
#include "expr/cfg_lookup.h"
#include "expr/evaluator.h"
#include "expr/value.h"

namespace {

// A value may call cfg() for another key, whose value may do the same: chains of a few keys
// are normal, a key that names itself (or two that name each other) never ends.
constexpr int MAX_CFG_NESTING = 10;
int cfg_nesting = 0;

// cfg(part, ...): the parts joined by "." name a full key; its evaluated value as a string.
void cfg_function(ExprValue* result, int argc, ExprValue** argv) {
    std::string key;
    for (int i = 0; i < argc; ++i) {
        if (i) key += '.';
        const char* part = expr_to_string(argv[i]);
        if (part) key += part;
    }
    if (cfg_nesting >= MAX_CFG_NESTING) {
        log_error("cfg: lookup of '%s' nested more than %d deep (does a key refer to itself?)", key.c_str(),
                  MAX_CFG_NESTING);
        expr_set_string(result, "");
        return;
    }
    ++cfg_nesting;
    const auto value = key.empty() ? std::nullopt : cfg_lookup(nullptr, key.c_str(), "");
    --cfg_nesting;
    expr_set_string(result, value ? value->c_str() : "");
}

void define_variable(const std::string& key) {
    // Only plain names: the block's keys are variable names, nested blocks have no meaning here.
    if (key.find_first_of(".:") != std::string::npos) {
        log_error("ignoring variable '%s' from %s: structures not allowed", key.c_str(), cfg_file_path());
        return;
    }
    const char* text = cfg_lookup_raw("Variables", key.c_str(), "");
    if (*text == '\0') return;

    // A password kept here is masked as in the store's dump, in both of its forms.
    std::string full_key("Variables.");
    full_key += key;
    const bool secret = cfg_is_secret(full_key.c_str());
    ExprNode* compiled = nullptr;
    const int compile_result = [&] {
        const ExprPlace place(cfg_place("Variables", key.c_str()));
        return expr_compile_secret(text, secret, &compiled);
    }();
    const ExprTree tree(compiled);
    ExprValue value;
    if (compile_result != 0 || expr_evaluate(tree.get(), &value) != 0) {
        log_error("error evaluating variable '%s' from %s", key.c_str(), cfg_file_path());
        expr_clear_value(&value);
        return;
    }
    expr_set_variable(key.c_str(), &value);
    if (secret) {
        log_debug("plugin_cfg: Variable %s = '%s' (%s)", key.c_str(), "********", "********");
    } else {
        const char* shown = expr_to_string(&value);
        log_debug("plugin_cfg: Variable %s = '%s' (%g)", key.c_str(), shown ? shown : "", expr_to_number(&value));
    }
    expr_clear_value(&value);
}

// Runs before any other plugin, so the expressions see literals, operators and the variables
// defined before them in table order, but no functions and no Pi or e yet.
void define_variables() {
    const std::string keys = cfg_list_keys("Variables");
    std::size_t start = 0;
    while (start <= keys.size()) {
        std::size_t end = keys.find('|', start);
        if (end == std::string::npos) end = keys.size();
        if (end > start) define_variable(keys.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

int plugin_init_cfg() {
    define_variables();
    expr_register_function("cfg", -1, cfg_function);
    return 0;
}

void plugin_exit_cfg() {}
