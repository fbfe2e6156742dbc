// Process-wide settings of the main module. Set during start-up; other modules only read them.
#pragma once

#include <csignal>

extern int verbose_level;    // number of -v options
extern int foreground_mode;  // number of -F options (1 when -i was given)
extern int detached;         // 1 once detached and holding the PID file
extern const char* output_file;  // argument of -o, or nullptr

// Signal that ends the main loop; written only by the signal handler.
extern volatile sig_atomic_t got_signal;

// The argument vector exactly as the system passed it to main: workers overwrite
// argv[0] in place so that process listings show their names.
extern int program_argc;
extern char** program_argv;
