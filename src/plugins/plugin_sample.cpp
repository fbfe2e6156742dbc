// Plugin 'sample': the worked example of the plugin interface, one function of each
// kind of callback and no data source.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state: none.

// ---- functions

void my_mul2(ExprValue* result, ExprValue* arg) {
    double value = expr_to_number(arg);
    // The argument is converted once and the number added to itself, so 3.5 gives 7.
    expr_set_number(result, value + value);
}

void my_mul3(ExprValue* result, ExprValue* arg) { expr_set_number(result, expr_to_number(arg) * 3); }

void my_answer(ExprValue* result) { expr_set_number(result, 42); }

// The absolute difference does not depend on the order of the arguments: 3 and 5 give 2, as do 5
// and 3.
void my_diff(ExprValue* result, ExprValue* a, ExprValue* b) {
    expr_set_number(result, std::fabs(expr_to_number(a) - expr_to_number(b)));
}

void my_length(ExprValue* result, ExprValue* arg) {
    // Counts bytes up to the terminator, so a character of two bytes in UTF-8 counts as 2.
    expr_set_number(result, static_cast<double>(std::strlen(arg_string(arg))));
}

void my_upcase(ExprValue* result, ExprValue* arg) {
    std::string text = arg_string(arg);
    // toupper() is defined only for EOF and unsigned char values, so a negative char must be cast
    // first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expr_set_string(result, text.c_str());
}

void my_concat(ExprValue* result, int argc, ExprValue** argv) {
    std::string text;
    // With no arguments the loop does not run and the answer is empty.
    for (int i = 0; i < argc; ++i) text += arg_string(argv[i]);
    expr_set_string(result, text.c_str());
}

}  // namespace

// ---- init

int plugin_init_sample() {
    expr_register_function("sample::mul2", 1, my_mul2);
    expr_register_function("sample::mul3", 1, my_mul3);
    expr_register_function("sample::answer", 0, my_answer);
    expr_register_function("sample::diff", 2, my_diff);
    expr_register_function("sample::length", 1, my_length);
    expr_register_function("sample::upcase", 1, my_upcase);
    expr_register_function("sample::concat", -1, my_concat);
    return 0;
}

// ---- exit

void plugin_exit_sample() {}
