// Plugin 'w1retap': values from the key=value file of a 1-Wire weather-station logger.
#include <string>

#include "core/log.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"
#include "plugins/status_parsers.h"
#include "plugins/status_reader.h"

namespace {

// ---- functions

// w1retap::readkey(file, key): the key's value, numbers rounded; "" when absent or unreadable.
void my_readkey(ExprValue* result, ExprValue* file, ExprValue* key) {
    const char* path = arg_string(file);
    std::string text;
    if (!read_status_file(path, text)) {
        log_error("w1retap couldn't open file '%s'", path);
        expr_set_string(result, "");
        return;
    }
    expr_set_string(result, w1retap_value(text, arg_string(key)).c_str());
}

}  // namespace

// ---- init

int plugin_init_w1retap() {
    expr_register_function("w1retap::readkey", 2, my_readkey);
    return 0;
}

// ---- exit

void plugin_exit_w1retap() {}
