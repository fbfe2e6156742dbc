/*
 * Checks the bounded formatter and two small text parsers by table: each row gives an input and
 * the exact result expected. Formatting goes through one helper that hands over part of a larger
 * buffer and examines the rest afterwards. The parsers are called directly, with outputs preset to
 * known values so that an unwanted write shows. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/fmt.h"

namespace {

// Runs one formatting into a buffer with guard bytes behind it, so an overrun shows.
template <typename... Args>
std::string format_into(std::size_t size, int* written, const char* format, Args... args) {
    // Size must stay below 80 for any guard bytes to remain; the largest used here is 40.
    char buffer[80];
    // The fill also exposes a missing terminator: the returned string would run on into '#'
    // characters.
    std::memset(buffer, '#', sizeof buffer);
    *written = fmt_bounded(buffer, size, format, args...);
    for (std::size_t i = size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "overrun at " << i;
    return buffer;
}

}  // namespace

// The count returned is that of the characters stored, without the terminator: size 8 holds seven
// letters and gives 7, not the 10 of the whole text.
TEST(FmtBounded, TextIsCutToTheBuffer) {
    int n = 0;
    EXPECT_EQ(format_into(8, &n, "%s", "abcdefghij"), "abcdefg");
    EXPECT_EQ(n, 7);
    EXPECT_EQ(format_into(32, &n, "Display:%s", "dpf"), "Display:dpf");
    EXPECT_EQ(n, 11);
    // The cut may fall in the literal part too: five characters fit, so the argument is never
    // reached.
    EXPECT_EQ(format_into(6, &n, "Display:%s", "dpf"), "Displ");
    EXPECT_EQ(n, 5);
    EXPECT_EQ(format_into(2, &n, "%s.%s", "a", "b"), "a");
    EXPECT_EQ(n, 1);
    // Width and flag mean nothing to a text.
    EXPECT_EQ(format_into(32, &n, "[%08s]", "ab"), "[ab]");
}

// Width is a minimum that never shortens a number, and it is capped at 11, the length of INT_MIN
// in decimal: "%20d" of 1 gives ten blanks and the digit. The sign counts towards the width and
// goes before padding zeros, so "%05d" of -42 is "-0042". For "%u" and "%x" the bits of the int
// are read as unsigned.
TEST(FmtBounded, NumberConversions) {
    struct Case {
        const char* format;
        int value;
        const char* expected;
    };
    const Case cases[] = {
        {"%d", 0, "0"},
        {"%d", 42, "42"},
        {"%d", -42, "-42"},
        {"%5d", -42, "  -42"},
        {"%05d", -42, "-0042"},
        {"%d", INT_MIN, "-2147483648"},
        {"%d", INT_MAX, "2147483647"},
        {"%20d", 1, "          1"},
        {"%020d", -1, "-0000000001"},
        {"%20d", INT_MIN, "-2147483648"},
        {"%1d", 123, "123"},
        {"%5u", 42, "   42"},
        {"%u", -1, "4294967295"},
        {"%03x", 10, "00a"},
        {"%x", static_cast<int>(0xdeadbeefu), "deadbeef"},
        {"%4x", 255, "  ff"},
        {"pass %d in", 7, "pass 7 in"},
    };
    for (const auto& c : cases) {
        int n = 0;
        const std::string got = format_into(40, &n, c.format, c.value);
        EXPECT_EQ(got, c.expected) << c.format << " " << c.value;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << c.format;
    }
}

// Digits are lost from the right, and padding uses up room like digits do: "ab%05d" of 7 would be
// "ab00007", of which size 5 keeps "ab00".
TEST(FmtBounded, NumberIsCutAtTheLimit) {
    int n = 0;
    EXPECT_EQ(format_into(4, &n, "%d", -123456), "-12");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(format_into(5, &n, "ab%05d", 7), "ab00");
    EXPECT_EQ(n, 4);
}

TEST(FmtBounded, UnknownConversionsStayAsText) {
    struct Case {
        const char* format;
        const char* expected;
    };
    const Case cases[] = {
        {"%c", "%c"},
        {"%%", "%%"},
        {"100%", "100%"},
        {"%05c", "%c"},   // flag and width are dropped
        {"%%d", "%7"},    // the second "%" starts the conversion
        {"%-5d", "%-5d"},  // "-" is no flag here; the plain "5d" that follows is text
    };
    for (const auto& c : cases) {
        int n = 0;
        // The 7 is passed for every row, but only "%%d" prints it.
        EXPECT_EQ(format_into(40, &n, c.format, 7), c.expected) << c.format;
    }
}

// Up to seven characters are read as one RRGGBB number with alpha 255, so the short "ff" is
// 0x0000ff, blue. The length counts a "0x" prefix as well.
TEST(ParseRgba, Accepted) {
    struct Case {
        const char* text;
        Rgba expected;
    };
    const Case cases[] = {
        {"ff000080", {255, 0, 0, 128}},
        {"00ff00", {0, 255, 0, 255}},
        {"FFFFFF", {255, 255, 255, 255}},
        {"ff", {0, 0, 255, 255}},
        {"0x00ff00", {0, 0, 255, 0}},       // eight characters: RRGGBBAA
        {"123456789", {255, 255, 255, 255}},  // beyond 32 bits: all ones
        {"fffffffff0", {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        // Four different values, none of them expected in a row, so a channel left unwritten is
        // noticed.
        Rgba out{1, 2, 3, 4};
        ASSERT_EQ(parse_rgba(c.text, &out), 0) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

// The whole text must be a number: a trailing blank, a stray letter, a "#" or a prefix without
// digits refuses it.
TEST(ParseRgba, RefusedLeavesTheOutputAlone) {
    const char* cases[] = {"12345g", "", "ff ", "0x", "#ff0000", " "};
    for (const char* text : cases) {
        Rgba out{1, 2, 3, 4};
        EXPECT_EQ(parse_rgba(text, &out), -1) << "'" << text << "'";
        EXPECT_EQ(out, (Rgba{1, 2, 3, 4})) << text;
    }
    Rgba out{1, 2, 3, 4};
    EXPECT_EQ(parse_rgba(nullptr, &out), -1);
    EXPECT_EQ(out, (Rgba{1, 2, 3, 4}));
}

// The result is the number of characters consumed, so a caller can go on from there: "6x8px" gives
// 3 and leaves "px".
TEST(ParsePair, ReadsTwoNumbersAndTellsHowFar) {
    struct Case {
        const char* text;
        char separator;
        int used;  // -1: refused
        int first, second;
    } const cases[] = {
        {"120x32", 'x', 6, 120, 32},
        {"4+1", '+', 3, 4, 1},
        {"-1x-1", 'x', 5, -1, -1},
        {" 6x 8", 'x', 5, 6, 8},     // blanks before a number, as "%d" skips them
        {"6x8px", 'x', 3, 6, 8},     // the rest is left to the caller
        {"6X8", 'x', -1, 0, 0},      // the separator is exact
        {"6x", 'x', -1, 0, 0},
        {"x8", 'x', -1, 0, 0},
        {"", 'x', -1, 0, 0},
    };
    for (const Case& c : cases) {
        int first = 0, second = 0;
        EXPECT_EQ(parse_pair(c.text, c.separator, &first, &second), c.used) << c.text;
        // After a refusal the outputs are not checked; callers get no promise about them here.
        if (c.used < 0) continue;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(second, c.second) << c.text;
    }
}
