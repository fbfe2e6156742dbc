// Plugin 'apm': the fields of the power-management status file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

SampleCache cache;
ProcFd descriptor;  // opened once; after a failure it stays closed (-1)

constexpr const char* PATH = "/proc/apm";
// The fields of the file in their order.
constexpr const char* KEYS[] = {"driver_version", "bios_version",    "bios_flags",        "line_status", "battery_status",
                                "battery_flag",   "battery_percent", "battery_remaining", "time_units"};

// ---- refresh

int fail(const char* operation) {
    log_error("%s(%s) failed: %s", operation, PATH, std::strerror(errno));
    descriptor.reset();
    descriptor.fd = -1;
    return -1;
}

int update() {
    int age = cache_age(&cache, nullptr);
    if (is_fresh(age, 10)) return 0;
    if (descriptor.fd == ProcFd::NOT_OPENED) {
        descriptor.fd = ::open(proc_path(PATH), O_RDONLY | O_NONBLOCK);
        if (descriptor.fd < 0) return fail("open");
    }
    // Reported once when it failed; machines without the file would log at every refresh.
    if (descriptor.fd < 0) return -1;
    if (::lseek(descriptor.fd, 0, SEEK_SET) < 0) return fail("lseek");
    char buffer[128];
    ssize_t n = ::read(descriptor.fd, buffer, sizeof buffer - 1);
    if (n < 0) return fail("read");
    buffer[n] = 0;

    char* p = buffer;
    for (const char* key : KEYS) {
        while (*p == ' ') ++p;
        if (!*p || *p == '\n') break;  // fewer fields: only those present are stored
        char* end = p + std::strcspn(p, " \n");
        bool last = *end != ' ';
        *end = 0;
        cache_put(&cache, key, p);
        if (last) break;
        p = end + 1;
    }
    return 0;
}

// ---- functions

void my_apm(ExprValue* result, ExprValue* key) { answer_cached_text(result, update(), &cache, key); }

}  // namespace

// ---- init

int plugin_init_apm() {
    cache_init(&cache);
    expr_register_function("apm", 1, my_apm);
    return 0;
}

// ---- exit

void plugin_exit_apm() {
    descriptor.reset();
    cache_release(&cache);
}
