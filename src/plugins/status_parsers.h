// Parsers of what other programs print or write: the exchange client's answers, the 1-Wire
// logger's key file and the key-value status files. Plain functions, text in, result out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Walks a text line by line as a reader with a buffer of buffer_size bytes sees it: each
// line is cut to buffer_size - 1 bytes, its line feed kept when it fits; the rest of a longer
// line is skipped, so that its tail is not taken for a line of its own. A line ends at a NUL
// byte as it would for the C string functions.
class LineCursor {
public:
    LineCursor(std::string_view text, std::size_t buffer_size) : text_(text), limit_(buffer_size - 1) {}
    bool next(std::string_view& line);

private:
    std::string_view text_;
    std::size_t limit_;
};

// ---- the exchange client

constexpr int ZAP_SLOTS = 32;
struct ZapSlot {
    std::string name;  // at most 24 characters
    std::string peer;  // at most 24 characters
    bool active = false;
};
using ZapSlots = std::array<ZapSlot, ZAP_SLOTS>;

// The channel slots that the answer to "show channels" makes active.
ZapSlots zap_parse_channels(std::string_view output);
// The text for channel number channel (1 = first slot).
std::string zap_channel_text(const ZapSlots& slots, int channel);

// Answer to "core show channels": the number of active calls, 0 when none is given.
int parse_core_calls(std::string_view output);

struct SipPeers {
    int peers = 0;
    int online = 0;
};
// Answer to "sip show peers": its last line's counts.
SipPeers parse_sip_peers(std::string_view output);

// Answer to "core show uptime": seconds, 0 without an uptime line.
std::int64_t parse_uptime(std::string_view output);

// ---- status files

// The value of key in a 1-Wire logger's key file, numbers rounded for display; "" when the
// key has no value there.
std::string w1retap_value(std::string_view text, std::string_view key);

// Calls store(key, value) for every line with the separator, both sides trimmed of white space;
// lines are read with a buffer of buffer_size bytes.
void parse_pairs(std::string_view text, char separator, std::size_t buffer_size,
                 const std::function<void(const std::string& key, const std::string& value)>& store);
