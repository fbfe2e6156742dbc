// Plugin 'cpuinfo': the lines of the processor description, by name.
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

constexpr const char* PATH = "/proc/cpuinfo";

// ---- refresh

int update() {
    // The description hardly changes: a second between reads is plenty.
    int age = cache_age(&cache, nullptr);
    if (is_fresh(age, 1000)) return 0;
    if (!proc_rewind(file, PATH)) return -1;
    char line[256];
    while (read_line(file.get(), line, sizeof line)) {
        char* colon = std::strchr(line, ':');
        if (!colon) continue;
        *colon = 0;
        // With several processors each stores over the one before: the last one wins.
        cache_put(&cache, trim(line), trim(colon + 1));
    }
    return 0;
}

// ---- functions

void my_cpuinfo(ExprValue* result, ExprValue* key) { answer_cached_text(result, update(), &cache, key); }

}  // namespace

// ---- init

int plugin_init_cpuinfo() {
    cache_init(&cache);
    expr_register_function("cpuinfo", 1, my_cpuinfo);
    return 0;
}

// ---- exit

void plugin_exit_cpuinfo() {
    file.reset();
    cache_release(&cache);
}
