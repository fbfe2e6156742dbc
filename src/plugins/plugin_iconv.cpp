// Plugin 'iconv': character-set conversion of a text.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- functions

// iconv(from, to, text): the text converted as far as it goes; unchanged when the character
// sets cannot be converted.
void my_iconv(ExprValue* result, ExprValue* from, ExprValue* to, ExprValue* text) {
    std::string input = arg_string(text);
    // Twice the input: enough for any single-byte set into UTF-8. One byte more than the
    // conversion may fill holds the terminator.
    const std::size_t room = 2 * input.size() + 1;
    std::vector<char> output(room + 1);

    const iconv_t conversion = iconv_open(arg_string(to), arg_string(from));
    if (conversion == reinterpret_cast<iconv_t>(-1)) {
        log_error("plugin_iconv: could not open conversion descriptor. Check if your charsets are supported!");
        expr_set_string(result, input.c_str());
        return;
    }
    char* in = input.data();
    std::size_t in_left = input.size();
    char* out = output.data();
    std::size_t out_left = room;
    bool going = true;
    while (going && in_left > 0) {
        if (iconv(conversion, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) continue;
        switch (errno) {
            case EILSEQ:
                log_info("plugin_iconv: illegal character in input string: %c", *in);
                ++in;
                --in_left;
                break;
            case EINVAL:
                log_info("plugin_iconv: illegal character at end of input");
                going = false;
                break;
            case E2BIG:
                log_error("plugin_iconv: out of memory in destination buffer. Seems like Orvik was too lazy, complain to him!");
                going = false;
                break;
            default:
                log_error("plugin_iconv: strange errno state (%d) occurred", errno);
                going = false;
                break;
        }
    }
    *out = '\0';
    iconv_close(conversion);
    expr_set_string(result, output.data());
}

}  // namespace

// ---- init

int plugin_init_iconv() {
    expr_register_function("iconv", 3, my_iconv);
    return 0;
}

// ---- exit

void plugin_exit_iconv() {}
