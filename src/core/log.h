// Diagnostic messages in three levels: error (always), info (-v), debug (-vv).
// Foreground: terminal only. Daemon: terminal and system log until detached, then the log only.
#pragma once

#define TABLOTRON_PRINTF(a, b) __attribute__((format(printf, a, b)))

void log_error(const char* format, ...) TABLOTRON_PRINTF(1, 2);
void log_info(const char* format, ...) TABLOTRON_PRINTF(1, 2);
void log_debug(const char* format, ...) TABLOTRON_PRINTF(1, 2);

// While set, every error-level message is also handed to relay (the daemon passes its
// start-up errors to the process that started it). nullptr removes it.
void log_set_error_relay(void (*relay)(void* context, const char* text), void* context);
