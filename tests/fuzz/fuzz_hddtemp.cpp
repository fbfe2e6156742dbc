// The hddtemp plugin's reply reader. The input's first line names the device, the rest is
// the daemon's report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "plugins/plugin_hddtemp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view device = input.substr(0, line_end);
    const std::string_view reply = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    const std::string temperature = hddtemp_find(reply, device);
    // One field of the report, or the text for none.
    FUZZ_CHECK(temperature.size() <= 255);
    FUZZ_CHECK(temperature == "n/a" ||
               (temperature.find('|') == std::string::npos && reply.find(temperature) != std::string_view::npos));
    return 0;
}
