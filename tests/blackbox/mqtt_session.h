// The daemon in interactive mode (-ii) on a pipe, one expression at a time: for values that
// arrive from a broker while the session waits for its next line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test {

class InteractiveSession {
public:
    explicit InteractiveSession(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            std::vector<char*> argv{const_cast<char*>(tablotron_binary())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(tablotron_binary(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        started_ = next_prompt(20, nullptr);
    }
    ~InteractiveSession() { finish(); }
    InteractiveSession(const InteractiveSession&) = delete;
    InteractiveSession& operator=(const InteractiveSession&) = delete;

    bool started() const { return started_; }

    // The answer to one line (its last line of output before the next prompt), or
    // "<no answer>" when none came within timeout_s.
    std::string eval(const std::string& line, int timeout_s = 10) {
        const std::string text = line + "\n";
        if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "<no input>";
        std::string chunk;
        if (!next_prompt(timeout_s, &chunk)) return "<no answer>";
        while (!chunk.empty() && chunk.back() == '\n') chunk.pop_back();
        const std::size_t start = chunk.rfind('\n');
        return start == std::string::npos ? chunk : chunk.substr(start + 1);
    }

    // Evaluates line again and again (every 50 ms) until its answer is expected; false when it
    // was not within timeout_s. These waits bound the test, they time nothing.
    bool eval_until(const std::string& line, const std::string& expected, int timeout_s = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        do {
            last_ = eval(line);
            if (last_ == expected) return true;
            usleep(50000);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    const std::string& last_answer() const { return last_; }

    // Waits until the output holds text (messages come between lines, too).
    bool wait_for_output(const std::string& text, int timeout_s = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (output_.find(text) == std::string::npos) {
            if (!read_some(deadline)) return false;
        }
        return true;
    }

    const std::string& output() const { return output_; }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (std::size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) ++n;
        return n;
    }

    // Ends the input and waits (bounded) for the daemon to end; its exit code.
    int finish() {
        if (pid_ <= 0) return exit_code_;
        if (in_ >= 0) close(in_);
        in_ = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_some(deadline)) {
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        if (out_ >= 0) close(out_);
        out_ = -1;
        return exit_code_;
    }

private:
    // Reads what comes until the deadline; false at the end of the output or the deadline.
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        if (out_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd request{out_, POLLIN, 0};
        if (poll(&request, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    bool next_prompt(int timeout_s, std::string* chunk) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        std::size_t prompt;
        while ((prompt = output_.find("eval> ", consumed_)) == std::string::npos)
            if (!read_some(deadline)) return false;
        if (chunk) *chunk = output_.substr(consumed_, prompt - consumed_);
        consumed_ = prompt + 6;
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool started_ = false;
    int exit_code_ = -1;
    std::string output_;
    std::size_t consumed_ = 0;
    std::string last_;
};

}  // namespace test
