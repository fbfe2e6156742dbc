/*
 * Turns the text printed by an exchange client or kept in status files into channel slots, counts,
 * seconds and strings. The parsers walk their text with LineCursor, which cuts long lines as a
 * fixed buffer would, then pick fields by column, by word or through scan. Intermediate results
 * are views into the caller's text, so that text must stay alive during the call; what is handed
 * out is copied into strings or numbers. Nothing is kept between calls, and input that does not
 * match yields defaults instead of an error.
 */
#include "plugins/status_parsers.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Up to count characters from pos; empty past the end, so short lines need no checks.
std::string_view part(std::string_view text, std::size_t pos, std::size_t count = std::string_view::npos) {
    // The test comes first because substr throws when pos lies beyond the end. A pos of npos, as a
    // failed find returns, gives an empty view too.
    return pos < text.size() ? text.substr(pos, count) : std::string_view();
}

// The cast matters: isspace is undefined for negative values, which bytes above 127 have where
// char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return trim_end(text);
}

std::string_view without_line_feed(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// Matches text against a format of literal characters, white space (any run of white
// space, also none) and "%d" (an optionally signed decimal after optional white space),
// as sscanf does, but saturating to the int range instead of overflowing. Stores the
// numbers read into numbers[0..count) and returns how many were read before a mismatch.
int scan(std::string_view text, std::string_view format, int* numbers, int count) {
    std::size_t t = 0;
    int read = 0;
    for (std::size_t f = 0; f < format.size(); ++f) {
        if (is_space(format[f])) {
            while (t < text.size() && is_space(text[t])) ++t;
        } else if (format.substr(f, 2) == "%d") {
            // Steps over the 'd', so that the loop's own increment moves past the whole "%d".
            ++f;
            while (t < text.size() && is_space(text[t])) ++t;
            bool negative = false;
            if (t < text.size() && (text[t] == '-' || text[t] == '+')) negative = text[t++] == '-';
            if (t >= text.size() || !std::isdigit(static_cast<unsigned char>(text[t]))) return read;
            long long value = 0;
            // Digits are still consumed once value exceeds INT_MAX, but no longer added. It
            // therefore stays below about 2.2e10, far inside long long, and the text after a huge
            // number still lines up with the format.
            for (; t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])); ++t)
                if (value <= INT_MAX) value = value * 10 + (text[t] - '0');
            // Negated before clamping, so that -2147483648 is reached exactly instead of being cut
            // to -2147483647.
            if (negative) value = -value;
            if (value > INT_MAX) value = INT_MAX;
            if (value < INT_MIN) value = INT_MIN;
            if (read < count) numbers[read] = static_cast<int>(value);
            ++read;
        } else {
            if (t >= text.size() || text[t] != format[f]) return read;
            ++t;
        }
    }
    return read;
}

int leading_number(std::string_view text) {
    // Stays 0 when the text does not start with a number; "12 active calls" gives 12.
    int number = 0;
    scan(text, "%d", &number, 1);
    return number;
}

// The exchange client's answers are read in pieces of 99 characters.
constexpr std::size_t CLIENT_LINE_BUFFER = 100;

// The last line of the output, or the first that contains marker.
std::string_view line_with(std::string_view output, std::string_view marker) {
    LineCursor cursor(output, CLIENT_LINE_BUFFER);
    std::string_view line;
    std::string_view last;
    while (cursor.next(line)) {
        last = line;
        // An empty marker never stops the loop, which is how parse_sip_peers asks for the last
        // line.
        if (!marker.empty() && line.find(marker) != std::string_view::npos) break;
    }
    return last;
}

}  // namespace

bool LineCursor::next(std::string_view& line) {
    if (text_.empty()) return false;
    const std::size_t end = text_.find('\n');
    const std::size_t length = end == std::string_view::npos ? text_.size() : end + 1;
    // With a limit of 99, a line of 150 bytes yields its first 99, while remove_prefix below drops
    // all 150.
    line = text_.substr(0, length < limit_ ? length : limit_);
    // Without a NUL, find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('\0'));
    text_.remove_prefix(length);
    return true;
}

// ---- the exchange client

ZapSlots zap_parse_channels(std::string_view output) {
    ZapSlots slots;
    for (int n = 0; n < ZAP_SLOTS; ++n) slots[n].name = std::string("ZAP/") + static_cast<char>('1' + n);

    LineCursor cursor(output, CLIENT_LINE_BUFFER);
    std::string_view piece;
    for (int number = 0; cursor.next(piece); ++number) {
        const std::string_view line = without_line_feed(piece);
        std::string_view channel;
        std::string_view peer;
        if (line.find("Zap") != std::string_view::npos) {
            // These rows have fixed columns: the channel in the first 7 characters, the
            // application from column 50.
            channel = part(line, 0, 7);
            const std::string_view application = part(line, 50);
            // "Bridged Call" and the character after it take 13 characters, so the peer is read
            // from offset 13.
            if (application.find("Bridged Call") != std::string_view::npos)
                peer = part(application, 13, 7);
            else if (const std::size_t sip = application.find("SIP"); sip != std::string_view::npos)
                peer = part(application, sip, 7);
        } else if (line.size() >= 55 && number > 1) {
            // Lines 0 and 1 are the headings.
            channel = trim_end(part(line, 55, 25));
            // Empty when the line ends at or before column 80; the slot still becomes active.
            peer = trim_end(part(line, 80, 8));
        } else {
            // Skipped lines count as well, since the loop header increments number on continue.
            continue;
        }
        // Zap/1 and ZAP/1 both name slot 0: the channel's digit is its fifth character.
        if (channel.size() < 5) continue;
        const int slot = channel[4] - '1';
        if (slot < 0 || slot >= ZAP_SLOTS) continue;
        // A later line for the same slot replaces the earlier one.
        slots[slot].name = part(channel, 0, 24);
        slots[slot].peer = part(peer, 0, 24);
        slots[slot].active = true;
    }
    return slots;
}

std::string zap_channel_text(const ZapSlots& slots, int channel) {
    if (channel < 1 || channel > ZAP_SLOTS) return "Invalid ZAP #";
    const ZapSlot& slot = slots[channel - 1];
    if (!slot.active) return slot.name + ": inactive";
    return slot.name + " -> " + slot.peer.substr(0, 8);
}

int parse_core_calls(std::string_view output) { return leading_number(line_with(output, "active calls")); }

SipPeers parse_sip_peers(std::string_view output) {
    int numbers[2] = {0, 0};
    // A mismatch after the first number leaves the second at 0. "25 sip peers [Monitored: 20
    // online," gives 25 and 20.
    scan(line_with(output, ""), "%d sip peers [Monitored: %d online,", numbers, 2);
    return {numbers[0], numbers[1]};
}

std::int64_t parse_uptime(std::string_view output) {
    LineCursor cursor(output, CLIENT_LINE_BUFFER);
    std::string_view line;
    bool found = false;
    while (!found && cursor.next(line)) found = line.find("System uptime") != std::string_view::npos;
    if (!found) return 0;

    std::vector<std::string_view> words;  // words[0] is word 1
    for (std::string_view rest = without_line_feed(line); !rest.empty();) {
        const std::size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find_first_of(" \t");
        words.push_back(rest.substr(0, end));
        // After the last word end is npos, so part returns an empty view and the loop ends.
        rest = part(rest, end);
    }
    // "System uptime: 1 week, 2 days, 3 hours, 4 minutes, 5 seconds": numbers are words 3
    // to 11, each followed by its unit.
    std::int64_t seconds = 0;
    // For "System uptime: 2 days, 3 hours" words[2] is "2" and words[3] "days,", giving 2 * 86400
    // + 3 * 3600 = 183600. The second condition guarantees that a unit follows the number.
    for (std::size_t number = 2; number <= 10 && number + 1 < words.size(); number += 2) {
        const std::string_view unit = words[number + 1];
        // Any unit not recognised below counts as seconds.
        std::int64_t scale = 1;
        if (unit.find("week") != std::string_view::npos)
            scale = 604800;
        else if (unit.find("day") != std::string_view::npos)
            scale = 86400;
        else if (unit.find("hour") != std::string_view::npos)
            scale = 3600;
        else if (unit.find("minute") != std::string_view::npos)
            scale = 60;
        seconds += leading_number(words[number]) * scale;
    }
    return seconds;
}

// ---- status files

std::string w1retap_value(std::string_view text, std::string_view key) {
    LineCursor cursor(text, 80);
    std::string_view line;
    while (cursor.next(line)) {
        // The '=' must follow the key directly, so that key "temp" does not match a line
        // "temp1=20". The size test comes first to keep line[key.size()] in range.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') continue;
        std::string_view value = line.substr(key.size() + 1);
        std::size_t cut = value.find(' ');
        if (cut == std::string_view::npos) cut = value.find('\n');
        if (cut == std::string_view::npos) continue;
        // Copied because strtod needs a terminating NUL, which a view does not have.
        const std::string value_text(value.substr(0, cut));

        char* end = nullptr;
        const double number = std::strtod(value_text.c_str(), &end);
        // Text that is not wholly a number is returned unchanged: in "12:30" strtod stops at the
        // colon.
        if (end == value_text.c_str() || (*end && !is_space(*end))) return value_text;
        char formatted[400];  // "%.0f" of the largest double has 309 digits
        // 1013.24 becomes "1013" and 21.37 becomes "21.4"; exactly 500 still gets a decimal.
        std::snprintf(formatted, sizeof formatted, number > 500 ? "%.0f" : "%.1f", number);
        return formatted;
    }
    return "";
}

void parse_pairs(std::string_view text, char separator, std::size_t buffer_size,
                 const std::function<void(const std::string& key, const std::string& value)>& store) {
    LineCursor cursor(text, buffer_size);
    std::string_view line;
    while (cursor.next(line)) {
        // Only the first separator splits: with '=', "a=b=c" stores key "a" and value "b=c".
        // Either side may be empty and is still stored.
        const std::size_t at = line.find(separator);
        if (at == std::string_view::npos) continue;
        store(std::string(trim(line.substr(0, at))), std::string(trim(line.substr(at + 1))));
    }
}
