/*
 * Defines the process-wide settings with their values before start-up.
 */
#include "core/globals.h"

int verbose_level = 0;
int foreground_mode = 0;
int detached = 0;
const char* output_file = nullptr;
volatile sig_atomic_t got_signal = 0;
int program_argc = 0;
char** program_argv = nullptr;
