// Diagnostic messages in three levels: error (always), info (-v), debug (-vv).
// Foreground: terminal only. Daemon: terminal and system log until detached, then the log only.
#pragma once

#define TABLOTRON_PRINTF(a, b) __attribute__((format(printf, a, b)))

void log_error(const char* format, ...) TABLOTRON_PRINTF(1, 2);
void log_info(const char* format, ...) TABLOTRON_PRINTF(1, 2);
void log_debug(const char* format, ...) TABLOTRON_PRINTF(1, 2);
