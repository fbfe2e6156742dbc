// Plugin 'xmms': values from the information file that a media player writes.
#include <string>

#include "core/log.h"
#include "expr/sample_cache.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"
#include "plugins/status_parsers.h"
#include "plugins/status_reader.h"

namespace {

// ---- state

SampleCache cache;

constexpr const char* PATH = "/tmp/xmms-info";
constexpr std::size_t LINE_BUFFER = 200;
constexpr int FRESH_MS = 200;

// ---- refresh

int update() {
    if (is_fresh(cache_age(&cache, nullptr), FRESH_MS)) return 0;
    std::string text;
    if (!read_status_file(proc_path(PATH), text)) {
        log_error("Error: Cannot open XMMS-Info Stream! Is XMMS started?");
        return -1;
    }
    parse_pairs(text, ':', LINE_BUFFER,
                [](const std::string& key, const std::string& value) { cache_put(&cache, key.c_str(), value.c_str()); });
    return 0;
}

// ---- functions

// xmms(key): the key's value, "" when absent or unreadable.
void my_xmms(ExprValue* result, ExprValue* key) { answer_cached_text(result, update(), &cache, key); }

}  // namespace

// ---- init

int plugin_init_xmms() {
    cache_init(&cache);
    expr_register_function("xmms", 1, my_xmms);
    return 0;
}

// ---- exit

void plugin_exit_xmms() { cache_release(&cache); }
