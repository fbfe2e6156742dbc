#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widgets/widget_text.h"

namespace {

TEST(TextFormatNumber, PrecisionShrinksToTheField) {
    struct Case {
        double number;
        int precision, avail;
        const char* expected;
    };
    const Case cases[] = {
        {1.5, 2, 3, "1.5"},         // one decimal dropped
        {12.3, 2, 3, "12"},         // both decimals and the point dropped
        {1000, 2, 3, "***"},        // does not fit at all
        {1.5, 2, 10, "1.50"},       // room enough: all decimals
        {3.14159, 0, 1, "3"},
        {123, 0, 2, "**"},
        {-1.25, 2, 4, "-1.2"},      // printf rounding of the shorter form
        {0.5, 1, 0, ""},            // no room: zero asterisks
        {99.99, 1, 3, "100"},       // rounding to no decimals makes it fit exactly
        {99.99, 3, 5, "99.99"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_format_number(c.number, c.precision, c.avail), c.expected)
            << c.number << " prec " << c.precision << " avail " << c.avail;
}

TEST(TextLayout, Alignments) {
    struct Case {
        int align;
        int width;
        const char *pre, *val, *post;
        const char* expected;
    };
    const Case cases[] = {
        {TEXT_ALIGN_RIGHT, 10, "T:", "21", "C", "T:     21C"},
        {TEXT_ALIGN_LEFT, 10, "T:", "21", "C", "T:21     C"},
        {TEXT_ALIGN_CENTER, 10, "T:", "21", "C", "T:  21   C"},
        {TEXT_ALIGN_CENTER, 10, "", "abc", "", "   abc    "},
        {TEXT_ALIGN_CENTER, 4, "", "abcdef", "", "abcd"},     // too long: left, cut
        {TEXT_ALIGN_RIGHT, 4, "", "abcdef", "", "abcd"},
        {TEXT_ALIGN_LEFT, 5, "", "abcdef", "!", "abcde"},     // the value cuts the postfix
        {TEXT_ALIGN_LEFT, 3, "prefix", "v", "", "pre"},       // prefix wider than the field
        {TEXT_ALIGN_AUTOMATIC, 6, "", "ab", "", "ab    "},   // fits: left
        {TEXT_ALIGN_PINGPONG_LEFT, 6, "", "ab", "", "ab    "},
        {TEXT_ALIGN_PINGPONG_CENTER, 6, "", "ab", "", "  ab  "},
        {TEXT_ALIGN_PINGPONG_RIGHT, 6, "", "ab", "", "    ab"},
        {TEXT_ALIGN_LEFT, 0, "a", "b", "c", ""},
    };
    for (const auto& c : cases) {
        TextScroll scroll;
        const int avail = text_avail(c.width, c.pre, c.post);
        const int d = text_offset(c.align, avail, static_cast<int>(std::string(c.val).size()), &scroll);
        EXPECT_EQ(text_layout(c.width, c.pre, c.val, c.post, d), c.expected) << "align " << c.align << " " << c.val;
    }
}

std::vector<int> steps(int align, int avail, int length, int n, TextScroll scroll = {}) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(text_offset(align, avail, length, &scroll));
    return out;
}

TEST(TextOffset, MarqueeCycles) {
    EXPECT_EQ(steps(TEXT_ALIGN_MARQUEE, 5, 3, 10), (std::vector<int>{5, 4, 3, 2, 1, 0, -1, -2, 5, 4}));
    // automatic scrolls like the marquee only while the value is too long
    EXPECT_EQ(steps(TEXT_ALIGN_AUTOMATIC, 2, 3, 6), (std::vector<int>{2, 1, 0, -1, -2, 2}));
    EXPECT_EQ(steps(TEXT_ALIGN_AUTOMATIC, 5, 3, 4), (std::vector<int>{0, 0, 0, 0}));
}

TEST(TextOffset, PingpongRestsAtBothEnds) {
    // the state update() leaves after a change
    const TextScroll changed{0, 0, 2};
    EXPECT_EQ(steps(TEXT_ALIGN_PINGPONG_LEFT, 5, 8, 26, changed),
              (std::vector<int>{0, 0, 0, 0, -1, -2, -3, -3, -3, -3, -3, -2, -1, 0, 0, 0, 0, 0, -1, -2, -3, -3, -3, -3,
                                -3, -2}));
    // every pingpong alignment scrolls the same way when the value is too long
    EXPECT_EQ(steps(TEXT_ALIGN_PINGPONG_CENTER, 5, 8, 26, changed), steps(TEXT_ALIGN_PINGPONG_LEFT, 5, 8, 26, changed));
    EXPECT_EQ(steps(TEXT_ALIGN_PINGPONG_RIGHT, 2, 3, 12, changed),
              (std::vector<int>{0, 0, 0, 0, -1, -1, -1, -1, -1, 0, 0, 0}));
}

TEST(TextLayout, NegativeOffsetCutsTheStartOfTheValue) {
    EXPECT_EQ(text_layout(8, "<", "abcdefgh", ">", -3), "<defgh >");
    EXPECT_EQ(text_layout(5, "", "abc", "", -5), "     ");  // scrolled out completely
    EXPECT_EQ(text_layout(5, "", "abc", "", 7), "     ");   // not yet scrolled in
    EXPECT_EQ(text_layout(5, "", "abc", "", 3), "   ab");
}

}  // namespace
