// Plugin 'seti': values from the state file of a distributed-computing client.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "expr/cfg_lookup.h"
#include "expr/sample_cache.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"
#include "plugins/status_parsers.h"
#include "plugins/status_reader.h"

namespace {

// ---- state

SampleCache cache;
std::string path;     // built at the first refresh
bool failed = false;  // a configuration failure, for the rest of the run

constexpr const char* SECTION = "Plugin:Seti";
constexpr const char* KEY = "Directory";
constexpr const char* FILE_NAME = "state.sah";
// With "/" and the file name the path still fits a 256-byte buffer.
constexpr std::size_t MAX_DIRECTORY = 244;
constexpr std::size_t LINE_BUFFER = 256;
constexpr int FRESH_MS = 100;

// ---- refresh

int build_path() {
    const std::optional<std::string> directory = cfg_lookup(SECTION, KEY, nullptr);
    if (!directory || directory->empty()) {
        log_error("no '%s.%s' entry from %s\n", SECTION, KEY, cfg_file_path());
        return -1;
    }
    if (directory->size() > MAX_DIRECTORY) {
        log_error("entry '%s.%s' too long from %s!\n", SECTION, KEY, cfg_file_path());
        return -1;
    }
    path = *directory;
    if (path.back() != '/') path += '/';
    path += FILE_NAME;
    return 0;
}

int update() {
    if (failed) return -1;
    // Unlike the kernel readers, a reading of this very millisecond is taken again.
    const int age = cache_age(&cache, nullptr);
    if (age > 0 && age <= FRESH_MS) return 0;
    if (path.empty() && build_path() < 0) {
        failed = true;
        return -1;
    }
    std::string text;
    if (!read_status_file(path.c_str(), text)) {
        log_error("fopen(%s) failed: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    parse_pairs(text, '=', LINE_BUFFER,
                [](const std::string& key, const std::string& value) { cache_put(&cache, key.c_str(), value.c_str()); });
    return 0;
}

// ---- functions

// seti(key): the key's value, "" when absent or unreadable.
void my_seti(ExprValue* result, ExprValue* key) { answer_cached_text(result, update(), &cache, key); }

}  // namespace

// ---- init

int plugin_init_seti() {
    cache_init(&cache);
    path.clear();
    failed = false;
    expr_register_function("seti", 1, my_seti);
    return 0;
}

// ---- exit

void plugin_exit_seti() { cache_release(&cache); }
