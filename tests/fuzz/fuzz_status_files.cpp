// The readers of other programs' status files: the 1-Wire logger's key file (the input's
// first line is the key looked up in the rest), and the key-value files of the computing
// client ("=", 256-byte lines) and the media player (":", 200-byte lines).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "plugins/status_parsers.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool trimmed(const std::string& text) { return text.empty() || (!is_space(text.front()) && !is_space(text.back())); }

void check_pairs(std::string_view text, char separator, std::size_t buffer_size) {
    parse_pairs(text, separator, buffer_size, [&](const std::string& key, const std::string& value) {
        FUZZ_CHECK(trimmed(key) && trimmed(value));
        FUZZ_CHECK(key.find(separator) == std::string::npos);
        FUZZ_CHECK(key.size() + 1 + value.size() < buffer_size);
        FUZZ_CHECK(key.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view key = input.substr(0, line_end);
    const std::string_view file = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    (void)w1retap_value(file, key);

    check_pairs(input, '=', 256);
    check_pairs(input, ':', 200);
    return 0;
}
