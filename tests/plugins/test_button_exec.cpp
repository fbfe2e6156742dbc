#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/globals.h"
#include "plugins/command_plugin_call.h"
#include "plugins/plugins.h"
#include "sched/process_probe.h"
#include "support/test_support.h"

namespace {

using test::eventually;
using test::read_all;
using test::zombie_children;

// Standard output goes to a file while the object lives, so that messages of children
// that outlive a call can still be read.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    std::string text() const { return read_all(path_); }

private:
    std::string path_;
    int saved_ = -1;
};

class ButtonExec : public testing::Test {
protected:
    void SetUp() override {
        if (!expr_find_function("button_exec")) {
            ASSERT_EQ(plugin_init_button_exec(), 0);
        }
        saved_verbose_ = verbose_level;
        saved_foreground_ = foreground_mode;
        verbose_level = 1;
        foreground_mode = 1;
    }
    void TearDown() override {
        verbose_level = saved_verbose_;
        foreground_mode = saved_foreground_;
    }
    test::TempDir dir_;
    int saved_verbose_ = 0;
    int saved_foreground_ = 0;
};

TEST_F(ButtonExec, StartsTheProgramWithItsArgumentsWithoutWaiting) {
    const std::string marker = dir_.file("pressed");
    EXPECT_EQ(test::call_text("button_exec", {std::string("sh"), std::string("-c"),
                                              std::string("sleep 1; echo \"$1\" > \"$2\""), std::string("sh"),
                                              std::string("ok"), marker}),
              "0");
    EXPECT_FALSE(std::ifstream(marker).good());  // still sleeping: the call did not wait
    EXPECT_TRUE(eventually([&] { return read_all(marker) == "ok\n"; }));
    EXPECT_EQ(zombie_children(), 0);
}

TEST_F(ButtonExec, MissingProgramStillGivesZeroAndTheChildReports) {
    StdoutToFile out(dir_.file("out"));
    EXPECT_EQ(test::call_text("button_exec", {std::string("/no/such/program"), std::string("arg")}), "0");
    EXPECT_TRUE(eventually([&] { return out.text().find("No such file or directory") != std::string::npos; }));
    const std::string text = out.text();
    EXPECT_NE(text.find("/no/such/program\narg\n"), std::string::npos) << text;
    EXPECT_NE(text.find("executing program\n"), std::string::npos) << text;
    EXPECT_NE(text.find("executing program failed\n"), std::string::npos) << text;
}

// Without a program, or without a process for it, the result is an empty text: a value stored
// nowhere would leave the evaluator's node with the last press's "0", or with no value at all.
TEST_F(ButtonExec, NoProgramGivesTheEmptyText) {
    const test::CallResult result = test::call_function("button_exec", {});
    EXPECT_EQ(result.kind, EXPR_STRING);
    EXPECT_EQ(result.text, "");
}

TEST_F(ButtonExec, FailedForkGivesTheEmptyText) {
    StdoutToFile out(dir_.file("out"));
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        // A process limit of 0 makes every fork fail; root is not held to it, so drop to nobody.
        if (getuid() == 0 && setuid(65534) != 0) _exit(2);
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(2);
        const test::CallResult result = test::call_function("button_exec", {std::string("true")});
        std::fflush(stdout);
        _exit(result.kind == EXPR_STRING && result.text.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot set a process limit here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "result after a failed fork";
    EXPECT_NE(out.text().find("weird error has occurred. couldn't fork.\n"), std::string::npos) << out.text();
}

// Commands run after a button press still see their children's exit status.
TEST_F(ButtonExec, LaterCommandsKeepTheirStatusAndOutput) {
    EXPECT_EQ(test::call_text("button_exec", {std::string("true")}), "0");
    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);

    const int status = std::system("exit 3");
    ASSERT_NE(status, -1);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    FILE* pipe = popen("echo out; exit 4", "r");
    ASSERT_NE(pipe, nullptr);
    char line[16] = "";
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    EXPECT_STREQ(line, "out\n");
    const int closed = pclose(pipe);
    ASSERT_NE(closed, -1);
    EXPECT_EQ(WEXITSTATUS(closed), 4);
    EXPECT_EQ(zombie_children(), 0);
}

}  // namespace
