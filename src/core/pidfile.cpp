// Placeholder until this module is built.
#include "core/pidfile.h"

int pidfile_acquire(const char*) { return 0; }
void pidfile_release(const char*) {}
