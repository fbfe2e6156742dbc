// Expression values, the variable table and the function table.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

// kind flags
constexpr std::int32_t EXPR_EMPTY = 0;
constexpr std::int32_t EXPR_NUMBER = 1;
constexpr std::int32_t EXPR_STRING = 2;

// A number, a string, or both (one derived from the other and cached).
// The capacity of the owned string buffer is observable (see prop_evaluate),
// so the buffer is managed by the expr_* operations below, not by std::string.
struct ExprValue {
    std::int32_t kind = EXPR_EMPTY;
    std::int32_t capacity = 0;
    double number = 0.0;
    char* string = nullptr;
};

ExprValue* expr_new_value();
void expr_clear_value(ExprValue* value);
void expr_free_value(ExprValue* value);
// Create *value when null, then store. Return the value (nullptr on failure).
ExprValue* expr_set_number(ExprValue** value, double number);
ExprValue* expr_set_string(ExprValue** value, const char* text);
ExprValue* expr_copy_value(ExprValue** destination, const ExprValue* source);
// The destination becomes what a copy into a cleared value gives (a buffer of exactly the
// source's capacity), reusing its own buffer when that has this capacity already.
ExprValue* expr_assign_value(ExprValue* destination, const ExprValue* source);
// Lazy conversions; the derived form is cached in the value.
double expr_to_number(ExprValue* value);
const char* expr_to_string(ExprValue* value);  // nullptr for an empty value

// Plugin callbacks store their results through a plain result pointer.
inline ExprValue* expr_set_number(ExprValue* value, double number) { return expr_set_number(&value, number); }
inline ExprValue* expr_set_string(ExprValue* value, const char* text) { return expr_set_string(&value, text); }

// Variables: 255 slots that never move.
constexpr int EXPR_MAX_VARIABLES = 255;
struct ExprVariable {
    std::string name;
    ExprValue* value = nullptr;
};
int expr_set_variable(const char* name, const ExprValue* value);  // 1 replaced, 0 new, -1 full
int expr_set_variable_number(const char* name, double number);
int expr_set_variable_string(const char* name, const char* text);
ExprVariable* expr_find_variable(const char* name);
void expr_free_variables();

// Functions. Fixed arity n (0..10): void f(ExprValue* result, ExprValue* a1, ..., ExprValue* an).
// Variadic (arity < 0): void f(ExprValue* result, int argc, ExprValue** argv), argc <= 10.
using ExprVariadicFn = void (*)(ExprValue* result, int argc, ExprValue** argv);
using ExprAnyFn = void (*)();  // storage form; cast back by arity when called
constexpr int EXPR_MAX_ARGS = 10;

struct ExprFunction {
    std::string name;
    std::int32_t arity = 0;
    ExprAnyFn callback = nullptr;
};

int expr_register_function_raw(const char* name, int arity, ExprAnyFn callback);

inline int expr_register_function(const char* name, int arity, ExprVariadicFn callback) {
    return expr_register_function_raw(name, arity < 0 ? arity : -1, reinterpret_cast<ExprAnyFn>(callback));
}
template <typename... Args>
    requires(std::same_as<Args, ExprValue*> && ...) && (sizeof...(Args) <= EXPR_MAX_ARGS)
int expr_register_function(const char* name, int arity, void (*callback)(ExprValue*, Args...)) {
    (void)arity;  // the callback's own parameter list is the arity
    return expr_register_function_raw(name, static_cast<int>(sizeof...(Args)), reinterpret_cast<ExprAnyFn>(callback));
}

const ExprFunction* expr_find_function(const char* name);
// Call an entry in the form its arity selects; argc is capped at EXPR_MAX_ARGS.
void expr_call_function(const ExprFunction* function, ExprValue* result, int argc, ExprValue** argv);
void expr_free_functions();
// Names of all registered functions, in table order.
std::vector<std::string> expr_function_names();
