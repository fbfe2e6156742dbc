/*
 * Feeds a table of conversions to the registered iconv function and checks both the returned text
 * and the log. The fixture registers the function if it is not there yet, and each row gets its
 * own LogCapture, so a message from one row cannot satisfy or spoil the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/plugins.h"
#include "plugins/stats_fixture.h"
#include "sched/log_capture.h"

namespace {

class IconvPlugin : public testing::Test {
protected:
    void SetUp() override {
        if (!expr_find_function("iconv")) {
            ASSERT_EQ(plugin_init_iconv(), 0);
        }
    }
};

TEST_F(IconvPlugin, ConversionsAndTheirErrors) {
    struct Case {
        const char* from;
        const char* to;
        std::string text;
        std::string expected;
        const char* message;  // nullptr: none
    };
    // In the UCS-4LE row "a" becomes the byte 0x61 followed by three zero bytes, so the result,
    // read as a C string, ends after one character.
    const Case cases[] = {
        {"ISO-8859-1", "UTF-8", "caf\xe9", "caf\xc3\xa9", nullptr},
        {"ISO-8859-1", "UTF-8", "\xe4\xf6\xfc", "\xc3\xa4\xc3\xb6\xc3\xbc", nullptr},  // exactly twice as long
        {"UTF-8", "ISO-8859-1", "caf\xc3\xa9", "caf\xe9", nullptr},
        {"UTF-8", "ISO-8859-1", "", "", nullptr},
        // A byte that cannot be converted is skipped and the rest converted.
        {"ISO-8859-1", "ASCII", "a\xe9z", "az", "plugin_iconv: illegal character in input string: \xe9"},
        {"UTF-8", "ISO-8859-1", "a\xff" "b", "ab", "plugin_iconv: illegal character in input string: \xff"},
        {"UTF-8", "ISO-8859-1", "ab\xc3", "ab", "plugin_iconv: illegal character at end of input"},
        // Four bytes a character do not fit twice the input: what fits is kept.
        {"ISO-8859-1", "UCS-4LE", "abcd", "a",
         "plugin_iconv: out of memory in destination buffer. Seems like Orvik was too lazy, complain to him!"},
        {"NO-SUCH-SET", "UTF-8", "caf\xe9", "caf\xe9",
         "plugin_iconv: could not open conversion descriptor. Check if your charsets are supported!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + ": " + c.text);
        test::LogCapture log;
        EXPECT_EQ(stats_test::text("iconv", {c.from, c.to, c.text.c_str()}), c.expected);
        // A row without a message demands an empty log, so an unexpected notice fails it even when
        // the text is right.
        if (c.message)
            EXPECT_TRUE(log.has(c.message)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

}  // namespace
