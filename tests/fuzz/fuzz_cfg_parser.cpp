// The configuration parser: any file content, then the lookups a start-up makes.
#include <cstddef>
#include <cstdint>

#include "core/cfg.h"
#include "expr/cfg_lookup.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file;
    // The comma expression makes a void call usable as an initializer, so messages are silenced
    // once, before the first input is parsed.
    static const bool quiet = (fuzz::silence_messages(), true);
    (void)quiet;
    if (!file.write(data, size)) return 0;
    if (cfg_read_file(file.path()) == 0) {
        int number = 0;
        cfg_lookup(nullptr, "Display", nullptr);
        cfg_lookup_number(nullptr, "Quiet", 0, 0, 1, &number);
        cfg_list_keys("Variables");
        cfg_list_keys("Layout:L");
        cfg_lookup_raw("Display:dpf", "Driver", nullptr);
    }
    // Reached after a failed read too, so every read is paired with a release before the next
    // input.
    cfg_release();
    return 0;
}
