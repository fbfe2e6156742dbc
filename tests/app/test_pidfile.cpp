#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/globals.h"
#include "app/pidfile.h"
#include "support/test_support.h"

namespace {

// Larger than any pid the kernel hands out (its limit is 2^22), so no such process exists.
constexpr int kNoSuchPid = 2147483646;

class PidFile : public testing::Test {
protected:
    void SetUp() override {
        saved_foreground_ = foreground_mode;
        saved_detached_ = detached;
        foreground_mode = 1;
        detached = 0;
        path_ = dir_.file("tablotron.pid");
    }
    void TearDown() override {
        foreground_mode = saved_foreground_;
        detached = saved_detached_;
    }

    int acquire(const std::string& path) {
        testing::internal::CaptureStderr();
        const int result = pidfile_acquire(path.c_str());
        err_ = testing::internal::GetCapturedStderr();
        return result;
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    struct ChildResult {
        int result = -99;
        std::string err;
    };
    // pidfile_acquire in a child process that drops root first, if the tests run as root.
    static ChildResult acquire_as_ordinary_user(const std::string& path) {
        int err_pipe[2], result_pipe[2];
        if (pipe(err_pipe) != 0 || pipe(result_pipe) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(err_pipe[1], 2);
            for (int fd : {err_pipe[0], err_pipe[1], result_pipe[0]}) close(fd);
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
            const std::string result = std::to_string(pidfile_acquire(path.c_str()));
            if (write(result_pipe[1], result.data(), result.size()) < 0) _exit(1);
            _exit(0);  // no exit handlers: they belong to the parent
        }
        close(err_pipe[1]);
        close(result_pipe[1]);
        ChildResult r;
        r.err = read_all(err_pipe[0]);
        const std::string result = read_all(result_pipe[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !result.empty()) r.result = std::stoi(result);
        return r;
    }
    static std::string read_all(int fd) {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        return text;
    }

    std::string own_line() const { return std::to_string(getpid()) + "\n"; }

    test::TempDir dir_;
    std::string path_;
    std::string err_;

private:
    int saved_foreground_ = 0;
    int saved_detached_ = 0;
};

}  // namespace

TEST_F(PidFile, CreatedWithOwnIdAndNoTemporaryLeft) {
    ASSERT_EQ(acquire(path_), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(test::read_file(path_), own_line());
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(files(), std::vector<std::string>{"tablotron.pid"});

    pidfile_release(path_.c_str());
    EXPECT_TRUE(files().empty());
    pidfile_release(path_.c_str());  // already gone: nothing to report
}

TEST_F(PidFile, StaleFileIsReplaced) {
    test::write_file(path_, std::to_string(kNoSuchPid) + "\n", 0644);
    ASSERT_EQ(acquire(path_), 0);
    EXPECT_EQ(err_, "removing stale PID file " + path_ + "\n");
    EXPECT_EQ(test::read_file(path_), own_line());
    EXPECT_EQ(files(), std::vector<std::string>{"tablotron.pid"});
}

TEST_F(PidFile, OwnIdIsAlreadyOurs) {
    test::write_file(path_, own_line(), 0644);
    EXPECT_EQ(acquire(path_), 0);
    EXPECT_EQ(err_, path_ + " already locked by us. uh-oh...\n");
    EXPECT_EQ(files(), std::vector<std::string>{"tablotron.pid"});
}

TEST_F(PidFile, LiveHolderIsReturned) {
    // kill(1, 0) succeeds for root and fails with EPERM for anyone else: pid 1 counts as live.
    test::write_file(path_, "1\n", 0644);
    EXPECT_EQ(acquire(path_), 1);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(test::read_file(path_), "1\n");
    EXPECT_EQ(files(), std::vector<std::string>{"tablotron.pid"});

    // Blanks before the number and no line feed are fine, as in any hand-written file.
    test::write_file(path_, "  1", 0644);
    EXPECT_EQ(acquire(path_), 1);
}

TEST_F(PidFile, UnreadableContentIsAnError) {
    const char* contents[] = {"", "0\n", "abc\n", "-1\n", "-42\n", "99999999999999\n"};
    for (const char* content : contents) {
        test::write_file(path_, content, 0644);
        EXPECT_EQ(acquire(path_), -1) << content;
        EXPECT_EQ(err_, "scan(" + path_ + ") failed.\n") << content;
        EXPECT_EQ(test::read_file(path_), content) << "the file stays as it was";
        EXPECT_EQ(files(), std::vector<std::string>{"tablotron.pid"}) << content;
    }
}

TEST_F(PidFile, DirectoryWhereNoFileCanBeMade) {
    // Neither a missing folder nor /proc takes new files, not even for root.
    const std::string missing = dir_.file("no-such-dir/tablotron.pid");
    EXPECT_EQ(acquire(missing), -1);
    EXPECT_EQ(err_, "mkstemp(" + missing + ".XXXXXX) failed: No such file or directory\n");

    EXPECT_EQ(acquire("/proc/tablotron-test.pid"), -1);
    EXPECT_EQ(err_.rfind("mkstemp(/proc/tablotron-test.pid.", 0), 0u) << err_;
}

TEST_F(PidFile, OrdinaryUserCases) {
    // Root may write anywhere and signal anyone, so these run in a child that is an
    // ordinary user ("nobody") when the tests run as root.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    const std::string locked = dir_.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    const std::string in_locked = locked + "/tablotron.pid";
    auto r = acquire_as_ordinary_user(in_locked);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "mkstemp(" + in_locked + ".XXXXXX) failed: Permission denied\n");

    // A PID file naming a live process of another user (here: this test process, run by root;
    // or pid 1 otherwise): the test signal fails with a permission error and the holder is named.
    const std::string open_dir = dir_.file("open");
    ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    const std::string held = open_dir + "/tablotron.pid";
    const int holder = geteuid() == 0 ? static_cast<int>(getpid()) : 1;
    test::write_file(held, std::to_string(holder) + "\n", 0644);
    r = acquire_as_ordinary_user(held);
    EXPECT_EQ(r.result, holder);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::read_file(held), std::to_string(holder) + "\n");
    for (const auto& entry : std::filesystem::directory_iterator(open_dir))
        EXPECT_EQ(entry.path().filename(), "tablotron.pid") << "temporary file left behind";
}

TEST_F(PidFile, PathThatIsAFolderIsReported) {
    // The link fails with EEXIST, and the "PID file" cannot be read.
    const std::string folder = dir_.file("taken");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(acquire(folder), -1);
    EXPECT_EQ(err_, "read(" + folder + ") failed: Is a directory\n");
    EXPECT_EQ(files(), std::vector<std::string>{"taken"});
}
