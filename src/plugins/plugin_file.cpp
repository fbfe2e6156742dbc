// Plugin 'file': one line of a text file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "expr/value.h"
#include "plugins/plugins.h"

namespace {

// Lines are read in pieces of this size; a longer line keeps its first piece only.
constexpr int PIECE = 80;

int to_int(double number) {
    if (std::isnan(number)) return 0;
    return static_cast<int>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::trunc(number))));
}

// file::readline(file, n): line n (1 = first) without its line end, at most 79 characters.
void my_readline(ExprValue* result, ExprValue* file_arg, ExprValue* line_arg) {
    const char* file = expr_to_string(file_arg);
    if (!file) file = "";
    const int wanted = to_int(expr_to_number(line_arg));

    std::FILE* stream = std::fopen(file, "r");
    if (!stream) {
        log_error("readline couldn't open file '%s'", file);
        expr_set_string(result, "");
        return;
    }
    char buffer[PIECE] = "";
    std::string line;
    int count = 0;
    // A read error ends the scan like the end of the file: otherwise a file that opens but
    // cannot be read (a directory) would be "read" once per requested line, stalling the
    // daemon for a large line number.
    while (!std::feof(stream) && !std::ferror(stream)) {
        if (count++ >= wanted) break;
        // A read that meets the end leaves the buffer, and so the line, as it was.
        std::fgets(buffer, sizeof buffer, stream);
        line.assign(buffer, std::strcspn(buffer, "\r\n"));
        if (std::strchr(buffer, '\n')) continue;
        char rest[PIECE];
        while (std::fgets(rest, sizeof rest, stream) && !std::strchr(rest, '\n')) {
        }
    }
    std::fclose(stream);

    if (wanted >= count) {
        log_error("readline requested line %d but file only had %d lines", wanted, count - 1);
        expr_set_string(result, "");
        return;
    }
    expr_set_string(result, line.c_str());
}

}  // namespace

int plugin_init_file() {
    expr_register_function("file::readline", 2, my_readline);
    return 0;
}

void plugin_exit_file() {}
