// Shared pieces of the kernel-statistics plugin tests: calling registered functions,
// a settable clock, fixture paths and captured messages.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "core/globals.h"
#include "expr/sample_cache.h"
#include "expr/value.h"
#include "plugins/proc_reader.h"
#include "support/test_support.h"

namespace stats_test {

struct Result {
    std::int32_t kind = EXPR_EMPTY;
    double number = 0;
    std::string text;
};

using Arg = std::variant<double, const char*>;

// Calls a registered function as the evaluator does, checking the registered arity.
inline Result call(const char* name, std::initializer_list<Arg> args) {
    const ExprFunction* function = expr_find_function(name);
    if (!function) {
        ADD_FAILURE() << name << " is not registered";
        return {};
    }
    if (function->arity >= 0 && function->arity != static_cast<int>(args.size()))
        ADD_FAILURE() << name << " has arity " << function->arity << ", called with " << args.size();
    std::vector<ExprValue> values(args.size());
    std::vector<ExprValue*> argv;
    std::size_t i = 0;
    for (const Arg& arg : args) {
        ExprValue* value = &values[i++];
        if (std::holds_alternative<double>(arg))
            expr_set_number(value, std::get<double>(arg));
        else
            expr_set_string(value, std::get<const char*>(arg));
        argv.push_back(value);
    }
    ExprValue out;
    expr_call_function(function, &out, static_cast<int>(argv.size()), argv.data());
    Result result;
    result.kind = out.kind;
    if (out.kind & EXPR_NUMBER) result.number = out.number;
    if (const char* text = expr_to_string(&out)) result.text = text;
    if (!(out.kind & EXPR_NUMBER)) result.number = expr_to_number(&out);
    expr_clear_value(&out);
    for (auto& value : values) expr_clear_value(&value);
    return result;
}

inline double number(const char* name, std::initializer_list<Arg> args) { return call(name, args).number; }
inline std::string text(const char* name, std::initializer_list<Arg> args) { return call(name, args).text; }

// The time every cache and plugin time stamp reads, in milliseconds after a base.
inline timeval fake_now{};
inline void fake_clock(timeval* now) { *now = fake_now; }
inline void set_time_ms(long long ms) {
    constexpr long long base_s = 1'000'000;
    fake_now.tv_sec = static_cast<time_t>(base_s + ms / 1000);
    fake_now.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
}

inline std::string fixture(const char* name) { return std::string(TEST_FIXTURES_DIR) + "/proc/" + name; }

// Starts one plugin with its kernel path pointed at a file, on the fake clock; stops it after.
class PluginTest : public ::testing::Test {
protected:
    PluginTest(int (*init)(), void (*exit)(), const char* path) : init_(init), exit_(exit), path_(path) {}
    void SetUp() override {
        foreground_mode = 1;  // messages to the terminal only, not the system log
        cache_set_clock(fake_clock);
        set_time_ms(0);
        ASSERT_EQ(init_(), 0);
    }
    void TearDown() override {
        exit_();
        expr_free_functions();
        if (path_) proc_path_set(path_, nullptr);
        cache_set_clock(nullptr);
    }
    // Reads the fixture; every later refresh reads the same file.
    void use_fixture(const char* name) { use_file(fixture(name)); }
    void use_file(const std::string& file) {
        exit_();
        expr_free_functions();
        if (path_) proc_path_set(path_, file.c_str());
        init_();
    }
    // A file the test rewrites between refreshes (rewritten in place: the plugin keeps it open).
    std::string live_file(const std::string& text) {
        std::string file = dir_.file("source");
        test::write_file(file, text);
        use_file(file);
        return file;
    }
    test::TempDir dir_;

private:
    int (*init_)();
    void (*exit_)();
    const char* path_;
};

// Captures what the messages print while it lives.
class CapturedErrors {
public:
    CapturedErrors() { testing::internal::CaptureStderr(); }
    ~CapturedErrors() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

}  // namespace stats_test
