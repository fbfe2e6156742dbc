/*
 * Checks which messages reach the terminal and which reach the system log, depending on verbosity,
 * foreground mode and whether the process has detached. The fixture swaps the syslog calls for two
 * fakes that record into file-wide vectors, and captures stdout and stderr around the messages.
 * The logger reads its mode from globals, so each test sets them first and the fixture puts the
 * old values back afterwards.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "core/log_seam.h"

namespace {

struct Opened {
    std::string ident;
    int option;
    int facility;
};
struct Entry {
    int priority;
    std::string text;
    // Lets EXPECT_EQ compare whole vectors of entries, priority and text together.
    friend bool operator==(const Entry&, const Entry&) = default;
};

// What the fake system log saw; the sink is plain function pointers, so these are file-wide.
std::vector<Opened> opened;
std::vector<Entry> logged;

// The identity goes into a std::string, so the record does not depend on how long the caller keeps
// its pointer.
void fake_open(const char* ident, int option, int facility) { opened.push_back({ident, option, facility}); }
void fake_write(int priority, const char* text) { logged.push_back({priority, text}); }

class Log : public testing::Test {
protected:
    void SetUp() override {
        saved_[0] = verbose_level;
        saved_[1] = foreground_mode;
        saved_[2] = detached;
        opened.clear();
        logged.clear();
        // Installing a sink returns the one it replaces, which TearDown hands back.
        previous_ = log_set_syslog_sink({fake_open, fake_write});
    }
    void TearDown() override {
        log_set_syslog_sink(previous_);
        verbose_level = saved_[0];
        foreground_mode = saved_[1];
        detached = saved_[2];
    }

    void set(int verbose, int foreground, int is_detached) {
        verbose_level = verbose;
        foreground_mode = foreground;
        detached = is_detached;
    }

    // Sends one message of each level and keeps what reached the terminal.
    void all_levels() {
        // Both captures must begin before the first message and end after the last. The results
        // replace those of an earlier call.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        log_error("e %d", 0);
        log_info("i %d", 1);
        log_debug("d %d", 2);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
    }

    std::string out_;
    std::string err_;

private:
    int saved_[3] = {};
    SyslogSink previous_{};
};

}  // namespace

TEST_F(Log, LevelsAndDestinations) {
    struct Case {
        int verbose, foreground, detached;
        const char* out;
        const char* err;
        std::vector<Entry> logged;
    };
    // Errors pass at verbosity 0, info needs 1 and debug needs 2. Errors go to stderr, the other
    // two to stdout.
    const Case cases[] = {
        // Foreground: the terminal only, filtered by the verbosity.
        {0, 1, 0, "", "e 0\n", {}},
        {1, 1, 0, "i 1\n", "e 0\n", {}},
        {2, 1, 0, "i 1\nd 2\n", "e 0\n", {}},
        {3, 2, 0, "i 1\nd 2\n", "e 0\n", {}},
        // A daemon before it detaches: terminal and system log.
        {0, 0, 0, "", "e 0\n", {{LOG_ERR, "e 0"}}},
        {2, 0, 0, "i 1\nd 2\n", "e 0\n", {{LOG_ERR, "e 0"}, {LOG_INFO, "i 1"}, {LOG_DEBUG, "d 2"}}},
        // Detached: the system log only.
        {1, 0, 1, "", "", {{LOG_ERR, "e 0"}, {LOG_INFO, "i 1"}}},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so entries of the previous case must go first.
        logged.clear();
        set(c.verbose, c.foreground, c.detached);
        all_levels();
        EXPECT_EQ(out_, c.out) << c.verbose << c.foreground << c.detached;
        EXPECT_EQ(err_, c.err) << c.verbose << c.foreground << c.detached;
        EXPECT_EQ(logged, c.logged) << c.verbose << c.foreground << c.detached;
    }
}

TEST_F(Log, SystemLogIsOpenedOnceWithTheProgramIdentity) {
    set(2, 1, 0);
    all_levels();
    EXPECT_TRUE(opened.empty()) << "foreground messages never open the log";

    set(2, 0, 1);
    all_levels();
    log_error("again");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].ident, "Tablotron");
    EXPECT_EQ(opened[0].option, LOG_PID);
    EXPECT_EQ(opened[0].facility, LOG_USER);
    // Three messages from all_levels at verbosity 2, plus "again".
    EXPECT_EQ(logged.size(), 4u);
}

TEST_F(Log, LongMessagesAreCutTo255Characters) {
    const std::string text(300, 'x');
    set(0, 0, 0);
    testing::internal::CaptureStderr();
    log_error("%s", text.c_str());
    // The newline is added after the cut and goes to the terminal only; the system log gets the
    // bare 255 characters.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(255, 'x') + "\n");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].text, std::string(255, 'x'));
}

TEST_F(Log, PercentInTheTextIsKept) {
    set(0, 0, 1);
    // The text travels as an argument. If the finished message were used as a format again, its
    // "%s" and "%d" would be expanded.
    log_error("%s", "100%s done %d");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].text, "100%s done %d");
}
