/*
 * Drives fifo::read through a real FIFO in a temporary folder, with a configuration file written
 * by each test. A test calls configure first; the first fifo_read then does the set-up from that
 * configuration, a Writer supplies bytes, and further reads return them. The last text and a
 * failed set-up both outlast a read, until plugin_exit_fifo resets them. That is why the loops
 * over cases stop the plugin and release the configuration after each row.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/cfg.h"
#include "plugins/command_plugin_call.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "support/test_support.h"

namespace {

std::string fifo_read() { return test::call_text("fifo::read", {}); }

bool is_fifo(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}
bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// A writer end of the FIFO, closed with the object.
struct Writer {
    int fd;
    // With O_NONBLOCK, opening for writing fails at once when nobody has the FIFO open for
    // reading. A Writer can therefore be made only after a fifo_read has let the plugin open its
    // end.
    explicit Writer(const std::string& path) : fd(open(path.c_str(), O_WRONLY | O_NONBLOCK)) { EXPECT_GE(fd, 0); }
    ~Writer() {
        if (fd >= 0) close(fd);
    }
    void write_text(const std::string& text) const {
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

class FifoPlugin : public testing::Test {
protected:
    void SetUp() override {
        // Registered once; stopping the plugin brings it back to "not set up".
        if (!expr_find_function("fifo::read")) {
            ASSERT_EQ(plugin_init_fifo(), 0);
        }
        fifo_ = dir_.file("tablotron.fifo");
    }
    void TearDown() override {
        // Runs while dir_ still exists, as members are destroyed after TearDown, so the plugin can
        // still remove its FIFO from the folder.
        plugin_exit_fifo();
        cfg_release();
    }
    // Display section body and plugin section body of the configuration.
    void configure(const std::string& display, const std::string& plugin, bool with_display = true) {
        std::string text;
        // Without this line the section for 'd' is still written, but nothing selects it as the
        // display, which is the first failure in SetUpFailuresGiveError.
        if (with_display) text += "Display 'd'\n";
        text += "Display d {\n" + display + "}\n";
        text += "Plugin FIFO {\n" + plugin + "}\n";
        const std::string path = dir_.file("tablotron.conf");
        test::write_file(path, text, 0600);
        ASSERT_EQ(cfg_read_file(path.c_str()), 0);
    }
    std::string path_setting() const { return " FifoPath '" + fifo_ + "'\n"; }

    test::TempDir dir_;
    std::string fifo_;
};

TEST_F(FifoPlugin, CreatedWhenAbsentReadWithBlanksAndRemovedAtExit) {
    configure(" Size '20x4'\n", path_setting());
    test::LogCapture log;
    EXPECT_EQ(fifo_read(), "");
    EXPECT_TRUE(is_fifo(fifo_));
    {
        Writer writer(fifo_);
        writer.write_text("hello\n");
        // The line end comes back as a blank.
        EXPECT_EQ(fifo_read(), "hello ");
        // A writer that keeps the FIFO open without writing is not an error.
        EXPECT_EQ(fifo_read(), "hello ");
        writer.write_text("a\tb\x01\xc3\xa9");
        // The tab, the control byte and both bytes of the two-byte character turn into one blank
        // each, so three blanks follow the b.
        EXPECT_EQ(fifo_read(), "a b   ");
    }
    // No writer at all: the last text stays.
    EXPECT_EQ(fifo_read(), "a b   ");
    plugin_exit_fifo();
    EXPECT_FALSE(exists(fifo_));
    const std::string& text = log.text();
    EXPECT_NE(text.find("[FIFO] Read 'Plugin:FIFO.FifoPath' value is '" + fifo_ + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("[FIFO] Using display 'd'."), std::string::npos) << text;
    EXPECT_NE(text.find("[FIFO] Getting the buffer size from 'Display:d.Size'"), std::string::npos) << text;
    EXPECT_NE(text.find("[FIFO] Read buffer size is '20'"), std::string::npos) << text;
    EXPECT_NE(text.find("plugin_fifo: Removing FIFO \"" + fifo_ + "\""), std::string::npos) << text;
    // Ordinary set-up messages share the [FIFO] prefix, so only the error form is ruled out.
    EXPECT_EQ(text.find("[FIFO] Error"), std::string::npos) << text;
}

TEST_F(FifoPlugin, LeftOverFifoIsUsedAndRemovedAtExit) {
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    configure("", path_setting());
    EXPECT_EQ(fifo_read(), "");
    {
        Writer writer(fifo_);
        writer.write_text("again");
        EXPECT_EQ(fifo_read(), "again");
    }
    plugin_exit_fifo();
    EXPECT_FALSE(exists(fifo_));
}

TEST_F(FifoPlugin, RegularFileIsRefusedForGoodAndLeftAlone) {
    test::write_file(fifo_, "keep me\n", 0600);
    configure("", path_setting());
    test::LogCapture log;
    EXPECT_EQ(fifo_read(), "ERROR");
    EXPECT_EQ(fifo_read(), "ERROR");
    EXPECT_EQ(fifo_read(), "ERROR");
    EXPECT_TRUE(log.has("\"" + fifo_ + "\" already exists, but is not a FIFO")) << log.text();
    plugin_exit_fifo();
    // Removal at exit must not extend to a file that was refused.
    EXPECT_EQ(test::read_file(fifo_), "keep me\n");
}

TEST_F(FifoPlugin, BufferSizeComesFromTheDisplayOrTheSetting) {
    struct Case {
        const char* display;
        const char* plugin;
        std::size_t read_at_most;
        const char* message;
    };
    const Case cases[] = {
        {" Size '12x4'\n", "", 12, "[FIFO] Read buffer size is '12'"},
        {" Size 'large'\n", "", 80, "[FIFO] Could not determine the display size. Assuming 80"},
        {"", " FifoBufSize 7\n", 7, "[FIFO] Getting the buffer size from 'Plugin:FIFO.FifoBufSize'"},
        {"", "", 80, "[FIFO] Could not find a valid 'Plugin:FIFO.FifoBufSize' entry. Assuming 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        configure(c.display, path_setting() + c.plugin);
        test::LogCapture log;
        EXPECT_EQ(fifo_read(), "");
        {
            Writer writer(fifo_);
            // A hundred bytes exceed each limit in the table, so the length of the result shows
            // the size in use: with '12x4' one read gives 12 letters.
            writer.write_text(std::string(100, 'z'));
            EXPECT_EQ(fifo_read(), std::string(c.read_at_most, 'z'));
        }
        EXPECT_TRUE(log.has(c.message)) << log.text();
        // The size is settled during set-up, so the plugin must be stopped before the next row's
        // configuration can take effect.
        plugin_exit_fifo();
        cfg_release();
    }
}

void long_path(ExprValue* result) { expr_set_string(result, ("/" + std::string(256, 'p')).c_str()); }

TEST_F(FifoPlugin, SetUpFailuresGiveError) {
    // The guard keeps a repeated run in the same process from registering the name twice.
    if (!expr_find_function("fifo_test::long_path")) expr_register_function("fifo_test::long_path", 0, long_path);
    struct Case {
        bool with_display;
        std::string plugin;
        std::string message;
    };
    const Case cases[] = {
        {false, path_setting(), "[FIFO] Error: Could not get the Display name from '"},
        // 257 characters from a function: a line of the file could not hold them.
        {true, " FifoPath fifo_test::long_path()\n",
         "[FIFO] Error: Too long 'Plugin:FIFO.FifoPath' entry from '"},
        {true, " FifoPath '" + dir_.file("missing/dir/fifo") + "'\n", "Couldn't create FIFO \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        configure("", c.plugin, c.with_display);
        test::LogCapture log;
        EXPECT_EQ(fifo_read(), "ERROR");
        // A second call shows that the failure persists and does not turn into an empty text.
        EXPECT_EQ(fifo_read(), "ERROR");
        EXPECT_TRUE(log.has(c.message)) << log.text();
        plugin_exit_fifo();
        cfg_release();
    }
}

}  // namespace
