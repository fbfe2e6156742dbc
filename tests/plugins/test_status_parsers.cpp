/*
 * Tests parsers that work on text already in memory, so no process, file or clock is involved. The
 * line cursor comes first, with its rules for cutting long lines. Then come the parsers for the
 * exchange client's output: channels, calls, peers and uptime. The last tests cover values and
 * key/value pairs from status files. Each test runs a table of inputs, and the trace names the
 * input or case that failed.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugins/status_parsers.h"

namespace {

// The cursor hands out views, so each line is copied into a string. The text must live as long as
// the cursor that walks over it.
std::vector<std::string> lines_of(std::string_view text, std::size_t buffer_size) {
    std::vector<std::string> lines;
    LineCursor cursor(text, buffer_size);
    std::string_view line;
    while (cursor.next(line)) lines.emplace_back(line);
    return lines;
}

TEST(LineCursor, CutsLongLinesAndSkipsTheirRest) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        Lines expected;
    };
    // The buffer size of 5 used below leaves four characters per line, so "next" loses its line
    // feed. After "abcd" the line feed alone is left over, and it is dropped without giving an
    // empty line. The text with a NUL needs its explicit length, or the literal would end there.
    const Case cases[] = {
        {"", {}},
        {"a\nb\n", {"a\n", "b\n"}},
        {"a\n\nb", {"a\n", "\n", "b"}},
        // Four characters per line at most; the tail does not become a line of its own.
        {"abcdefgh\nnext\n", {"abcd", "next"}},
        {"abcd\nx\n", {"abcd", "x\n"}},
        {"abc\n", {"abc\n"}},
        {std::string("ab\0cd\nx\n", 8), {"ab", "x\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lines_of(c.text, 5), c.expected);
    }
}

// ---- the exchange client

// "show channels" columns: the application starts at character 50.
std::string channel_row(const std::string& channel, const std::string& application) {
    std::string row = channel;
    // Padding puts the application at offset 50 whatever the length of the channel name; a name
    // over 50 characters would be cut.
    row.resize(50, ' ');
    return row + application + "\n";
}

// The other layout: channel at characters 55 to 79, peer at 80 to 87.
std::string wide_row(const std::string& channel, const std::string& peer) {
    std::string row = "SIP/1-0001  s@default:1  Up";
    row.resize(55, ' ');
    // The column is made exactly 25 wide, so the peer starts at 55 + 25 = 80.
    std::string column = channel;
    column.resize(25, ' ');
    return row + column + peer + "\n";
}

TEST(ExchangeChannels, SlotsFromEitherLayout) {
    const std::string headings = "Channel              Location             State   Application(Data)\n";
    struct Case {
        const char* what;
        std::string output;
        int channel;
        std::string expected;
    };
    // A slot is recognised by one character, '0' plus its number: 10 gives ':' and 32 gives 'P',
    // the last one, so 'Q' fits no slot. Rows of the wide layout count only after the first two
    // lines, hence the added "--" line. The wide channel name has 25 characters, of which 24 are
    // kept.
    const Case cases[] = {
        {"bridged", headings + channel_row("Zap/1-1", "Bridged Call(SIP/100-0a1b)"), 1, "Zap/1-1 -> SIP/100"},
        {"peer at the first SIP", headings + channel_row("Zap/3-1", "Dial(SIP/204|30)"), 3, "Zap/3-1 -> SIP/204"},
        {"no peer", headings + channel_row("Zap/4-1", "Playback(hello)"), 4, "Zap/4-1 -> "},
        {"short bridged line", "Zap/2-1\n", 2, "Zap/2-1 -> "},
        {"other slots stay inactive", headings + channel_row("Zap/1-1", "Bridged Call(SIP/100-0a1b)"), 2,
         "ZAP/2: inactive"},
        {"wide layout", headings + "--\n" + wide_row("ZAP/5-1", "SIP/301"), 5, "ZAP/5-1 -> SIP/301"},
        {"wide layout, blanks cut", headings + "--\n" + wide_row("ZAP/5-1", "SIP/301   "), 5, "ZAP/5-1 -> SIP/301"},
        {"wide layout, 8 characters of peer", headings + "--\n" + wide_row("ZAP/5-1", "SIP/3012345"), 5,
         "ZAP/5-1 -> SIP/3012"},
        {"wide layout, name cut to 24", headings + "--\n" + wide_row("ZAP/6-1-abcdefghijklmnopq", "SIP/302"), 6,
         "ZAP/6-1-abcdefghijklmnop -> SIP/302"},
        {"wide layout on a heading line", headings + wide_row("ZAP/5-1", "SIP/301"), 5, "ZAP/5: inactive"},
        {"wide line too short", headings + "--\n" + std::string(54, 'x') + "\n", 1, "ZAP/1: inactive"},
        {"digit out of range", headings + channel_row("Zap/Q-1", "Bridged Call(SIP/100-0a1b)"), 32, "ZAP/P: inactive"},
        {"Zap beyond the 99 characters read", headings + "--\n" + std::string(120, ' ') + "Zap/1-1\n", 1, "ZAP/1: inactive"},
        {"slot names past 9", "", 10, "ZAP/:: inactive"},
        {"last slot", "", 32, "ZAP/P: inactive"},
        {"before the first", "", 0, "Invalid ZAP #"},
        {"after the last", "", 33, "Invalid ZAP #"},
        {"far below", "", -2147483647 - 1, "Invalid ZAP #"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Parsing always covers the whole output; the slot number only selects what is printed,
        // and a number outside 1 to 32 gives the message.
        EXPECT_EQ(zap_channel_text(zap_parse_channels(c.output), c.channel), c.expected);
    }
}

TEST(ExchangeCalls, NumberFromTheActiveCallsLineOrTheLast) {
    struct Case {
        std::string output;
        int expected;
    };
    // The number in front of "active calls" wins even when other lines follow. Otherwise the last
    // line's leading number is used, or 0 if it has none. A number too large for an int stops at
    // 2147483647.
    const Case cases[] = {
        {"Channel  Location\n2 active channels\n3 active calls\n12 calls processed\n", 3},
        // "1 active call" is not the plural: the last line is taken instead.
        {"2 active channels\n1 active call\n12 calls processed\n", 12},
        {"  4 active calls", 4},
        {"", 0},
        {"Unable to connect to remote exchange\n", 0},
        {"99999999999 active calls\n", 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_core_calls(c.output), c.expected);
    }
}

TEST(ExchangePeers, CountsFromTheLastLine) {
    struct Case {
        std::string output;
        int peers;
        int online;
    };
    // Only the last line is read, so a trailer after the summary gives 0 for both counts. The
    // online count is the monitored one; without the bracket it is 0.
    const Case cases[] = {
        {"Name/username  Host  Status\n100/100  192.168.1.20  OK\n"
         "5 sip peers [Monitored: 3 online, 2 offline Unmonitored: 0 online, 0 offline]\n",
         5, 3},
        {"5 sip peers [Monitored: 3 online, 2 offline]", 5, 3},
        {"5 sip peers\n", 5, 0},
        {"5 sip peers [Monitored: 3 online, 2 offline]\ntrailer\n", 0, 0},
        {"", 0, 0},
        {"garbage\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const SipPeers counts = parse_sip_peers(c.output);
        EXPECT_EQ(counts.peers, c.peers);
        EXPECT_EQ(counts.online, c.online);
    }
}

TEST(ExchangeUptime, SecondsFromTheUptimeLine) {
    struct Case {
        std::string output;
        std::int64_t expected;
    };
    // Each count is multiplied by its unit and added: 604800 + 172800 + 10800 + 240 + 5 = 788645.
    // The reload line is ignored whether it comes before or after. 4000 weeks exceed a 32-bit int,
    // so the sum needs 64 bits.
    const Case cases[] = {
        {"System uptime: 1 week, 2 days, 3 hours, 4 minutes, 5 seconds\n", 788645},
        {"System uptime: 2 hours, 1 minute, 1 second\nLast reload: 5 minutes, 3 seconds\n", 7261},
        {"Last reload: 5 minutes, 3 seconds\nSystem uptime: 3 days\n", 259200},
        {"System uptime:  10   seconds\n", 10},
        // A unit it does not know counts seconds.
        {"System uptime: 7 fortnights\n", 7},
        // Beyond the int range of the counts, the sum does not wrap.
        {"System uptime: 4000 weeks\n", 2419200000LL},
        {"Last reload: 5 minutes\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_uptime(c.output), c.expected);
    }
}

// ---- status files

TEST(W1retapValue, NumbersRoundedOtherTextsAsTheyAre) {
    // The key tempmax is there to catch a lookup of "temp" that matches a mere prefix, and the
    // last line lacks its line feed on purpose.
    const std::string file =
        "temperature=21.46\n"
        "pressure=1013.2 hPa\n"
        "humidity=n/a\n"
        "outside=-3.04\n"
        "dewpoint=500.04\n"
        "level=500\n"
        "rain=500.6\n"
        "status=12abc\n"
        "wind=\n"
        "tempmax=30.0\n"
        "light=7.0";
    struct Case {
        const char* key;
        const char* expected;
    };
    // The value decides the format: 21.46 becomes 21.5, 500 is not above the limit and keeps a
    // decimal, and 500.6 rounds to 501. "12abc" only starts like a number and is left alone.
    const Case cases[] = {
        {"temperature", "21.5"},
        {"pressure", "1013"},  // cut at the blank
        {"humidity", "n/a"},
        {"outside", "-3.0"},
        {"dewpoint", "500"},  // above 500: no decimals
        {"level", "500.0"},
        {"rain", "501"},
        {"status", "12abc"},
        {"wind", ""},
        {"temp", ""},   // only the whole key before "=" counts
        {"light", ""},  // neither blank nor line feed: the line is skipped
        {"absent", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(w1retap_value(file, c.key), c.expected);
    }
}

TEST(W1retapValue, LinesAreReadInPiecesOf79) {
    // The line feed of a 79-character line is beyond the piece, so the line is skipped.
    const std::string value78(78 - 2, 'x');
    const std::string value79(79 - 2, 'x');
    // "k=" and 76 characters make 78, so the line feed is the 79th character and still falls
    // within the piece.
    EXPECT_EQ(w1retap_value("k=" + value78 + "\n", "k"), value78);
    // The second piece holds just the left-over line feed and matches nothing; the search goes on
    // and finds the next line, whose 1 is printed as 1.0.
    EXPECT_EQ(w1retap_value("k=" + value79 + "\nk=1\n", "k"), "1.0");
}

TEST(StatusPairs, KeysAndValuesTrimmed) {
    using Pairs = std::map<std::string, std::string>;
    struct Case {
        std::string text;
        char separator;
        Pairs expected;
    };
    // The first separator splits the line, so c keeps "x=y". Blanks and carriage returns around
    // both parts are removed. An empty key or value still makes a pair, while a line without a
    // separator makes none.
    const Case cases[] = {
        {"a=1\n  b = two words \n\nno pair\nc=x=y\n=v\n", '=', {{"a", "1"}, {"b", "two words"}, {"c", "x=y"}, {"", "v"}}},
        {"Status: Playing\r\nPosition: 2:13\nTitle:\n", ':', {{"Status", "Playing"}, {"Position", "2:13"}, {"Title", ""}}},
        // The separator beyond the buffer is not seen.
        {std::string(300, 'k') + "=v\nk=w\n", '=', {{"k", "w"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Pairs pairs;
        // The callback runs for each pair found. Storing by key means a repeated key would keep
        // its last value.
        parse_pairs(c.text, c.separator, 256, [&](const std::string& key, const std::string& value) { pairs[key] = value; });
        EXPECT_EQ(pairs, c.expected);
    }
}

}  // namespace
