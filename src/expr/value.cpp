// Placeholder until this module is built.
#include "expr/value.h"

ExprValue* expr_new_value() { return new ExprValue; }
void expr_clear_value(ExprValue*) {}
void expr_free_value(ExprValue* value) { delete value; }
ExprValue* expr_set_number(ExprValue** value, double) { return *value; }
ExprValue* expr_set_string(ExprValue** value, const char*) { return *value; }
ExprValue* expr_copy_value(ExprValue** destination, const ExprValue*) { return *destination; }
double expr_to_number(ExprValue*) { return 0; }
const char* expr_to_string(ExprValue*) { return nullptr; }
int expr_set_variable(const char*, const ExprValue*) { return -1; }
int expr_set_variable_number(const char*, double) { return -1; }
int expr_set_variable_string(const char*, const char*) { return -1; }
ExprVariable* expr_find_variable(const char*) { return nullptr; }
void expr_free_variables() {}
int expr_register_function_raw(const char*, int, ExprAnyFn) { return 0; }
const ExprFunction* expr_find_function(const char*) { return nullptr; }
void expr_free_functions() {}
