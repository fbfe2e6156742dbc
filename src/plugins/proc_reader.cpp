#include "plugins/proc_reader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "core/log.h"
#include "expr/sample_cache.h"

namespace {

// Test seam only: a few fixed kernel paths replaced by fixtures.
struct PathOverride {
    std::string path;
    std::string replacement;
};
constexpr int MAX_OVERRIDES = 16;
PathOverride overrides[MAX_OVERRIDES];

}  // namespace

const char* proc_path(const char* path) {
    for (const auto& o : overrides)
        if (o.path == path) return o.replacement.c_str();
    return path;
}

void proc_path_set(const char* path, const char* replacement) {
    PathOverride* free_slot = nullptr;
    for (auto& o : overrides) {
        if (o.path == path) {
            free_slot = &o;
            break;
        }
        if (!free_slot && o.path.empty()) free_slot = &o;
    }
    if (!free_slot) return;
    if (replacement) {
        free_slot->path = path;
        free_slot->replacement = replacement;
    } else if (free_slot->path == path) {
        free_slot->path.clear();
        free_slot->replacement.clear();
    }
}

namespace {

// fgets puts its terminator in the buffer's last byte only when it filled the buffer, so a mark
// there tells a cut line from a whole one without scanning: also when a NUL byte in the line
// hides its end from strlen.
bool gets_line(std::FILE* file, char* buffer, int size, bool* complete) {
    if (size < 2) return false;
    buffer[size - 1] = 1;
    if (!std::fgets(buffer, size, file)) return false;
    *complete = buffer[size - 1] != 0 || buffer[size - 2] == '\n';
    return true;
}

}  // namespace

bool read_line(std::FILE* file, char* buffer, int size) {
    bool complete = false;
    if (!gets_line(file, buffer, size, &complete)) return false;
    // Skip the rest in blocks: the interrupt line of a large machine runs to many kilobytes.
    if (!complete) {
        char rest[512];
        bool done = false;
        while (gets_line(file, rest, sizeof rest, &done) && !done) {
        }
    }
    return true;
}

namespace {

// isspace() of the C locale, which the daemon never leaves, without a call per character.
constexpr bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

char* trim(char* text) {
    while (is_blank(*text)) ++text;
    char* end = text + std::strlen(text);
    while (end > text && is_blank(end[-1])) --end;
    *end = 0;
    return text;
}

int arg_int(ExprValue* value) {
    double number = std::trunc(expr_to_number(value));
    if (std::isnan(number)) return 0;
    if (number >= INT_MAX) return INT_MAX;
    if (number <= INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

const char* arg_string(ExprValue* value) {
    const char* text = expr_to_string(value);
    return text ? text : "";
}

namespace {

constexpr std::size_t PROC_BUFFER = 4096;

}  // namespace

std::FILE* proc_rewind(ProcFile& file, const char* path) {
    if (!file) {
        file.reset(std::fopen(proc_path(path), "r"));
        if (!file) {
            log_error("fopen(%s) failed: %s", path, std::strerror(errno));
            return nullptr;
        }
        // The kernel's files report blocks of 1 KiB, which would take three reads for most of
        // them at every refresh; this takes one, and one more to see the end.
        std::setvbuf(file.get(), file.buffer(PROC_BUFFER), _IOFBF, PROC_BUFFER);
    }
    std::rewind(file.get());
    return file.get();
}

void answer_cached_text(ExprValue* result, int refresh, SampleCache* cache, ExprValue* key) {
    const char* text = refresh < 0 ? nullptr : cache_get(cache, arg_string(key), nullptr);
    expr_set_string(result, text ? text : "");
}
