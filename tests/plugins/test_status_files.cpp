/*
 * Tests three plugins that look up a key in a small status file. The seti functions take their
 * directory from the configuration, xmms reads one fixed path that the tests redirect, and w1retap
 * is given the path with every call. The first two keep a reading for a while, so their tests set
 * the clock, rewrite the file and check which content answers. The w1retap tests instead check
 * that no source can hold up the caller. Captured log text shows whether a failure was reported,
 * or that nothing was.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/cfg.h"
#include "plugins/plugins.h"
#include "plugins/stats_fixture.h"
#include "sched/log_capture.h"
#include "support/test_support.h"

namespace {

using stats_test::set_time_ms;
using stats_test::text;

std::string fixture(const char* name) { return std::string(TEST_FIXTURES_DIR) + "/" + name; }

// ---- seti

class SetiPlugin : public testing::Test {
protected:
    // The clock is replaced before any reading and starts at 0, so the times set in the tests are
    // also the ages of readings made at the start.
    void SetUp() override {
        cache_set_clock(stats_test::fake_clock);
        set_time_ms(0);
    }
    void TearDown() override {
        // The plugin stops before the functions and the configuration it uses are released; the
        // clock is given back last.
        plugin_exit_seti();
        expr_free_functions();
        cfg_release();
        cache_set_clock(nullptr);
    }
    // Reads a configuration with the plugin section's body, then starts the plugin afresh.
    void configure(const std::string& body) {
        const std::string path = dir_.file("tablotron.conf");
        test::write_file(path, "Plugin Seti {\n" + body + "}\n", 0600);
        // The old configuration is dropped first, so that only the section just written can
        // answer.
        cfg_release();
        ASSERT_EQ(cfg_read_file(path.c_str()), 0);
        // The plugin looks its directory up once per run. Stopping and starting it is what makes
        // the new configuration count.
        plugin_exit_seti();
        expr_free_functions();
        ASSERT_EQ(plugin_init_seti(), 0);
    }
    void configure_directory(const std::string& directory) { configure(" Directory '" + directory + "'\n"); }
    // Through a variable: a configuration line holds at most 255 characters.
    void configure_long_directory(const std::string& directory) {
        // The entry in the configuration names the variable without quotes, so it is evaluated and
        // the long path never stands in the file itself.
        ASSERT_GE(expr_set_variable_string("seti_directory", directory.c_str()), 0);
        configure(" Directory seti_directory\n");
    }
    static std::string seti(const char* key) { return text("seti", {key}); }

    test::TempDir dir_;
};

TEST_F(SetiPlugin, StateFileInTheDirectoryWithOrWithoutSlash) {
    // Both spellings must lead to the same state.sah.
    for (const std::string& directory : {fixture("seti"), fixture("seti") + "/"}) {
        SCOPED_TRACE(directory);
        configure_directory(directory);
        test::LogCapture log;
        struct Case {
            const char* key;
            const char* expected;
        };
        // A line is split at its first equals sign, which is why note keeps "a=b". A line without
        // one makes no key, and looking it up is no error: the log stays empty.
        const Case cases[] = {
            {"app_name", "setiathome_v8"}, {"user_name", "Ada Example"}, {"prog", "0.512873"},
            {"note", "a=b"},               {"not a pair", ""},           {"absent", ""},
        };
        for (const Case& c : cases) EXPECT_EQ(seti(c.key), c.expected) << c.key;
        EXPECT_EQ(log.text(), "");
    }
}

TEST_F(SetiPlugin, ConfigurationFailureIsFinal) {
    const std::string conf = dir_.file("tablotron.conf");
    // This makes 245 characters, one more than the longest directory accepted. The variable is set
    // once and outlasts the restarts in the loop; only the last case uses it.
    ASSERT_GE(expr_set_variable_string("seti_directory", ("/" + std::string(244, 'd')).c_str()), 0);
    struct Case {
        const char* what;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"missing", "", "no 'Plugin:Seti.Directory' entry from " + conf},
        {"empty", " Directory ''\n", "no 'Plugin:Seti.Directory' entry from " + conf},
        {"too long", " Directory seti_directory\n", "entry 'Plugin:Seti.Directory' too long from " + conf + "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure(c.body);
        {
            test::LogCapture log;
            EXPECT_EQ(seti("app_name"), "");
            EXPECT_TRUE(log.has(c.message)) << log.text();
        }
        // The directory is looked up once: a good entry later changes nothing this run.
        test::write_file(conf, "Plugin Seti {\n Directory '" + fixture("seti") + "'\n}\n", 0600);
        // The good configuration is loaded without restarting the plugin, unlike in configure().
        // The result must stay empty, and the second call must not repeat the message.
        cfg_release();
        ASSERT_EQ(cfg_read_file(conf.c_str()), 0);
        set_time_ms(1000);
        test::LogCapture log;
        EXPECT_EQ(seti("app_name"), "");
        EXPECT_EQ(log.text(), "");
    }
}

TEST_F(SetiPlugin, LongestDirectoryIsTakenAndAMissingFileTriedAgain) {
    // With its slash this is 244 characters, the longest directory accepted. It does not exist, so
    // the test expects a failure to open the file, not a complaint about the length.
    const std::string longest = "/" + std::string(243, 'd');
    configure_long_directory(longest);
    {
        test::LogCapture log;
        EXPECT_EQ(seti("app_name"), "");
        // The message itself is cut by the message buffer.
        EXPECT_TRUE(log.has("fopen(" + longest + "/st")) << log.text();
        EXPECT_FALSE(log.has("too long")) << log.text();
    }
    configure_directory(dir_.path());
    {
        test::LogCapture log;
        EXPECT_EQ(seti("app_name"), "");
        EXPECT_TRUE(log.has("fopen(" + dir_.file("state.sah") + ") failed")) << log.text();
    }
    // Neither the clock nor the plugin is reset here. A failed open is not kept as a reading, so
    // the next call finds the new file, whereas a failed directory lookup lasts for the whole run.
    test::write_file(dir_.file("state.sah"), "app_name=later\n");
    EXPECT_EQ(seti("app_name"), "later");
}

TEST_F(SetiPlugin, ReadAgainAfterAHundredMilliseconds) {
    configure_directory(dir_.path());
    const std::string state = dir_.file("state.sah");
    test::write_file(state, "prog=0.1\n");
    EXPECT_EQ(seti("prog"), "0.1");
    // A reading of the same millisecond is not kept.
    test::write_file(state, "prog=0.2\n");
    EXPECT_EQ(seti("prog"), "0.2");
    test::write_file(state, "prog=0.3\n");
    // The reading kept is the one of 0.2 made at time 0. At an age of 100 ms it still answers, and
    // at 101 the file is read again.
    set_time_ms(100);
    EXPECT_EQ(seti("prog"), "0.2");
    set_time_ms(101);
    EXPECT_EQ(seti("prog"), "0.3");
}

// ---- xmms

class XmmsPlugin : public stats_test::PluginTest {
protected:
    XmmsPlugin() : PluginTest(plugin_init_xmms, plugin_exit_xmms, "/tmp/xmms-info") {}
    static std::string xmms(const char* key) { return text("xmms", {key}); }
};

TEST_F(XmmsPlugin, ValuesOfTheInformationFile) {
    use_file(fixture("xmms/xmms-info"));
    struct Case {
        const char* key;
        const char* expected;
    };
    // The first colon separates key and value, so Position keeps "2:13" whole. Keys may contain
    // blanks.
    const Case cases[] = {
        {"Status", "Playing"},     {"Title", "Example Artist - Some Song"},
        {"Position", "2:13"},      {"Current position", "3"},
        {"File", "/home/ada/music/song.ogg"}, {"no separator here", ""},
        {"absent", ""},
    };
    test::LogCapture log;
    for (const Case& c : cases) EXPECT_EQ(xmms(c.key), c.expected) << c.key;
    EXPECT_EQ(log.text(), "");
}

TEST_F(XmmsPlugin, MissingFileIsReported) {
    use_file(dir_.file("no-such-info"));
    test::LogCapture log;
    EXPECT_EQ(xmms("Status"), "");
    EXPECT_TRUE(log.has("Error: Cannot open XMMS-Info Stream! Is XMMS started?")) << log.text();
}

TEST_F(XmmsPlugin, ReadAgainAfterTwoHundredMilliseconds) {
    const std::string file = live_file("Status: Playing\n");
    EXPECT_EQ(xmms("Status"), "Playing");
    test::write_file(file, "Status: Paused\n");
    // At 200 the stored value still answers although the file has changed; one millisecond later
    // the file is read again.
    set_time_ms(200);
    EXPECT_EQ(xmms("Status"), "Playing");
    set_time_ms(201);
    EXPECT_EQ(xmms("Status"), "Paused");
}

// ---- w1retap

class W1retapPlugin : public testing::Test {
protected:
    void SetUp() override {
        // This class has no TearDown, so the function may still be registered from the test
        // before; it is added only when it cannot be found.
        if (!expr_find_function("w1retap::readkey")) {
            ASSERT_EQ(plugin_init_w1retap(), 0);
        }
    }
    static std::string readkey(const std::string& file, const char* key) {
        return text("w1retap::readkey", {file.c_str(), key});
    }
    test::TempDir dir_;
};

TEST_F(W1retapPlugin, ValuesOfTheKeyFile) {
    const std::string weather = fixture("w1retap/weather");
    struct Case {
        const char* key;
        const char* expected;
    };
    // Numbers are rounded to one decimal up to 500 and to none above it, so 500.0 and 501 are both
    // right. Text that is no number is returned as it stands.
    const Case cases[] = {
        {"temperature", "21.5"}, {"pressure", "1013"}, {"humidity", "n/a"}, {"outside", "-3.0"},
        {"dewpoint", "500"},     {"level", "500.0"},   {"rain", "501"},     {"wind", ""},
        {"light", ""},  // the last line has no line feed
        {"absent", ""},
    };
    test::LogCapture log;
    for (const Case& c : cases) EXPECT_EQ(readkey(weather, c.key), c.expected) << c.key;
    EXPECT_EQ(log.text(), "");
}

TEST_F(W1retapPlugin, MissingFileIsReported) {
    const std::string path = dir_.file("absent");
    test::LogCapture log;
    EXPECT_EQ(readkey(path, "temperature"), "");
    EXPECT_TRUE(log.has("w1retap couldn't open file '" + path + "'")) << log.text();
}

TEST_F(W1retapPlugin, SourcesThatNeverEndOrNeverAnswerDoNotBlock) {
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An ordinary open for reading waits until a FIFO has a writer. The call has to return an
    // empty value instead, and a wait here would hang the test.
    EXPECT_EQ(readkey(fifo, "temperature"), "");  // no writer
    {
        // A writer that keeps it open without writing.
        const int writer = open(fifo.c_str(), O_RDWR);
        // Opened for both reading and writing, a FIFO on Linux does not wait for another end. From
        // now on it has a writer but no data, so a plain read would wait.
        ASSERT_GE(writer, 0);
        EXPECT_EQ(readkey(fifo, "temperature"), "");
        // The line is 17 bytes with its line feed. The writer stays open, so no end of file
        // follows, and the reader must make do with what has arrived.
        ASSERT_EQ(write(writer, "temperature=3.33\n", 17), 17);
        EXPECT_EQ(readkey(fifo, "temperature"), "3.3");
        close(writer);
    }
    // This source delivers NUL bytes without end and never a line feed, so reading until either a
    // line or the file ends would not stop.
    EXPECT_EQ(readkey("/dev/zero", "temperature"), "");
}

}  // namespace
