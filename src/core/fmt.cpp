// Placeholder until this module is built.
#include "core/fmt.h"

int fmt_bounded(char* buffer, std::size_t size, const char* format, ...) {
    (void)format;
    if (size) buffer[0] = 0;
    return 0;
}
int parse_rgba(const char*, Rgba*) { return -1; }
