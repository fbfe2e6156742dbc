// Plugin 'meminfo': memory figures in kilobytes.
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

SampleCache cache;
ProcFile file;  // kept open and rewound

constexpr const char* PATH = "/proc/meminfo";

// ---- refresh

void parse_line(char* line) {
    char* colon = std::strchr(line, ':');
    if (!colon) return;
    *colon = 0;
    char* key = trim(line);
    char* value = trim(colon + 1);
    // Only kilobyte figures: counts such as HugePages_Total would read as sizes otherwise.
    std::size_t length = std::strlen(value);
    if (length < 3 || std::strcmp(value + length - 3, " kB") != 0) return;
    value[length - 3] = 0;
    cache_put(&cache, key, value);
}

int update() {
    int age = cache_age(&cache, nullptr);
    if (is_fresh(age, 10)) return 0;
    if (!proc_rewind(file, PATH)) return -1;
    char line[256];
    while (read_line(file.get(), line, sizeof line)) parse_line(line);
    return 0;
}

// ---- functions

void my_meminfo(ExprValue* result, ExprValue* key) { answer_cached_text(result, update(), &cache, key); }

}  // namespace

// ---- init

int plugin_init_meminfo() {
    cache_init(&cache);
    expr_register_function("meminfo", 1, my_meminfo);
    return 0;
}

// ---- exit

void plugin_exit_meminfo() {
    file.reset();
    cache_release(&cache);
}
