// Plugin 'proc_stat': counters of the kernel's general statistics file, raw or as rates,
// the CPU load split into shares, and disk transfer rates.
#include <strings.h>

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
ProcFile file;  // kept open and rewound: cheaper than opening it at every refresh

constexpr const char* PATH = "/proc/stat";

constexpr const char* CPU_FIELDS[] = {"user", "nice", "system", "idle", "iow", "irq", "sirq"};
constexpr int CPU_FIELD_COUNT = 7;
constexpr int IDLE = 3;
constexpr const char* DISK_FIELDS[] = {"io", "rio", "rblk", "wio", "wblk"};

// proc_stat::cpu names: the index of the CPU field, or BUSY for everything but idle.
constexpr int BUSY = -1;
struct CpuName {
    const char* name;
    int field;
};
constexpr CpuName CPU_NAMES[] = {
    {"user", 0}, {"nice", 1}, {"system", 2}, {"idle", 3}, {"iowait", 4}, {"irq", 5}, {"softirq", 6}, {"busy", BUSY},
};

// ---- refresh

// The separator sets as tests, not strings: a refresh splits some two hundred words.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
constexpr bool is_disk_separator(char c) { return is_blank(c) || c == '(' || c == ')' || c == ':' || c == ','; }

// Next word of *cursor separated by runs of separators, terminated in place; nullptr at the end.
template <bool (*is_separator)(char)>
char* next_word(char** cursor) {
    char* p = *cursor;
    while (*p && is_separator(*p)) ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* end = p;
    while (*end && !is_separator(*end)) ++end;
    if (*end) *end++ = 0;
    *cursor = end;
    return p;
}

// "first.second" into key, cut to 31 characters: what fmt_bounded makes of "%s.%s", without
// reading a format for each of the two hundred counters of a refresh.
void join_key(char (&key)[32], const char* first, const char* second) {
    std::size_t n = 0;
    for (const char* parts[] = {first, ".", second}; const char* part : parts)
        for (const char* p = part; *p && n < sizeof key - 1; ++p) key[n++] = *p;
    key[n] = 0;
}

void store(const char* first, const char* second, const char* value) {
    char key[32];  // longer keys are cut to 31 characters
    join_key(key, first, second);
    cache_put_delta(&cache, key, value);
}

// Stores up to count words of the rest of the line as first.names[i].
void store_fields(const char* first, char* cursor, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        char* word = next_word<is_blank>(&cursor);
        if (!word) return;  // a short line yields fewer keys
        store(first, names[i], word);
    }
}

void parse_intr(char* cursor) {
    char* sum = next_word<is_blank>(&cursor);
    if (!sum) return;
    store("intr", "sum", sum);
    static constexpr const char* numbers[] = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7",
                                              "8", "9", "10", "11", "12", "13", "14", "15"};
    for (const char* number : numbers) {
        char* word = next_word<is_blank>(&cursor);
        if (!word) return;
        store("intr", number, word);
    }
}

// disk_io: (major,minor):(io,rio,rblk,wio,wblk) ...
void parse_disk_io(char* cursor) {
    for (;;) {
        char* major = next_word<is_disk_separator>(&cursor);
        char* minor = next_word<is_disk_separator>(&cursor);
        if (!major || !minor) return;
        char device[32];
        fmt_bounded(device, sizeof device, "%s:%s", major, minor);
        for (const char* field : DISK_FIELDS) {
            char* word = next_word<is_disk_separator>(&cursor);
            if (!word) return;
            char key[32];
            fmt_bounded(key, sizeof key, "%s.%s.%s", "disk_io", device, field);
            cache_put_delta(&cache, key, word);
        }
    }
}

void parse_line(char* line) {
    char* cursor = line;
    if (std::strncmp(line, "cpu", 3) == 0) {
        char* name = next_word<is_blank>(&cursor);
        store_fields(name, cursor, CPU_FIELDS, CPU_FIELD_COUNT);
    } else if (std::strncmp(line, "page ", 5) == 0) {
        static constexpr const char* names[] = {"in", "out"};
        store_fields("page", cursor + 5, names, 2);
    } else if (std::strncmp(line, "swap ", 5) == 0) {
        static constexpr const char* names[] = {"in", "out"};
        store_fields("swap", cursor + 5, names, 2);
    } else if (std::strncmp(line, "intr ", 5) == 0) {
        parse_intr(cursor + 5);
    } else if (std::strncmp(line, "disk_io:", 8) != 0) {
        char* key = next_word<is_blank>(&cursor);
        char* value = next_word<is_blank>(&cursor);
        if (key && value) cache_put_delta(&cache, key, value);
    } else {
        parse_disk_io(cursor + 8);
    }
}

int update() {
    int age = cache_age(&cache, nullptr);
    if (is_fresh(age, 10)) return 0;
    if (!proc_rewind(file, PATH)) return -1;
    char line[1024];
    while (read_line(file.get(), line, sizeof line)) parse_line(line);
    return 0;
}

// ---- functions

void my_proc_stat(ExprValue* result, int argc, ExprValue** argv) {
    if (update() < 0) {
        expr_set_string(result, "");
        return;
    }
    if (argc == 1) {
        const char* text = cache_get(&cache, arg_string(argv[0]), nullptr);
        expr_set_string(result, text ? text : "");
    } else if (argc == 2) {
        expr_set_number(result, cache_get_delta(&cache, arg_string(argv[0]), nullptr, arg_int(argv[1])));
    } else {
        log_error("proc_stat(): wrong number of parameters");
        expr_set_string(result, "");
    }
}

void my_cpu(ExprValue* result, ExprValue* name_arg, ExprValue* delay_arg) {
    if (update() < 0) {
        expr_set_string(result, "");
        return;
    }
    const char* name = arg_string(name_arg);
    const int delay = arg_int(delay_arg);

    double rates[CPU_FIELD_COUNT];
    double sum = 0;
    for (int i = 0; i < CPU_FIELD_COUNT; ++i) {
        char key[32];
        fmt_bounded(key, sizeof key, "cpu.%s", CPU_FIELDS[i]);
        rates[i] = cache_get_delta(&cache, key, nullptr, delay);
        sum += rates[i];
    }

    const CpuName* selected = nullptr;
    for (const auto& entry : CPU_NAMES)
        if (strcasecmp(entry.name, name) == 0) selected = &entry;
    if (!selected) {
        log_error("proc_stat::cpu(): unknown name '%s'", name);
        expr_set_number(result, 0);
        return;
    }
    double value = selected->field == BUSY ? sum - rates[IDLE] : rates[selected->field];
    expr_set_number(result, sum > 0 ? 100 * value / sum : 0);
}

void my_disk(ExprValue* result, ExprValue* device, ExprValue* field, ExprValue* delay) {
    if (update() < 0) {
        expr_set_string(result, "");
        return;
    }
    char pattern[32];
    fmt_bounded(pattern, sizeof pattern, "disk_io\\.%s\\.%s", arg_string(device), arg_string(field));
    expr_set_number(result, cache_get_regex(&cache, pattern, nullptr, arg_int(delay)));
}

}  // namespace

// ---- init

int plugin_init_proc_stat() {
    cache_init(&cache);
    expr_register_function("proc_stat", -1, my_proc_stat);
    expr_register_function("proc_stat::cpu", 2, my_cpu);
    expr_register_function("proc_stat::disk", 3, my_disk);
    return 0;
}

// ---- exit

void plugin_exit_proc_stat() {
    file.reset();
    cache_release(&cache);
}
