/*
 * Reports a broken property on standard error and aborts, and sets the globals that keep the
 * daemon quiet.
 */
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>

#include "core/globals.h"

namespace fuzz {

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

void silence_messages() {
    detached = 1;
    foreground_mode = 1;
    verbose_level = 0;
}

}  // namespace fuzz
