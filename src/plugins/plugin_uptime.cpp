// Plugin 'uptime': the time since boot, as seconds or formatted.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

ProcFd descriptor;
// Negative means that there is no value; update() then reports and fails.
double uptime = -1;
// Moves only on a successful read, so a failure does not start a new fresh period.
timeval last_read{};
// Shared by all calls of format_uptime(): the next one overwrites the text returned before.
char formatted[256];

constexpr const char* PATH = "/proc/uptime";

// ---- refresh

// Seconds since boot, or -1.
double read_uptime() {
    if (descriptor.fd == ProcFd::NOT_OPENED) descriptor.fd = ::open(proc_path(PATH), O_RDONLY);
    if (descriptor.fd < 0) return -1;
    char buffer[36];
    // The descriptor stays open between refreshes, so each read must first go back to the start of
    // the file.
    if (::lseek(descriptor.fd, 0, SEEK_SET) < 0) return -1;
    ssize_t n = ::read(descriptor.fd, buffer, sizeof buffer - 1);
    if (n <= 0) return -1;
    buffer[n] = 0;
    char* end;
    // Stops at the first blank, so of "350.25 1200.50" only the first number is taken, 350.25.
    double value = std::strtod(buffer, &end);
    return end == buffer ? -1 : value;
}

// 0, or -1 after reporting.
int update() {
    timeval now;
    cache_now(&now);
    int elapsed = cache_elapsed_ms(last_read, now);
    if (descriptor.fd == ProcFd::NOT_OPENED || !is_fresh(elapsed, 100)) {
        uptime = read_uptime();
        if (uptime >= 0) last_read = now;
    }
    if (uptime < 0) {
        log_error("parse(%s) failed!", PATH);
        return -1;
    }
    return 0;
}

// %d days, %h/%m/%s totals, %H/%M/%S of the day, hour and minute; %% a percent sign.
const char* format_uptime(const char* format, unsigned long s) {
    // Leaves the last byte for the terminator: longer output is cut at 255 characters.
    constexpr std::size_t limit = sizeof formatted - 1;
    std::size_t out = 0;
    auto put = [&](const char* text) {
        while (*text && out < limit) formatted[out++] = *text++;
    };
    for (const char* p = format; *p && out < limit; ++p) {
        if (*p != '%') {
            formatted[out++] = *p;
            continue;
        }
        unsigned long value = 0;
        bool padded = false;
        // For s = 93784, %d gives 1, %h 26 and %H 02, %m 1563 and %M 03, %S 04.
        switch (p[1]) {
        case 'd': value = s / 86400; break;
        case 'h': value = s / 3600; break;
        case 'H':
            value = s / 3600 % 24;
            padded = true;
            break;
        case 'm': value = s / 60; break;
        case 'M':
            value = s / 60 % 60;
            padded = true;
            break;
        case 's': value = s; break;
        case 'S':
            value = s % 60;
            padded = true;
            break;
        case '%':
            put("%");
            ++p;
            continue;
        default:
            // Not a conversion (also a percent sign at the very end): copied as it stands.
            put("%");
            // p stays on the percent sign, so the next round copies the following character: %x
            // comes out as %x.
            continue;
        }
        // What "%02lu" or "%lu" prints, without the stdio machinery at every refresh.
        char digits[24];
        std::size_t n = 0;
        // Digits come out lowest first and are copied backwards below; the test at the end lets 0
        // still give one digit.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (padded && n < 2) digits[n++] = '0';
        while (n > 0 && out < limit) formatted[out++] = digits[--n];
        ++p;
    }
    formatted[out] = 0;
    return formatted;
}

// ---- functions

void my_uptime(ExprValue* result, int argc, ExprValue** argv) {
    if (argc >= 2) {
        log_error("uptime(): wrong number of parameters");
        expr_set_string(result, "");
        return;
    }
    if (update() < 0) {
        expr_set_string(result, "");
        return;
    }
    // Without a format the number keeps its fraction; a format gets whole seconds, cut and not
    // rounded.
    if (argc == 0)
        expr_set_number(result, uptime);
    else
        expr_set_string(result, format_uptime(arg_string(argv[0]), static_cast<unsigned long>(uptime)));
}

}  // namespace

// ---- init

int plugin_init_uptime() {
    uptime = -1;
    last_read = {};
    expr_register_function("uptime", -1, my_uptime);
    return 0;
}

// ---- exit

void plugin_exit_uptime() { descriptor.reset(); }
