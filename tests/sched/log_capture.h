// Captures what the message functions print while the object lives (foreground mode,
// so nothing goes to the system log).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"

namespace test {

class LogCapture {
public:
    explicit LogCapture(int verbosity = 2) : saved_verbose_(verbose_level), saved_foreground_(foreground_mode) {
        verbose_level = verbosity;
        foreground_mode = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~LogCapture() { stop(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything printed so far (info and debug on stdout, errors on stderr), capture ended.
    const std::string& text() {
        stop();
        return text_;
    }
    bool has(const std::string& message) { return text().find(message) != std::string::npos; }

private:
    void stop() {
        if (!running_) return;
        running_ = false;
        text_ = testing::internal::GetCapturedStdout();
        text_ += testing::internal::GetCapturedStderr();
        verbose_level = saved_verbose_;
        foreground_mode = saved_foreground_;
    }

    int saved_verbose_;
    int saved_foreground_;
    bool running_ = true;
    std::string text_;
};

}  // namespace test
