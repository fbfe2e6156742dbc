// The kvv plugin's page readers: the first page's form, the encoding of its value, the
// departure board and the cleaning of a destination. The input's first byte switches
// abbreviation on (low bit); the rest is read as both pages, as a worker would receive them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "plugins/plugin_kvv.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void check_encoding(std::string_view text) {
    const std::string encoded = kvv_url_encode(text);
    std::size_t expected = 0;
    for (const char c : text) expected += is_alnum(c) ? 1 : 3;
    FUZZ_CHECK(encoded.size() == expected);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            FUZZ_CHECK(is_alnum(encoded[i]));
            continue;
        }
        FUZZ_CHECK(i + 2 < encoded.size());
        for (const char digit : encoded.substr(i + 1, 2))
            FUZZ_CHECK((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'));
        i += 2;
    }
}

// Terminated inside its field, as the main process reads it from the segment.
template <std::size_t N>
bool terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool abbreviate = (data[0] & 1) != 0;
    const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    KvvForm form;
    if (kvv_parse_form(reply, &form)) check_encoding(form.value);
    // The cookie goes back in a header line of the second request.
    FUZZ_CHECK(form.cookie.find_first_of("\r\n") == std::string::npos);

    const KvvDepartures block = kvv_parse_departures(reply, abbreviate);
    FUZZ_CHECK(block.count >= 0 && block.count <= KVV_MAX_DEPARTURES);
    FUZZ_CHECK(block.server_error == 0 || block.server_error == 1);
    for (int i = 0; i < block.count; ++i) {
        const KvvDeparture& departure = block.departure[i];
        FUZZ_CHECK(terminated(departure.line) && terminated(departure.station));
        FUZZ_CHECK(departure.time >= -1);
    }

    const std::string clean = kvv_clean_station(reply.substr(0, 64), abbreviate);
    FUZZ_CHECK(clean.empty() || clean.front() != ' ');
    FUZZ_CHECK(clean.find("  ") == std::string::npos);
    for (const char c : clean) FUZZ_CHECK(c == ' ' || !is_blank(c));
    return 0;
}
