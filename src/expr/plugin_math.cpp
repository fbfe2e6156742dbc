// Plugin math: numeric functions and the constants Pi and e.
#include <cmath>
#include <numbers>

#include "core/log.h"
#include "expr/builtins.h"
#include "expr/value.h"

namespace {

// Domain errors are not checked or logged here: the math library's result goes straight out, so
// sqrt(-1) yields NaN and ln(0) negative infinity.
void fn_sqrt(ExprValue* result, ExprValue* x) { expr_set_number(result, std::sqrt(expr_to_number(x))); }
void fn_exp(ExprValue* result, ExprValue* x) { expr_set_number(result, std::exp(expr_to_number(x))); }
void fn_ln(ExprValue* result, ExprValue* x) { expr_set_number(result, std::log(expr_to_number(x))); }
// Base 10, unlike ln: log(1000) gives 3.
void fn_log(ExprValue* result, ExprValue* x) { expr_set_number(result, std::log10(expr_to_number(x))); }
// Angles are in radians, here and in cos and tan.
void fn_sin(ExprValue* result, ExprValue* x) { expr_set_number(result, std::sin(expr_to_number(x))); }
void fn_cos(ExprValue* result, ExprValue* x) { expr_set_number(result, std::cos(expr_to_number(x))); }
void fn_tan(ExprValue* result, ExprValue* x) { expr_set_number(result, std::tan(expr_to_number(x))); }
// Rounds toward negative infinity, so -1.5 becomes -2, while ceil gives -1.
void fn_floor(ExprValue* result, ExprValue* x) { expr_set_number(result, std::floor(expr_to_number(x))); }
void fn_ceil(ExprValue* result, ExprValue* x) { expr_set_number(result, std::ceil(expr_to_number(x))); }

void fn_min(ExprValue* result, ExprValue* a, ExprValue* b) {
    const double x = expr_to_number(a), y = expr_to_number(b);
    // A comparison with NaN is false, so the second argument wins: min(NaN, 3) is 3, but min(3,
    // NaN) is NaN.
    expr_set_number(result, x < y ? x : y);
}

void fn_max(ExprValue* result, ExprValue* a, ExprValue* b) {
    const double x = expr_to_number(a), y = expr_to_number(b);
    expr_set_number(result, x > y ? x : y);
}

// decode(index, value 0, value 1, ...): the chosen value keeps its kind (number or string).
void fn_decode(ExprValue* result, int argc, ExprValue** argv) {
    // The variadic form gets any argument count, so the index and at least one value are checked
    // for before argv is read.
    if (argc < 2) {
        log_error("decode(): wrong number of parameters");
        expr_set_string(result, "");
        return;
    }
    // Compared as a double, so NaN and huge indexes fall out without an overflowing cast.
    const double index = std::trunc(expr_to_number(argv[0]));
    // The values start at argv[1], so the last valid index is argc - 2. With decode(1.7, "a",
    // "b"), argc is 3, the index truncates to 1 and argv[2], "b", is chosen; index 2 gives "".
    if (index >= 0 && index <= argc - 2)
        expr_copy_value(&result, argv[static_cast<int>(index) + 1]);
    else
        expr_set_string(result, "");
}

}  // namespace

int plugin_init_math() {
    expr_set_variable_number("Pi", std::numbers::pi);
    expr_set_variable_number("e", std::numbers::e);

    // The count must match the callback's ExprValue parameters after result.
    expr_register_function("sqrt", 1, fn_sqrt);
    expr_register_function("exp", 1, fn_exp);
    expr_register_function("ln", 1, fn_ln);
    expr_register_function("log", 1, fn_log);
    expr_register_function("sin", 1, fn_sin);
    expr_register_function("cos", 1, fn_cos);
    expr_register_function("tan", 1, fn_tan);
    expr_register_function("min", 2, fn_min);
    expr_register_function("max", 2, fn_max);
    expr_register_function("floor", 1, fn_floor);
    expr_register_function("ceil", 1, fn_ceil);
    // -1 goes with the argc/argv signature, which leaves the count check to fn_decode.
    expr_register_function("decode", -1, fn_decode);
    return 0;
}

void plugin_exit_math() {}
