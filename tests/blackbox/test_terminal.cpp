// The interactive mode at a terminal (a pseudo-terminal here): line editing and a history
// that outlives the session.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "blackbox/blackbox_fixture.h"

namespace {

// One session of the binary on a pseudo-terminal, with HOME in the test's folder.
class TerminalSession {
public:
    TerminalSession(const std::string& home, const std::string& config) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("TERM", "vt100", 1);
            execl(test::tablotron_binary(), test::tablotron_binary(), "-ii", "-f", config.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TerminalSession() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Keys go in only while the line editor holds the terminal: typed in the ordinary mode,
    // the terminal would take a Ctrl-D itself and hand the editor a NUL in its place.
    void type(const std::string& keys) {
        wait_for_editor();
        ssize_t n = write(master_, keys.data(), keys.size());
        (void)n;
    }
    // Until the terminal is out of its line mode (at most 20 s, a bound against a hang).
    void wait_for_editor() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        termios mode{};
        while (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            siginfo_t info{};
            // A program that has ended takes no keys: left for finish() to collect.
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
                return;
            usleep(1000);
        }
    }
    // Reads what the terminal shows until text has appeared after the last match (or 20 s,
    // a bound against a hang, not a measure); true when it did.
    bool wait_for(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (screen_.find(text, seen_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }
    // The exit code after the end of input (Ctrl-D on an empty line).
    int finish() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        // Typed again until it is taken: a Ctrl-D that arrives while the line editor has the
        // terminal in its ordinary mode (between two lines) is the terminal's, not the editor's.
        for (int round = 0; waitpid(pid_, &status, WNOHANG) == 0; ++round) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            if (round % 10 == 0) type("\x04");
            // Drained, so a full terminal buffer cannot hold the program up.
            char buffer[512];
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(master_, buffer, sizeof buffer) <= 0) usleep(10 * 1000);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& screen() const { return screen_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    std::size_t seen_ = 0;
};

class Terminal : public test::BlackBox {};

TEST_F(Terminal, LineEditingAndHistory) {
#ifndef TABLOTRON_LIBEDIT
    GTEST_SKIP() << "built without libedit (TABLOTRON_LIBEDIT=OFF)";
#endif
    config(test::image_display());
    const std::string history = dir_.file(".tablotron_history");
    {
        TerminalSession session(dir_.path(), config_path_);
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(session.wait_for("eval> ")) << session.screen();
        // "12", cursor left once, "+": the line is 1+2.
        session.type("12\x1b[D+\r");
        EXPECT_TRUE(session.wait_for("\n3\r\n")) << session.screen();
        ASSERT_TRUE(session.wait_for("eval> ")) << session.screen();
        // A typo rubbed out: 2*x becomes 2*4.
        session.type("2*x\x7f" "4\r");
        EXPECT_TRUE(session.wait_for("\n8\r\n")) << session.screen();
        ASSERT_TRUE(session.wait_for("eval> ")) << session.screen();
        EXPECT_EQ(session.finish(), 0);
    }
    struct stat info {};
    ASSERT_EQ(stat(history.c_str(), &info), 0) << "no history written";
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "typed lines may hold a password";
    const std::string kept = test::read_file(history);
    EXPECT_CONTAINS(kept, "1+2");
    EXPECT_CONTAINS(kept, "2*4");

    // The next session has the lines: one step back is 2*4, two are 1+2.
    TerminalSession next(dir_.path(), config_path_);
    ASSERT_TRUE(next.started());
    ASSERT_TRUE(next.wait_for("eval> ")) << next.screen();
    next.type("\x1b[A\x1b[A\r");
    EXPECT_TRUE(next.wait_for("\n3\r\n")) << next.screen();
    ASSERT_TRUE(next.wait_for("eval> ")) << next.screen();
    EXPECT_EQ(next.finish(), 0);
}

}  // namespace
