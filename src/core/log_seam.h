// Test seam of the message functions: where system log entries go.
// The program never changes it; tests replace it to see what a daemon would log.
#pragma once

struct SyslogSink {
    void (*open)(const char* ident, int option, int facility);
    void (*write)(int priority, const char* text);
};

// Installs sink (nullptr members: the real system log), forgets whether the log was opened,
// and returns the sink that was installed before.
SyslogSink log_set_syslog_sink(SyslogSink sink);
