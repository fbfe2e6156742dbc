// Plugin 'diskstats': per-disk input/output counters, summed over devices matching a pattern.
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

constexpr const char* PATH = "/proc/diskstats";
constexpr const char* DELIMITERS = " \n";
constexpr const char* COLUMNS[] = {"major",        "minor",      "name",      "reads",        "read_merges",
                                   "read_sectors", "read_ticks", "writes",    "write_merges", "write_sectors",
                                   "write_ticks",  "in_flight",  "io_ticks",  "time_in_queue"};

// ---- refresh

void store_line(const char* line) {
    // Steps over the first two words, the device numbers, to reach the name: "8 0 sda 4 ..." gives
    // the key "sda".
    const char* p = line;
    for (int word = 0; word < 2; ++word) {
        p += std::strspn(p, DELIMITERS);
        p += std::strcspn(p, DELIMITERS);
    }
    p += std::strspn(p, DELIMITERS);
    std::size_t length = std::strcspn(p, DELIMITERS);
    // A line with fewer than three words has no name to file it under and is skipped.
    if (length == 0) return;
    char key[64];  // device names are cut to 63 characters
    if (length > sizeof key - 1) length = sizeof key - 1;
    std::memcpy(key, p, length);
    key[length] = 0;
    // The whole line is stored, not just the part after the name, because the column numbers count
    // from its first word.
    cache_put_delta(&cache, key, line);
}

int update() {
    int age = cache_age(&cache, nullptr);
    if (is_fresh(age, 10)) return 0;
    if (!proc_rewind(file, PATH)) return -1;
    char line[1024];
    while (read_line(file.get(), line, sizeof line)) store_line(line);
    return 0;
}

// ---- functions

void my_diskstats(ExprValue* result, ExprValue* pattern, ExprValue* column, ExprValue* delay) {
    // A failed refresh answers with an empty string, even if older samples are still cached.
    if (update() < 0) {
        expr_set_string(result, "");
        return;
    }
    expr_set_number(result, cache_get_regex(&cache, arg_string(pattern), arg_string(column), arg_int(delay)));
}

}  // namespace

// ---- init

int plugin_init_diskstats() {
    cache_init(&cache);
    cache_set_delimiters(&cache, DELIMITERS);
    int number = 0;
    // The position in COLUMNS is the word's position in the line, "major" 0, "name" 2, "reads" 3,
    // so an entry inserted or moved there would make the later names point at wrong counters.
    for (const char* column : COLUMNS) cache_set_column(&cache, number++, column);
    expr_register_function("diskstats", 3, my_diskstats);
    return 0;
}

// ---- exit

void plugin_exit_diskstats() {
    file.reset();
    cache_release(&cache);
}
