// Plugin 'file': one line of a text file.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/log.h"
#include "expr/value.h"
#include "plugins/plugins.h"

namespace {

// Lines are read in pieces of this size; a longer line keeps its first piece only.
constexpr int PIECE = 80;
// Most pieces one call reads (each a line or up to 79 bytes of one, so a few MB at most):
// a device that never ends (/dev/zero) costs a bounded read per update, not the display.
constexpr int MAX_PIECES = 1 << 15;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Opened without blocking: a FIFO without a writer reads as empty instead of stopping the
// main loop in open.
std::FILE* open_for_reading(const char* file) {
    const int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, "r");
    if (!stream) close(fd);
    return stream;
}

int to_int(double number) {
    if (std::isnan(number)) return 0;
    return static_cast<int>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::trunc(number))));
}

// file::readline(file, n): line n (1 = first) without its line end, at most 79 characters.
void my_readline(ExprValue* result, ExprValue* file_arg, ExprValue* line_arg) {
    const char* file = expr_to_string(file_arg);
    if (!file) file = "";
    const int wanted = to_int(expr_to_number(line_arg));

    const std::unique_ptr<std::FILE, FileCloser> stream(open_for_reading(file));
    if (!stream) {
        log_error("readline couldn't open file '%s'", file);
        expr_set_string(result, "");
        return;
    }
    char buffer[PIECE] = "";
    std::string line;
    int count = 0;
    int pieces = 0;
    const auto read_piece = [&](char* into) {
        return ++pieces <= MAX_PIECES && std::fgets(into, PIECE, stream.get()) != nullptr;
    };
    // A read error ends the scan like the end of the file: otherwise a file that opens but
    // cannot be read (a directory) would be "read" once per requested line, stalling the
    // daemon for a large line number.
    while (!std::feof(stream.get()) && !std::ferror(stream.get())) {
        if (count++ >= wanted) break;
        // A read that meets the end leaves the buffer, and so the line, as it was.
        read_piece(buffer);
        line.assign(buffer, std::strcspn(buffer, "\r\n"));
        if (std::strchr(buffer, '\n')) continue;
        char rest[PIECE];
        while (read_piece(rest) && !std::strchr(rest, '\n')) {
        }
        if (pieces > MAX_PIECES) break;
    }
    if (pieces > MAX_PIECES) {
        log_error("readline stopped reading '%s': no line %d within its first %d reads", file, wanted, MAX_PIECES);
        expr_set_string(result, "");
        return;
    }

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
