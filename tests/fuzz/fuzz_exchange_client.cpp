// The parsers of the exchange client's answers: any output, read as the answer to each of
// the four commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "plugins/status_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);

    const ZapSlots slots = zap_parse_channels(output);
    for (const ZapSlot& slot : slots) FUZZ_CHECK(slot.name.size() <= 24 && slot.peer.size() <= 24);
    for (int channel = 0; channel <= ZAP_SLOTS + 1; ++channel) {
        const std::string text = zap_channel_text(slots, channel);
        if (channel < 1 || channel > ZAP_SLOTS) FUZZ_CHECK(text == "Invalid ZAP #");
    }

    (void)parse_core_calls(output);
    (void)parse_sip_peers(output);
    (void)parse_uptime(output);
    return 0;
}
