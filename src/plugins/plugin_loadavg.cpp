// Plugin 'loadavg': the load averages over 1, 5 and 15 minutes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

ProcFd descriptor;
double averages[3];
int count = -1;  // values read; -1 for none
timeval last_read{};

constexpr const char* PATH = "/proc/loadavg";

// ---- refresh

// The number of values read, or -1.
int read_averages() {
    if (descriptor.fd == ProcFd::NOT_OPENED) descriptor.fd = ::open(proc_path(PATH), O_RDONLY);
    if (descriptor.fd < 0) return -1;
    char buffer[64];
    // The descriptor stays open between refreshes, so without this rewind the next read would
    // start where the last one ended.
    if (::lseek(descriptor.fd, 0, SEEK_SET) < 0) return -1;
    ssize_t n = ::read(descriptor.fd, buffer, sizeof buffer);
    if (n <= 0) return -1;
    // Overwrites the last byte read, normally the newline, so the terminator fits even when all 64
    // bytes were filled.
    buffer[n - 1] = 0;
    char* p = buffer;
    for (double& average : averages) {
        char* end;
        average = std::strtod(p, &end);
        if (end == p) return -1;
        // strtod skips leading blanks, so "0.52 0.41 0.30 2/345" gives three numbers and the rest
        // is ignored.
        p = end;
    }
    return 3;
}

int update() {
    timeval now;
    cache_now(&now);
    int elapsed = cache_elapsed_ms(last_read, now);
    // A count of -1 forces a read whatever the elapsed time, so a failed refresh is retried at the
    // next call.
    if (count != -1 && is_fresh(elapsed, 10)) return 0;
    count = read_averages();
    if (count < 0) return -1;
    last_read = now;
    return 0;
}

// ---- functions

void my_loadavg(ExprValue* result, ExprValue* index_arg) {
    if (update() < 0) {
        log_error("getloadavg() failed!");
        expr_set_string(result, "");
        return;
    }
    int index = arg_int(index_arg);
    // The index counts from 1: 1 reads averages[0], 3 reads averages[2], while 0 and 4 are
    // refused.
    if (index < 1 || index > count) {
        log_error("loadavg(%d): index out of range!", index);
        expr_set_string(result, "");
        return;
    }
    expr_set_number(result, averages[index - 1]);
}

}  // namespace

// ---- init

int plugin_init_loadavg() {
    count = -1;
    last_read = {};
    expr_register_function("loadavg", 1, my_loadavg);
    return 0;
}

// ---- exit

void plugin_exit_loadavg() { descriptor.reset(); }
