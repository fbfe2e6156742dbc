// The photo-frame library's Intel HEX loader, into a buffer as the flash patch uses it. It
// prints its own diagnostics to standard error; the fuzz script closes that for the target.
#include <cstddef>
#include <cstdint>

#include "dpf/dpf_maint.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file;
    static unsigned char target[0x10000];
    if (!file.write(data, size)) return 0;
    // Both uses: a patch laid over a 64 KB sector at base 0, and an applet budget.
    int budget = static_cast<int>(sizeof target);
    load_ihx(file.path(), target, static_cast<int>(sizeof target), &budget, 0);
    budget = 0x800;
    load_ihx(file.path(), target, 0x1000, &budget, 0x800);
    return 0;
}
