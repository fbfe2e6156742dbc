// The modem plugin's reply parsing. Every line of the input (cut to the 255 characters the
// plugin's line buffer holds) is read as each of the replies in turn, with the stored values
// of one session carried from line to line; the first byte also picks a field count for
// parse_fields.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "plugins/plugin_huawei.h"

namespace {

struct Session {
    std::uint32_t signal = 0;
    std::uint32_t error_rate = 0;
    std::uint32_t sysinfo[7] = {};
    char identity[MODEM_TEXT_SIZE] = "";
    char operator_name[MODEM_OPERATOR_SIZE] = "";
    ModemFlow flow;
};

void check_fields(const char* text, std::size_t count) {
    std::vector<std::uint32_t> fields(count, 0xDEADBEEF);
    const int found = parse_fields(text, fields);
    const std::string_view scanned = std::string_view(text).substr(0, 1024);
    const std::size_t commas = static_cast<std::size_t>(std::count(scanned.begin(), scanned.end(), ','));
    FUZZ_CHECK(found == (commas > 0 ? static_cast<int>(commas + 1) : 0));
    // Outputs no field reached are 0, never left as they were.
    for (std::size_t i = commas + 1; i < count; ++i) FUZZ_CHECK(fields[i] == 0);
}

void read_line(Session& s, const char* line) {
    (void)modem_is_error(line);

    const std::uint32_t signal = s.signal;
    const std::uint32_t error_rate = s.error_rate;
    if (parse_csq(line, &s.signal, &s.error_rate) == ReplyStatus::rejected)
        FUZZ_CHECK(s.signal == signal && s.error_rate == error_rate);
    parse_sysinfo(line, s.sysinfo);

    char before[MODEM_TEXT_SIZE];
    std::memcpy(before, s.identity, sizeof before);
    if (parse_identity(line, s.identity) == ReplyStatus::rejected)
        FUZZ_CHECK(std::memcmp(before, s.identity, sizeof before) == 0);
    FUZZ_CHECK(std::memchr(s.identity, '\0', sizeof s.identity) != nullptr);

    if (parse_operator(line, s.operator_name) == ReplyStatus::ok) {
        FUZZ_CHECK(std::memchr(s.operator_name, '\0', sizeof s.operator_name) != nullptr);
        FUZZ_CHECK(std::strchr(s.operator_name, '"') == nullptr);
    }

    parse_flow(line, &s.flow);
    FUZZ_CHECK(std::isfinite(s.flow.tx_rate) && s.flow.tx_rate >= 0);
    FUZZ_CHECK(std::isfinite(s.flow.rx_rate) && s.flow.rx_rate >= 0);
    char uptime[32];  // the plugin's size
    format_connection_time(s.flow.connection_time, uptime, sizeof uptime);
    FUZZ_CHECK(std::strlen(uptime) < sizeof uptime - 1);  // never cut
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t field_count = data[0] % 9;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_fields(rest.c_str(), field_count);

    Session session;
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string::npos) end = rest.size();
        const std::string line = rest.substr(start, end - start).substr(0, 255);
        read_line(session, line.c_str());
        start = end + 1;
    }
    return 0;
}
