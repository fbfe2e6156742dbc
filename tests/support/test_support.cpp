/*
 * Runs the built binary for the tests and watches processes until they end. One path forks,
 * captures both output streams through pipes and reaps the child before returning; the other
 * starts a child with its output in files and leaves the reaping to a later wait. Processes that
 * are not children are followed by pid alone, by probing with signal 0 and reading /proc. The
 * timed waits on processes share one polling loop, and signals sent here go through the guarded
 * kill() defined first.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// A test must never signal every process: kill(-1, ...) from a pid that a failed lookup left
// at -1 would end every process of the machine, the test runner with them. The test programs
// take this kill() instead of the C library's.
extern "C" int kill(pid_t pid, int signal) {
    if (pid == -1) {
        std::fprintf(stderr, "test: refused to send signal %d to every process\n", signal);
        std::abort();
    }
    // Goes straight to the system call, since calling kill() here would recurse. syscall() still
    // returns -1 and sets errno, which process_gone() relies on to recognise ESRCH.
    return static_cast<int>(::syscall(SYS_kill, pid, signal));
}

namespace test {

TempDir::TempDir() {
    // mkdtemp() overwrites the X characters in place, so this must be a writable array.
    char templ[] = "/tmp/tablotron-test-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& text, unsigned mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // The inner block has closed the stream by now, so the text is written before the mode
    // changes. An explicit chmod() gives the exact mode, whatever the umask or an already existing
    // file had.
    chmod(path.c_str(), mode);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const char* tablotron_binary() { return TABLOTRON_BINARY; }

RunResult run_tablotron(const std::vector<std::string>& args, const std::string& stdin_text, int timeout_s) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copy of the stdin write end too, or it would never see end of
        // file on its own input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TABLOTRON_BINARY));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TABLOTRON_BINARY, argv.data());
        // Reached only when execv() fails; _exit() keeps the forked copy from running the test
        // program's exit handlers or flushing its buffers.
        _exit(127);
    }
    close(in_pipe[0]);
    // With the parent's write ends closed, the reads below can reach end of file once the last
    // other holder closes its copy.
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Feed stdin fully first; the inputs of the tests are small.
    signal(SIGPIPE, SIG_IGN);
    if (!stdin_text.empty()) {
        // With SIGPIPE ignored, a child that exits without reading makes this write fail instead
        // of ending the test program.
        ssize_t n = write(in_pipe[1], stdin_text.data(), stdin_text.size());
        (void)n;
    }
    close(in_pipe[1]);

    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    bool killed = false;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (!killed) kill(pid, SIGKILL);
            killed = true;
            // Output already in the pipes is still collected after the kill, so the loop goes on
            // until both reach end of file.
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            continue;
        }
        int r = poll(fds, 2, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        for (auto& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(p.fd, buf, sizeof buf);
            if (n <= 0) {
                close(p.fd);
                // poll() skips negative descriptors, so the finished stream is ignored while the
                // other one is still read.
                p.fd = -1;
                --open_count;
            } else {
                (p.fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

namespace {

// Polls until done() holds or the time is up; these waits bound a test, they time nothing.
template <typename Done>
bool poll_until(Done done, int timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    // The condition is checked before the clock, so it is tested at least once even with a timeout
    // of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(10 * 1000);
    }
    return true;
}

bool process_gone(pid_t pid) {
    if (kill(pid, 0) < 0 && errno == ESRCH) return true;
    // Its parent has exited; until the system reaps it, it is a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The process can vanish between the probe and this read; no stat line then means it is gone.
    if (!std::getline(stat, line)) return true;
    // The state letter follows the command name, which may itself contain spaces and parentheses,
    // so the search is for the last ')'. In "42 (a) b) Z 1" the letter two places after it is Z.
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

}  // namespace

pid_t wait_for_pid_file(const std::string& path, int timeout_s) {
    pid_t pid = -1;
    poll_until(
        [&] {
            const std::string text = read_file(path);
            // The file may be seen half written; the trailing newline shows that the number is
            // complete, so "12" is not taken for 1234.
            if (text.empty() || text.back() != '\n') return false;
            pid = static_cast<pid_t>(std::atoi(text.c_str()));
            return pid > 0;
        },
        timeout_s);
    return pid;
}

bool wait_until_gone(pid_t pid, int timeout_s) {
    return poll_until([&] { return process_gone(pid); }, timeout_s);
}

void stop_process(pid_t pid, int timeout_s) {
    // Stops the -1 of a failed wait_for_pid_file() from reaching kill(), which would abort, and 0,
    // which would signal the caller's own process group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (wait_until_gone(pid, timeout_s)) return;
    kill(pid, SIGKILL);
    wait_until_gone(pid, timeout_s);
}

pid_t spawn_tablotron(const std::vector<std::string>& args, const std::string& out_path,
                      const std::string& err_path) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A file that cannot be opened ends the child with 127, the same status as a failed
        // execv().
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TABLOTRON_BINARY));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TABLOTRON_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

int wait_for_exit(pid_t pid, int timeout_s) {
    int status = 0;
    // WNOHANG makes waitpid() return 0 while the child runs. The call that returns pid also reaps
    // it, so status is filled exactly once.
    const bool ended = poll_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool under_emulator(pid_t pid) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    // readlink() does not terminate the string, which is why one byte was kept free above.
    target[n] = '\0';
    const char* base = std::strrchr(target, '/');
    return std::strncmp(base ? base + 1 : target, "qemu-", 5) == 0;
}

std::string refused_text() {
    constexpr int host_number = 111;  // ECONNREFUSED on the machines that run the emulator
    if (std::getenv("QEMU_LD_PREFIX") && ECONNREFUSED != host_number) return std::strerror(host_number);
    return std::strerror(ECONNREFUSED);
}

}  // namespace test
