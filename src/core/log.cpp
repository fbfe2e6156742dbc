/*
 * The three public functions pack their arguments and pass a level to log_message, which drops the
 * message or formats it once and hands that text to the relay, the terminal and the system log in
 * turn. The detached and foreground_mode globals decide which of the last two receive it.
 */
#include "core/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

#include "core/globals.h"
#include "core/log_seam.h"

namespace {

void system_open(const char* ident, int option, int facility) { openlog(ident, option, facility); }
// "%s", so that a "%" in the text is not interpreted again.
void system_write(int priority, const char* text) { syslog(priority, "%s", text); }

SyslogSink sink{system_open, system_write};
bool syslog_open = false;

struct ErrorRelay {
    void (*relay)(void* context, const char* text) = nullptr;
    void* context = nullptr;
};
ErrorRelay error_relay;

void log_message(int level, const char* format, va_list ap) {
    if (level > verbose_level) return;

    // Messages are cut to 255 characters.
    char buffer[256];
    std::vsnprintf(buffer, sizeof buffer, format, ap);

    // Comes before the detached and foreground checks, so the relay gets errors in either mode.
    if (level == 0 && error_relay.relay) error_relay.relay(error_relay.context, buffer);
    if (!detached) {
        std::FILE* stream = level == 0 ? stderr : stdout;
        std::fprintf(stream, "%s\n", buffer);
        // Keeps pending text from being copied into a forked child and printed twice.
        std::fflush(stream);
    }
    if (foreground_mode) return;

    // Opened by the first message that needs it and never closed; workers inherit it.
    if (!syslog_open) {
        sink.open("Tablotron", LOG_PID, LOG_USER);
        syslog_open = true;
    }
    // Indexed by level, so a new level needs an entry here; 2 gives LOG_DEBUG.
    static constexpr int priority[] = {LOG_ERR, LOG_INFO, LOG_DEBUG};
    sink.write(priority[level], buffer);
}

}  // namespace

SyslogSink log_set_syslog_sink(SyslogSink replacement) {
    const SyslogSink previous = sink;
    sink.open = replacement.open ? replacement.open : system_open;
    sink.write = replacement.write ? replacement.write : system_write;
    // Makes the next system log message call open on the new sink first.
    syslog_open = false;
    return previous;
}

void log_set_error_relay(void (*relay)(void* context, const char* text), void* context) {
    error_relay = {relay, context};
}

void log_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    log_message(0, format, ap);
    va_end(ap);
}

void log_info(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    log_message(1, format, ap);
    va_end(ap);
}

void log_debug(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    log_message(2, format, ap);
    va_end(ap);
}
