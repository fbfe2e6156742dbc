// Plugin 'netdev': network interface counters, summed over interfaces matching a pattern
// or for exactly one interface, raw or as rates.
#include <cerrno>
#include <cstring>

#include "core/fmt.h"
#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

SampleCache cache;
ProcFile file;  // kept open and rewound
// The headings name the columns; they are read from the first refresh only.
bool columns_pending = true;

constexpr const char* PATH = "/proc/net/dev";
constexpr const char* DELIMITERS = " :|\t\n";

// ---- refresh

// " face |bytes packets ...|bytes packets ...": words before the last bar are receive
// columns, the others transmit columns; the first word stands for the interface name.
void read_columns(const char* line) {
    const char* last_bar = std::strrchr(line, '|');
    const char* p = line;
    for (int number = 0;; ++number) {
        p += std::strspn(p, DELIMITERS);
        if (!*p) return;
        std::size_t length = std::strcspn(p, DELIMITERS);
        char word[32];
        fmt_bounded(word, length + 1 < sizeof word ? length + 1 : sizeof word, "%s", p);
        char name[32];
        fmt_bounded(name, sizeof name, "%s_%s", last_bar && p < last_bar ? "Rx" : "Tx", word);
        cache_set_column(&cache, number, name);
        p += length;
    }
}

void store_interface(const char* line) {
    const char* p = line + std::strspn(line, " ");
    std::size_t length = std::strcspn(p, ":");
    char key[16];  // interface names are cut to 15 characters
    if (length > sizeof key - 1) length = sizeof key - 1;
    std::memcpy(key, p, length);
    key[length] = 0;
    // The whole line: with the colon a delimiter, column 0 is the name and 1 to 16 the counters.
    cache_put_delta(&cache, key, line);
}

int update() {
    int age = cache_age(&cache, nullptr);
    if (is_fresh(age, 10)) return 0;
    if (!proc_rewind(file, PATH)) return -1;
    char line[256];
    for (int number = 1; read_line(file.get(), line, sizeof line); ++number) {
        if (number == 1) continue;
        if (number == 2) {
            if (columns_pending) read_columns(line);
            columns_pending = false;
            continue;
        }
        store_interface(line);
    }
    return 0;
}

// ---- functions

void my_netdev(ExprValue* result, ExprValue* pattern, ExprValue* column, ExprValue* delay) {
    if (update() < 0) {
        expr_set_string(result, "");
        return;
    }
    expr_set_number(result, cache_get_regex(&cache, arg_string(pattern), arg_string(column), arg_int(delay)));
}

void my_netdev_fast(ExprValue* result, ExprValue* interface, ExprValue* column, ExprValue* delay) {
    if (update() < 0) {
        expr_set_string(result, "");
        return;
    }
    expr_set_number(result, cache_get_delta(&cache, arg_string(interface), arg_string(column), arg_int(delay)));
}

}  // namespace

// ---- init

int plugin_init_netdev() {
    cache_init(&cache);
    cache_set_delimiters(&cache, DELIMITERS);
    columns_pending = true;
    expr_register_function("netdev", 3, my_netdev);
    expr_register_function("netdev::fast", 3, my_netdev_fast);
    return 0;
}

// ---- exit

void plugin_exit_netdev() {
    file.reset();
    cache_release(&cache);
}
