// Plugin string: length, upper case, search and substring of string forms.
#include <cmath>
#include <cstring>
#include <string>

#include "core/log.h"
#include "expr/builtins.h"
#include "expr/value.h"

namespace {

// An empty value has no string form; it reads as "".
const char* text_of(ExprValue* value) {
    const char* text = expr_to_string(value);
    return text ? text : "";
}

// A number truncated toward zero and held to 0 .. limit (NaN gives 0).
std::size_t clamped_count(double number, std::size_t limit) {
    const double count = std::trunc(number);
    if (!(count > 0)) return 0;
    return count >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(count);
}

void fn_strlen(ExprValue* result, ExprValue* s) {
    expr_set_number(result, static_cast<double>(std::strlen(text_of(s))));
}

// ASCII letters only, whatever the locale, so multi-byte characters stay intact.
void fn_strupper(ExprValue* result, ExprValue* s) {
    std::string text = text_of(s);
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    expr_set_string(result, text.c_str());
}

void fn_strstr(ExprValue* result, ExprValue* haystack, ExprValue* needle) {
    const char* text = text_of(haystack);
    const char* found = std::strstr(text, text_of(needle));
    expr_set_number(result, found ? static_cast<double>(found - text) : -1.0);
}

// substr(s, start [, length])
void fn_substr(ExprValue* result, int argc, ExprValue** argv) {
    if (argc < 2 || argc > 3) {
        log_error("substr(): wrong number of parameters");
        expr_set_string(result, "");
        return;
    }
    const std::string text = text_of(argv[0]);
    const std::size_t start = clamped_count(expr_to_number(argv[1]), text.size());
    std::size_t length = text.size() - start;
    if (argc == 3) length = clamped_count(expr_to_number(argv[2]), length);
    expr_set_string(result, text.substr(start, length).c_str());
}

}  // namespace

int plugin_init_string() {
    expr_register_function("strlen", 1, fn_strlen);
    expr_register_function("strupper", 1, fn_strupper);
    expr_register_function("strstr", 2, fn_strstr);
    expr_register_function("substr", -1, fn_substr);
    return 0;
}

void plugin_exit_string() {}
