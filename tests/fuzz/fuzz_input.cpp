#include "fuzz/fuzz_input.h"

#include "core/globals.h"

namespace fuzz {

void silence_messages() {
    detached = 1;
    foreground_mode = 1;
    verbose_level = 0;
}

}  // namespace fuzz
