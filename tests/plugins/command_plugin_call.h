// Calls a registered expression function directly, as the evaluator would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "expr/value.h"

namespace test {

using Arg = std::variant<std::string, double>;

// The defaults stand for a call that did not happen: an unknown name leaves found false and the
// rest empty. When the function stores nothing, found is true but kind stays EXPR_EMPTY, with
// empty text and 0.
struct CallResult {
    bool found = false;
    std::int32_t kind = EXPR_EMPTY;
    std::string text;
    double number = 0.0;
};

// Builds one value per argument, calls the callback in the shape its registered arity asks for,
// copies the outcome into plain C++ members and frees every value. An unknown name is no test
// failure here, so callers that care must look at found.
inline CallResult call_function(const char* name, const std::vector<Arg>& args) {
    CallResult out;
    const ExprFunction* function = expr_find_function(name);
    if (!function) return out;
    out.found = true;
    std::vector<ExprValue*> values;
    for (const Arg& arg : args) {
        ExprValue* value = expr_new_value();
        if (const auto* text = std::get_if<std::string>(&arg))
            expr_set_string(&value, text->c_str());
        else
            expr_set_number(&value, std::get<double>(arg));
        values.push_back(value);
    }
    ExprValue* result = expr_new_value();
    using F0 = void (*)(ExprValue*);
    using F1 = void (*)(ExprValue*, ExprValue*);
    using F2 = void (*)(ExprValue*, ExprValue*, ExprValue*);
    // A negative arity marks a variadic function, which takes a count and an array. Others are
    // cast to the exact parameter list, since a call through a function pointer of another type is
    // undefined.
    if (function->arity < 0) {
        reinterpret_cast<ExprVariadicFn>(function->callback)(result, static_cast<int>(values.size()), values.data());
    } else if (function->arity == static_cast<int>(values.size())) {
        switch (function->arity) {
            case 0: reinterpret_cast<F0>(function->callback)(result); break;
            case 1: reinterpret_cast<F1>(function->callback)(result, values[0]); break;
            case 2: reinterpret_cast<F2>(function->callback)(result, values[0], values[1]); break;
            default: ADD_FAILURE() << "arity " << function->arity << " not supported here"; break;
        }
    } else {
        // A wrong argument count fails the test without returning, so the values are still freed
        // below.
        ADD_FAILURE() << name << " takes " << function->arity << " arguments";
    }
    out.kind = result->kind;
    if (result->kind != EXPR_EMPTY) {
        // The text is copied before the result is freed, so the caller never holds a pointer into
        // it.
        const char* text = expr_to_string(result);
        out.text = text ? text : "";
        out.number = expr_to_number(result);
    }
    expr_free_value(result);
    for (ExprValue* value : values) expr_free_value(value);
    return out;
}

inline std::string call_text(const char* name, const std::vector<Arg>& args) { return call_function(name, args).text; }

}  // namespace test
