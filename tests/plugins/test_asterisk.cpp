/*
 * Runs the exchange plugin's functions against a fake client program that PATH finds first, and
 * compares what they make of its answers. Environment variables tell the fake where its answers
 * lie, where to log its calls and which mode to run in; they are set anew for each test and put
 * back afterwards. The plugin itself is started once and stays registered for later tests. The
 * cases cover normal answers, the exact commands run, unusable answers, and files already present
 * under fixed names in /tmp.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plugins/command_plugin_call.h"
#include "plugins/plugins.h"
#include "support/test_support.h"

namespace {

const std::string FAKES_DIR = std::string(TEST_FIXTURES_DIR) + "/../fakes";
const std::string ANSWERS_DIR = std::string(TEST_FIXTURES_DIR) + "/asterisk";

// Sets an environment variable for the life of the object (nullptr: unset).
class EnvSetting {
public:
    EnvSetting(const char* name, const char* value) : name_(name) {
        // The old value is copied before set() runs, since changing the environment can invalidate
        // the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // An empty old_ means the variable was not set before, so it is removed again rather than left
    // as an empty string.
    ~EnvSetting() { set(old_ ? old_->c_str() : nullptr); }
    // A copy would restore the variable a second time, perhaps after another setting had changed
    // it.
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;
    void set(const char* value) {
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The fake exchange client first on PATH, answering from the fixtures, its calls logged.
class AsteriskPlugin : public testing::Test {
protected:
    void SetUp() override {
        // There is no matching teardown, so when several tests share a process only the first one
        // registers the functions.
        if (!expr_find_function("asterisk::zapstatus")) {
            ASSERT_EQ(plugin_init_asterisk(), 0);
        }
    }
    // The kind is checked as well as the value, because converting a text result could also give
    // 0. A wrong kind fails the test but does not stop it.
    double number(const char* name) {
        const test::CallResult result = test::call_function(name, {});
        EXPECT_TRUE(result.kind & EXPR_NUMBER) << name;
        return result.number;
    }
    std::string zap(double channel) { return test::call_text("asterisk::zapstatus", {channel}); }

    // Declared before log_, whose initialiser asks it for a path. Members are destroyed in reverse
    // order, so the environment is restored before the folder goes.
    test::TempDir dir_;
    // The fake's folder goes in front of the existing PATH, so ordinary tools are still found; the
    // fallback applies only when PATH is unset.
    EnvSetting path_{"PATH", (FAKES_DIR + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str()};
    EnvSetting answers_{"FAKE_EXCHANGE_ANSWERS", ANSWERS_DIR.c_str()};
    EnvSetting log_{"FAKE_EXCHANGE_LOG", dir_.file("calls.log").c_str()};
    EnvSetting mode_{"FAKE_EXCHANGE_MODE", nullptr};
};

TEST_F(AsteriskPlugin, ZapstatusFromShowChannels) {
    struct Case {
        double channel;
        const char* expected;
    };
    // Channel 1.9 is cut to 1, not rounded to 2. The accepted range is 1 to 32, with 0 and 33 as
    // the nearest values outside it, and 32 is shown as P instead of its number. Channel 4 is
    // listed without a peer, so nothing follows the arrow.
    const Case cases[] = {
        {1, "Zap/1-1 -> SIP/100"},  // bridged
        {1.9, "Zap/1-1 -> SIP/100"},
        {2, "ZAP/2: inactive"},
        {3, "Zap/3-1 -> SIP/204"},  // dialling
        {4, "Zap/4-1 -> "},
        {5, "ZAP/5-1 -> SIP/301"},  // the wide layout
        {6, "ZAP/6-1-abcdefghijklmnop -> SIP/302"},
        {7, "ZAP/7: inactive"},  // only on a heading line
        {32, "ZAP/P: inactive"},
        {0, "Invalid ZAP #"},
        {33, "Invalid ZAP #"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(zap(c.channel), c.expected);
    }
}

TEST_F(AsteriskPlugin, NumbersAndTheCommandsRun) {
    EXPECT_EQ(number("asterisk::corecalls"), 3);
    EXPECT_EQ(number("asterisk::sippeers"), 5);
    EXPECT_EQ(number("asterisk::siponline"), 3);
    // 788645 seconds is 9 days, 3 hours, 4 minutes and 5 seconds: 777600 + 10800 + 240 + 5.
    EXPECT_EQ(number("asterisk::uptime"), 788645);
    zap(1);
    // The log lists the calls in the order made above. The peers command appears twice because
    // sippeers and siponline each run the client, and zapstatus uses a different channels command
    // from corecalls.
    EXPECT_EQ(test::read_file(dir_.file("calls.log")),
              "-rx|core show channels\n"
              "-rx|sip show peers\n"
              "-rx|sip show peers\n"
              "-rx|core show uptime\n"
              "-rx|show channels\n");
}

TEST_F(AsteriskPlugin, NoUsableAnswerGivesZeroAndInactive) {
    const test::TempDir empty;
    struct Case {
        const char* what;
        const char* path;  // nullptr: the fake first
        const char* answers;
        const char* mode;
    };
    // Every row sets all three variables in the loop, so no setting carries over from the row
    // before.
    const Case cases[] = {
        {"client missing", empty.path().c_str(), ANSWERS_DIR.c_str(), nullptr},
        {"empty answers", nullptr, empty.path().c_str(), nullptr},
        // Read up to a bound, then the client ends on the closed pipe.
        {"endless answers", nullptr, ANSWERS_DIR.c_str(), "endless"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = FAKES_DIR + ":/usr/bin:/bin";
        // Replacing the value here does not touch the one saved at construction, so the original
        // PATH still comes back at the end.
        path_.set(c.path ? c.path : path.c_str());
        answers_.set(c.answers);
        mode_.set(c.mode);
        EXPECT_EQ(number("asterisk::corecalls"), 0);
        EXPECT_EQ(number("asterisk::sippeers"), 0);
        EXPECT_EQ(number("asterisk::siponline"), 0);
        EXPECT_EQ(number("asterisk::uptime"), 0);
        EXPECT_EQ(zap(1), "ZAP/1: inactive");
    }
}

// Keeps only the permission bits, including set-user-ID, set-group-ID and sticky, and drops the
// file type. A failed stat is reported and gives 0, as the structure starts zeroed.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Names another local user could create before the daemon runs: a link to a file the daemon
// may write, and files with contents it would trust.
TEST_F(AsteriskPlugin, PlantedFilesAtTheOldFixedNamesAreNeitherWrittenNorTrusted) {
    const std::string victim = dir_.file("victim");
    test::write_file(victim, "precious\n", 0600);
    struct Planted {
        const char* path;
        const char* contents;  // nullptr: a link to the victim
    };
    // Each planted figure differs from the fake's answer, such as 99 calls against 3 or 55 seconds
    // against 788645, so a value taken from these files would show at once.
    const Planted planted[] = {
        {"/tmp/asterisk.state", nullptr},
        {"/tmp/asterisk.calls", "99 active calls\n"},
        {"/tmp/asterisk.sip", "77 sip peers [Monitored: 66 online, 11 offline]\n"},
        {"/tmp/asterisk.uptime", "System uptime: 55 seconds\n"},
    };
    std::vector<std::string> made;
    for (const Planted& p : planted) {
        bool ok = false;
        if (!p.contents) {
            // Like the exclusive open below, symlink refuses a name that is already taken, so
            // nothing existing is overwritten.
            ok = symlink(victim.c_str(), p.path) == 0;
        } else if (const int fd = open(p.path, O_WRONLY | O_CREAT | O_EXCL, 0666); fd >= 0) {
            ok = write(fd, p.contents, std::strlen(p.contents)) == static_cast<ssize_t>(std::strlen(p.contents));
            close(fd);
        }
        if (!ok) {
            // Saved first, because the unlink calls may change errno.
            const int error = errno;
            for (const std::string& path : made) unlink(path.c_str());
            if (error == EEXIST) GTEST_SKIP() << p.path << " exists already";
            FAIL() << p.path << ": " << std::strerror(error);
        }
        // Only names created by this test are listed, so the cleanup leaves other files alone.
        made.push_back(p.path);
    }

    // The checks from here on are all non-fatal, so the cleanup at the end is reached even when
    // one fails.
    EXPECT_EQ(zap(1), "Zap/1-1 -> SIP/100");
    EXPECT_EQ(number("asterisk::corecalls"), 3);
    EXPECT_EQ(number("asterisk::sippeers"), 5);
    EXPECT_EQ(number("asterisk::siponline"), 3);
    EXPECT_EQ(number("asterisk::uptime"), 788645);

    // Writing through the link would change the victim's contents, and a chmod on the link's name
    // would change its mode.
    EXPECT_EQ(test::read_file(victim), "precious\n");
    EXPECT_EQ(mode_of(victim), 0600u);
    // readlink adds no terminating zero; the zeroed array and the byte held back provide it. The
    // comparison then proves the link was neither replaced nor redirected.
    char target[4096] = "";
    EXPECT_EQ(readlink("/tmp/asterisk.state", target, sizeof target - 1), static_cast<ssize_t>(victim.size()));
    EXPECT_EQ(target, victim);
    for (const Planted& p : planted)
        if (p.contents) {
            EXPECT_EQ(test::read_file(p.path), p.contents);
        }
    for (const std::string& path : made) unlink(path.c_str());
}

}  // namespace
