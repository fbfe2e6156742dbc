#include "core/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

#include "core/globals.h"

namespace {

bool syslog_open = false;

void log_message(int level, const char* format, va_list ap) {
    if (level > verbose_level) return;

    // Messages are cut to 255 characters.
    char buffer[256];
    std::vsnprintf(buffer, sizeof buffer, format, ap);

    if (!detached) {
        std::FILE* stream = level == 0 ? stderr : stdout;
        std::fprintf(stream, "%s\n", buffer);
        std::fflush(stream);
    }
    if (foreground_mode) return;

    if (!syslog_open) {
        openlog("Tablotron", LOG_PID, LOG_USER);
        syslog_open = true;
    }
    static constexpr int priority[] = {LOG_ERR, LOG_INFO, LOG_DEBUG};
    syslog(priority[level], "%s", buffer);
}

}  // namespace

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
