#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/blackbox_fixture.h"

namespace {

using test::image_display;

// Larger than any pid the kernel hands out, so no such process exists.
constexpr int no_such_pid = 2147483646;

const std::string startup_failed = "tablotron: start-up failed, see the system log for the reason\n";

// Sets a variable for the processes a test starts and puts the old value back.
class EnvSetting {
public:
    EnvSetting(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvSetting() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

std::string with_log_path(const char* variable, const std::string& path) {
    const char* old = std::getenv(variable);
    return (old && *old ? std::string(old) + ":" : std::string()) + "log_path=" + path;
}

// Daemons write to /dev/null, so their sanitizer reports go into files of the test's folder,
// which must stay absent. Every daemon a test starts is stopped by its pid at the end.
class Daemon : public test::BlackBox {
protected:
    void TearDown() override {
        for (pid_t pid : started_) test::stop_process(pid);
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("sanitizer", 0), std::string::npos)
                << test::read_file(entry.path().string());
    }

    test::RunResult start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-f", config_path_, "-p", pid_path_};
        if (with_output_) args.insert(args.end(), {"-o", dir_.file("out.png")});
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // The daemon that holds the PID file now; remembered so that it is stopped at the end.
    pid_t running_daemon() {
        const pid_t pid = test::wait_for_pid_file(pid_path_);
        if (pid > 0) started_.push_back(pid);
        return pid;
    }

    bool alive(pid_t pid) { return !test::wait_until_gone(pid, 0); }

    // The daemon catches SIGHUP and SIGTERM only in its main loop; before that they end it.
    static bool in_main_loop(pid_t pid) {
        // read_file copes with a process that vanishes while it is read (ESRCH).
        std::istringstream status(test::read_file("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            const unsigned long long wanted = (1ull << (SIGHUP - 1)) | (1ull << (SIGTERM - 1));
            return (caught & wanted) == wanted;
        }
        return false;
    }
    // Between execv and its main loop a restarting image has no handler for SIGHUP.
    static bool wait_for_new_image(pid_t pid) {
        for (int i = 0; i < 20000; ++i) {
            if (!in_main_loop(pid)) return true;
            usleep(500);
        }
        return false;
    }
    static bool wait_for_main_loop(pid_t pid) {
        for (int i = 0; i < 2000; ++i) {
            if (in_main_loop(pid)) return true;
            usleep(10 * 1000);
        }
        return false;
    }

    // Temporary files of the PID file are named after it.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("tablotron.pid.", 0) == 0) names.push_back(name);
        }
        return names;
    }

    const std::string pid_path_ = dir_.file("tablotron.pid");
    bool with_output_ = true;
    std::vector<pid_t> started_;

private:
    EnvSetting asan_{"ASAN_OPTIONS", with_log_path("ASAN_OPTIONS", dir_.file("sanitizer-asan"))};
    EnvSetting ubsan_{"UBSAN_OPTIONS", with_log_path("UBSAN_OPTIONS", dir_.file("sanitizer-ubsan"))};
};

TEST_F(Daemon, StartTakesThePidFileAndSigtermRemovesIt) {
    config(image_display());
    const auto r = start({"-v"});
    // The starter returns only once the daemon runs its main loop, PID file taken.
    EXPECT_EQ(r.exit_code, 0);
    // Before detaching, messages reach the terminal too; afterwards only the system log
    // (the driver's start message is not on the terminal).
    EXPECT_EQ(r.out, "Tablotron 0.11.0-SVN-1165 (mipsel-linux) photoframe/PNG image support/scaletext starting\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(std::filesystem::exists(pid_path_));

    const pid_t pid = running_daemon();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(test::read_file(pid_path_), std::to_string(pid) + "\n");
    struct stat info {};
    ASSERT_EQ(stat(pid_path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(in_main_loop(pid));
    // Detached: no terminal, a session of its own that it does not lead.
    EXPECT_NE(getsid(pid), getsid(0));
    EXPECT_NE(getsid(pid), pid);

    kill(pid, SIGTERM);
    EXPECT_TRUE(test::wait_until_gone(pid));
    EXPECT_FALSE(std::filesystem::exists(pid_path_));
}

TEST_F(Daemon, DescriptorsOfTheLaunchingShellAreClosedWhenItDetaches) {
    config(image_display());
    // A descriptor without close-on-exec that the daemon inherits.
    constexpr int inherited = 173;
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, inherited), inherited);
    close(fd);
    const auto r = start();
    close(inherited);
    ASSERT_EQ(r.exit_code, 0);
    const pid_t pid = running_daemon();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(inherited)));
}

TEST_F(Daemon, FifoIsMadeForItsOwnerOnlyUnlessFifoModeWidensIt) {
    const std::string fifo = dir_.file("display.fifo");
    for (const auto& [setting, mode] : {std::pair{"", 0600u}, std::pair{"  FifoMode '0620'\n", 0620u}}) {
        SCOPED_TRACE(setting);
        config(image_display() + "Plugin FIFO {\n  FifoPath '" + fifo + "'\n" + setting + "}\n" +
               "Widget Pipe {\n  class 'Text'\n  expression fifo::read()\n  width 8\n  update 100\n}\n"
               "Layout L {\n  Row2.Col1 'Pipe'\n}\n");
        ASSERT_EQ(start().exit_code, 0);
        const pid_t pid = running_daemon();
        ASSERT_GT(pid, 0);
        struct stat info {};
        for (int i = 0; i < 2000 && stat(fifo.c_str(), &info) != 0; ++i) usleep(10 * 1000);
        ASSERT_TRUE(S_ISFIFO(info.st_mode));
        // The daemon runs with umask 0, so only the mode it asks for protects the FIFO.
        EXPECT_EQ(info.st_mode & 07777, mode);
        test::stop_process(pid);
        EXPECT_FALSE(std::filesystem::exists(fifo));
    }
}

TEST_F(Daemon, SecondStartFailsAndLeavesTheFirstAlone) {
    config(image_display());
    ASSERT_EQ(start().exit_code, 0);
    const pid_t first = running_daemon();
    ASSERT_GT(first, 0);
    struct stat before {};
    ASSERT_EQ(stat(pid_path_.c_str(), &before), 0);

    const auto second = start();
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "tablotron already running as process " + std::to_string(first) + "\n" + startup_failed);

    struct stat after {};
    ASSERT_EQ(stat(pid_path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(test::read_file(pid_path_), std::to_string(first) + "\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(alive(first));
}

TEST_F(Daemon, StalePidFileIsReplaced) {
    config(image_display());
    test::write_file(pid_path_, std::to_string(no_such_pid) + "\n", 0644);
    ASSERT_EQ(start().exit_code, 0);
    const pid_t pid = running_daemon();
    EXPECT_GT(pid, 0);
    EXPECT_NE(pid, no_such_pid);
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Daemon, PidFileWithoutANumberFails) {
    config(image_display());
    for (const char* content : {"abc\n", "0\n", ""}) {
        SCOPED_TRACE(content);
        test::write_file(pid_path_, content, 0644);
        const auto r = start();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "scan(" + pid_path_ + ") failed.\n" + startup_failed);
        EXPECT_EQ(test::read_file(pid_path_), content);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(Daemon, FifoAtThePidFilePathFailsTheStartInsteadOfHangingIt) {
    config(image_display());
    ASSERT_EQ(mkfifo(pid_path_.c_str(), 0644), 0);
    const auto r = start();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "scan(" + pid_path_ + ") failed.\n" + startup_failed);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Daemon, FailuresAfterDetachingAreReported) {
    struct Case {
        const char* name;
        std::string text;
        bool with_output;
        std::string reason;  // the daemon's last message, passed up to the starter
    };
    const Case cases[] = {
        {"no Layout entry", image_display(""), true, "missing 'Layout' entry in " + config_path_ + "!\n"},
        {"no such layout section", image_display("Layout 'Typo'\n"), true,
         "missing 'Layout:Typo' section in " + config_path_ + "!\n"},
        {"driver without its output file", image_display(), false,
         "no output file specified (use -o switch)\nError initializing driver Image: Exit!\n"},
        {"driver section with a bad setting", image_display() + "Display sim {\n  Format 'GIF'\n}\n", true,
         "Format 'GIF' from " + config_path_ + "\nError initializing driver Image: Exit!\n"},
        {"driver that cannot open its device",
         "Display 'frame'\nDisplay frame {\n  Driver 'DPF'\n  Port 'usb0'\n}\nLayout 'L'\nLayout L {\n}\n", false,
         "Error initializing driver DPF: Exit!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config(c.text);
        with_output_ = c.with_output;
        const auto r = start();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_CONTAINS(r.err, c.reason + startup_failed);
        // The failed daemon gives its PID file back before it ends.
        EXPECT_FALSE(std::filesystem::exists(pid_path_));
    }
}

TEST_F(Daemon, SighupRestartsInPlaceAndRereadsTheConfiguration) {
    config(image_display());
    const auto r = start();
    ASSERT_EQ(r.exit_code, 0);
    const pid_t pid = running_daemon();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_main_loop(pid));

    kill(pid, SIGHUP);
    // The new image keeps the pid and takes the PID file again under it.
    ASSERT_TRUE(wait_for_new_image(pid));
    EXPECT_EQ(test::wait_for_pid_file(pid_path_), pid);
    ASSERT_TRUE(wait_for_main_loop(pid));

    // The configuration is read anew: without a Layout entry the restarted daemon ends
    // and gives its PID file back.
    config(image_display(""));
    kill(pid, SIGHUP);
    EXPECT_TRUE(test::wait_until_gone(pid));
    EXPECT_FALSE(std::filesystem::exists(pid_path_));
}

}  // namespace

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Foreground : public Daemon {
protected:
    pid_t spawn() {
        const pid_t pid = test::spawn_tablotron(
            {"-F", "-vv", "-f", config_path_, "-p", pid_path_, "-o", dir_.file("out.png")}, out_path_, err_path_);
        children_.push_back(pid);
        return pid;
    }
    void TearDown() override {
        for (pid_t pid : children_) test::wait_for_exit(pid, 0);
        Daemon::TearDown();
    }
    std::string out() const { return test::read_file(out_path_); }
    // SIGTERM, and the daemon ends cleanly.
    void expect_clean_stop(pid_t pid) {
        kill(pid, SIGTERM);
        EXPECT_EQ(test::wait_for_exit(pid), 0);
        children_.clear();
    }
    // The n-th start of the main loop: its log line, written once the handlers are in place,
    // and the caught-signal mask. Under an emulator that mask is the emulator's (it catches
    // everything to pass it on), so the line alone tells.
    bool wait_for_loop(pid_t pid, std::size_t n) {
        for (int i = 0; i < 2000 && count_of(out(), "tablotron: starting main loop\n") < n; ++i) usleep(10 * 1000);
        if (count_of(out(), "tablotron: starting main loop\n") < n) return false;
        return test::under_emulator(pid) || wait_for_main_loop(pid);
    }

    const std::string out_path_ = dir_.file("stdout");
    const std::string err_path_ = dir_.file("stderr");
    std::vector<pid_t> children_;
};

TEST_F(Foreground, RunsUntilSigtermAndShutsDownInOrder) {
    config(image_display());
    const pid_t pid = spawn();
    ASSERT_TRUE(wait_for_loop(pid, 1));
    EXPECT_FALSE(std::filesystem::exists(pid_path_));
    // In the foreground, no start-up report is owed to anyone.
    kill(pid, SIGTERM);
    EXPECT_EQ(test::wait_for_exit(pid), 0);
    children_.clear();

    const std::string text = out();
    const auto loop = text.find("tablotron: starting main loop\n");
    const auto signal = text.find("tablotron: got signal 15\n");
    const auto leaving = text.find("tablotron: leaving main loop\n");
    const auto driver = text.find("Image: shutting down.\n");
    ASSERT_NE(loop, std::string::npos) << text;
    EXPECT_LT(loop, signal);
    EXPECT_LT(signal, leaving);
    EXPECT_LT(leaving, driver);
    EXPECT_NE(driver, std::string::npos) << text;
    EXPECT_EQ(test::read_file(err_path_), "");
}

// A reload into a file that no longer reads would restart into a process that ends and
// leaves the display dark: the daemon says why and goes on with what it has.
TEST_F(Foreground, SighupWithAnUnreadableConfigurationKeepsRunning) {
    config(image_display());
    const pid_t pid = spawn();
    ASSERT_TRUE(wait_for_loop(pid, 1));
    struct Case {
        const char* name;
        std::string text;
        unsigned mode;
        std::string reason;
    };
    const Case cases[] = {
        {"unbalanced braces", image_display() + "Widget X {\n", 0600,
         "error in config file '" + config_path_ + "' line 18: unbalanced braces\n"
         "  the block 'Widget X {' of line 18 is never closed\n"},
        {"group readable", image_display(), 0640,
         "security error: group or other have access to '" + config_path_ + "'\n"},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config(c.text, c.mode);
        kill(pid, SIGHUP);
        const std::string expected = c.reason + "tablotron: not reloading, keeping the running configuration\n";
        for (int i = 0; i < 2000 && test::read_file(err_path_).find(expected, seen) == std::string::npos; ++i)
            usleep(10 * 1000);
        const std::string err = test::read_file(err_path_);
        ASSERT_NE(err.find(expected, seen), std::string::npos) << err;
        seen = err.size();
        EXPECT_TRUE(in_main_loop(pid));
    }
    EXPECT_EQ(count_of(out(), "tablotron: restarting...\n"), 0u);

    // Mended, the file is read again at the next reload.
    config(image_display());
    kill(pid, SIGHUP);
    for (int i = 0; i < 2000 && count_of(out(), "tablotron: starting main loop\n") < 2; ++i) usleep(10 * 1000);
    EXPECT_EQ(count_of(out(), "tablotron: starting main loop\n"), 2u);
    ASSERT_TRUE(wait_for_main_loop(pid));
    kill(pid, SIGTERM);
    EXPECT_EQ(test::wait_for_exit(pid), 0);
    children_.clear();
}

TEST_F(Foreground, SighupRestartsWithTheSameArguments) {
    config(image_display());
    const pid_t pid = spawn();
    ASSERT_TRUE(wait_for_loop(pid, 1));
    kill(pid, SIGHUP);
    ASSERT_TRUE(wait_for_loop(pid, 2));

    const std::string text = out();
    EXPECT_EQ(count_of(text, "tablotron: starting main loop\n"), 2u) << text;
    EXPECT_EQ(count_of(text, " starting\n"), 2u) << text;
    const auto restarting = text.find("tablotron: restarting...\n");
    EXPECT_NE(restarting, std::string::npos);
    EXPECT_LT(text.find("Image: shutting down.\n"), restarting);

    kill(pid, SIGTERM);
    EXPECT_EQ(test::wait_for_exit(pid), 0);
    children_.clear();
}

TEST_F(Foreground, SighupDuringARestartIsHeldAndHonouredOnceTheNewImageRuns) {
    config(image_display());
    const pid_t pid = spawn();
    ASSERT_TRUE(wait_for_loop(pid, 1));
    kill(pid, SIGHUP);
    ASSERT_TRUE(wait_for_new_image(pid));
    kill(pid, SIGHUP);
    // Both restarts happen: three main loops in all, and the process is still there.
    for (int i = 0; i < 2000 && count_of(out(), "tablotron: starting main loop\n") < 3; ++i) usleep(10 * 1000);
    ASSERT_TRUE(wait_for_main_loop(pid)) << out();
    EXPECT_EQ(count_of(out(), "tablotron: starting main loop\n"), 3u) << out();
    expect_clean_stop(pid);
}

}  // namespace

namespace {

TEST_F(Daemon, SighupPairNeverLosesTheDaemonNorItsPidFile) {
    config(image_display());
    ASSERT_EQ(start().exit_code, 0);
    const pid_t pid = running_daemon();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_main_loop(pid));
    for (int round = 0; round < 3; ++round) {
        kill(pid, SIGHUP);
        ASSERT_TRUE(wait_for_new_image(pid));
        kill(pid, SIGHUP);
        ASSERT_TRUE(wait_for_main_loop(pid)) << "round " << round;
    }
    // The held SIGHUP of the last round may still be on its way through one more restart.
    usleep(300 * 1000);
    ASSERT_TRUE(wait_for_main_loop(pid));
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(test::wait_for_pid_file(pid_path_), pid);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Foreground, WidgetThatTriggersItsOwnEventIsBounded) {
    config(image_display() +
           "Widget Loop {\n  class 'Text'\n  expression event::trigger('again')\n  event 'again'\n"
           "  width 5\n  update 100\n}\n"
           "Layout L {\n  Row2.Col1 'Loop'\n}\n");
    const pid_t pid = spawn();
    ASSERT_TRUE(wait_for_loop(pid, 1));
    for (int i = 0; i < 500 && test::read_file(err_path_).find("event 'again' fired more than 8 deep") == std::string::npos; ++i)
        usleep(10 * 1000);
    expect_clean_stop(pid);
    EXPECT_CONTAINS(test::read_file(err_path_), "event 'again' fired more than 8 deep from its own handlers, not fired again\n");
}

TEST_F(Daemon, PasswordFromTheCommandLineIsBlankedInEveryProcessListing) {
    config(image_display() +
           "Widget Cmd {\n  class 'Text'\n  expression exec('echo x', 100)\n  width 4\n}\n"
           "Layout L {\n  Row2.Col1 'Cmd'\n}\n");
    ASSERT_EQ(start({"-c", "Pass=hunter2", "-cPOP3password1=hunter3", "-c", "Other=plain"}).exit_code, 0);
    const pid_t pid = running_daemon();
    ASSERT_GT(pid, 0);
    std::vector<pid_t> processes{pid};
    for (int i = 0; i < 2000 && processes.size() < 2; ++i) {
        usleep(10 * 1000);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name[0] < '1' || name[0] > '9') continue;
            std::istringstream stat(test::read_file(entry.path().string() + "/stat"));
            std::string field;
            for (int f = 0; f < 4 && stat >> field; ++f) {
            }
            if (std::atoi(field.c_str()) == pid) processes.push_back(std::atoi(name.c_str()));
        }
    }
    ASSERT_GE(processes.size(), 2u) << "no worker";
    for (pid_t process : processes) {
        // Under an emulator the listing shows the emulator's own copy of the arguments, which
        // the program cannot reach.
        if (test::under_emulator(process)) continue;
        const std::string cmdline = test::read_file("/proc/" + std::to_string(process) + "/cmdline");
        EXPECT_EQ(cmdline.find("hunter"), std::string::npos) << process;
        EXPECT_NE(cmdline.find("Other=plain"), std::string::npos) << process;
    }
}

TEST_F(Foreground, TextWidthsAreBoundByTheLayoutsColumns) {
    config(image_display() +
           "Widget Huge {\n  class 'Text'\n  expression 'abc'\n  align 'M'\n  speed 10\n  width 2147483647\n  update 100\n}\n"
           "Widget Big {\n  class 'Text'\n  expression 'abc'\n  width 500000000\n  update 100\n}\n"
           "Layout L {\n  Row2.Col1 'Huge'\n  Row3.Col1 'Big'\n}\n");
    const pid_t pid = spawn();
    ASSERT_TRUE(wait_for_loop(pid, 1));
    usleep(300 * 1000);
    expect_clean_stop(pid);
    // 40 pixels of 5-pixel cells.
    const std::string err = test::read_file(err_path_);
    EXPECT_CONTAINS(err, "bad 'Widget:Huge.width' value '2147483647' in " + config_path_ + ", maximum is 8\n");
    EXPECT_CONTAINS(err, "bad 'Widget:Big.width' value '500000000' in " + config_path_ + ", maximum is 8\n");
}

}  // namespace
