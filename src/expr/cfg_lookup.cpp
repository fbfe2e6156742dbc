// Evaluated look-ups in the configuration store: compile the stored text, evaluate it, and
// hand out its string or bounded integer form.
#include "expr/cfg_lookup.h"

#include <climits>
#include <cmath>
#include <memory>

#include "core/cfg.h"
#include "core/log.h"
#include "expr/evaluator.h"
#include "expr/value.h"

namespace {

constexpr char kMask[] = "********";

struct ValueDeleter {
    void operator()(ExprValue* value) const { expr_free_value(value); }
};

// Compiles and evaluates a stored text; nullptr when either step fails.
// A secret's compile messages do not quote it.
std::unique_ptr<ExprValue, ValueDeleter> evaluate(const char* text, bool secret) {
    ExprNode* raw_tree = nullptr;
    const int compiled = expr_compile_secret(text, secret, &raw_tree);
    ExprTree tree(raw_tree);
    if (compiled != 0) return nullptr;
    std::unique_ptr<ExprValue, ValueDeleter> value(expr_new_value());
    if (!value || expr_evaluate(tree.get(), value.get()) != 0) return nullptr;
    return value;
}

}  // namespace

std::optional<std::string> cfg_lookup(const char* section, const char* key, const char* defval) {
    const std::optional<std::string> fallback = defval ? std::optional<std::string>(defval) : std::nullopt;
    const char* raw = cfg_lookup_raw(section, key, nullptr);
    if (raw == nullptr) return fallback;
    if (*raw == 0) return std::string();
    const ExprPlace place(cfg_place(section, key));
    auto value = evaluate(raw, cfg_is_secret(cfg_full_key(section, key).c_str()));
    if (!value) return fallback;
    const char* text = expr_to_string(value.get());
    return std::string(text ? text : "");
}

int cfg_lookup_number(const char* section, const char* key, int defval, int min, int max, int* value) {
    *value = defval;
    const char* raw = cfg_lookup_raw(section, key, nullptr);
    if (raw == nullptr || *raw == 0) return 0;
    const std::string name = cfg_full_key(section, key);
    const bool secret = cfg_is_secret(name.c_str());
    const ExprPlace place(cfg_place(section, key));
    auto result = evaluate(raw, secret);
    if (!result) return -1;

    const double number = expr_to_number(result.get());
    // A NaN has no integer; values beyond int are held at its ends rather than wrapped.
    if (std::isnan(number)) return -1;
    int n;
    if (number >= 2147483648.0)
        n = INT_MAX;
    else if (number <= -2147483649.0)
        n = INT_MIN;
    else
        n = static_cast<int>(number);  // truncation toward zero
    *value = n;

    // For a top-level key the name alone, so no stray "." stands in the message.
    if (n < min) {
        if (secret)
            log_error("bad '%s' value '%s' in %s, minimum is %d", name.c_str(), kMask, cfg_file_path(), min);
        else
            log_error("bad '%s' value '%d' in %s, minimum is %d", name.c_str(), n, cfg_file_path(), min);
        *value = min;
        return -1;
    }
    if (max > min && max != -1 && n > max) {
        if (secret)
            log_error("bad '%s' value '%s' in %s, maximum is %d", name.c_str(), kMask, cfg_file_path(), max);
        else
            log_error("bad '%s' value '%d' in %s, maximum is %d", name.c_str(), n, cfg_file_path(), max);
        *value = max;
        return -1;
    }
    return 1;
}
