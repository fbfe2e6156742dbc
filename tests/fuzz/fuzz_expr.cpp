// The expression compiler and evaluator, with the plugins that touch nothing outside the
// process (no commands, files or devices). Each input is compiled as text, evaluated twice
// (as a property is) and compiled once more as a secret.
#include <cstddef>
#include <cstdint>
#include <string>

#include "expr/evaluator.h"
#include "expr/value.h"
#include "fuzz/fuzz_input.h"
#include "plugins/plugins.h"

namespace {

bool start_plugins() {
    fuzz::silence_messages();
    plugin_init_cfg();
    plugin_init_math();
    plugin_init_string();
    plugin_init_test();
    plugin_init_time();
    return true;
}

void compile_and_evaluate(const std::string& text, bool secret) {
    ExprNode* compiled = nullptr;
    const int result = expr_compile_secret(text.c_str(), secret, &compiled);
    const ExprTree tree(compiled);
    if (result != 0) return;
    for (int i = 0; i < 2; ++i) {
        ExprValue value;
        expr_evaluate(tree.get(), &value);
        expr_to_string(&value);
        expr_to_number(&value);
        expr_clear_value(&value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = start_plugins();
    (void)started;
    const std::string text(reinterpret_cast<const char*>(data), size);
    compile_and_evaluate(text.c_str(), false);  // up to the first zero byte, as from a file
    compile_and_evaluate(text.c_str(), true);
    return 0;
}
