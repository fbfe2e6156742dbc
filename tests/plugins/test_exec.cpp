#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "expr/sample_cache.h"
#include "plugins/command_plugin_call.h"
#include "plugins/plugin_exec.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "sched/process_probe.h"
#include "support/test_support.h"

namespace {

using test::eventually;
using test::running_in_group;

std::string exec(const std::string& command, double interval) {
    return test::call_text("exec", {command, interval});
}

// Calls exec until it returns the wanted text, for at most about ten seconds.
bool exec_eventually_gives(const std::string& command, double interval, const std::string& wanted) {
    for (int i = 0; i < 1000; ++i) {
        if (exec(command, interval) == wanted) return true;
        usleep(10000);
    }
    return false;
}

// A wall clock the test sets (for the exec cache's time stamps).
timeval fake_now{};
void fake_clock(timeval* now) { *now = fake_now; }

class ExecPlugin : public testing::Test {
protected:
    // The function stays registered across tests; stopping the plugin clears its state.
    void SetUp() override {
        if (!expr_find_function("exec")) {
            ASSERT_EQ(plugin_init_exec(), 0);
        }
    }
    void TearDown() override {
        cache_set_clock(nullptr);
        plugin_exit_exec();
    }
};

TEST_F(ExecPlugin, FirstCallIsEmptyThenTheOutputWithoutTrailingLineEnds) {
    EXPECT_EQ(exec("echo hello", 50), "");
    EXPECT_TRUE(exec_eventually_gives("echo hello", 50, "hello"));

    // Inner line ends stay, trailing ones of both kinds go.
    EXPECT_EQ(exec("printf 'one\\ntwo\\r\\n\\n'", 50), "");
    EXPECT_TRUE(exec_eventually_gives("printf 'one\\ntwo\\r\\n\\n'", 50, "one\ntwo"));
}

TEST_F(ExecPlugin, OutputIsCutToTheSegment) {
    const std::string command = "head -c 5000 /dev/zero | tr '\\0' x";
    EXPECT_EQ(exec(command, 1000), "");
    EXPECT_TRUE(exec_eventually_gives(command, 1000, std::string(4095, 'x')));
}

TEST_F(ExecPlugin, TooShortIntervalIsRaisedToTenMilliseconds) {
    test::LogCapture log;
    EXPECT_EQ(exec("echo quick", 5), "");
    EXPECT_TRUE(log.has("exec(echo quick): delay 5 is too short! using 10 msec")) << log.text();
    EXPECT_TRUE(exec_eventually_gives("echo quick", 5, "quick"));
}

TEST_F(ExecPlugin, SeventeenthCommandIsRefusedOnEveryCall) {
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(exec("echo " + std::to_string(i), 60000), "");
    test::LogCapture log;
    EXPECT_EQ(exec("abc", 60000), "");
    EXPECT_EQ(exec("echo \xc3\xa9", 60000), "");
    usleep(20000);
    EXPECT_EQ(exec("abc", 60000), "");
    EXPECT_EQ(exec("echo \xc3\xa9", 60000), "");
    const std::string& text = log.text();
    EXPECT_NE(text.find("cannot create exec thread <abc>: thread buffer full!"), std::string::npos) << text;
    // The key is the command's CRC-16, bytes above 127 taken as signed.
    EXPECT_NE(text.find("internal error: could not find thread exec-61da"), std::string::npos) << text;
    EXPECT_NE(text.find("internal error: could not find thread exec-a85e"), std::string::npos) << text;
    // The sixteen that were accepted still work.
    EXPECT_TRUE(exec_eventually_gives("echo 16", 60000, "16"));
}

std::uint16_t crc16(const std::string& text) {
    std::uint16_t crc = 0xFFFF;
    for (const char c : text) {
        crc ^= static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(c)));
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

TEST_F(ExecPlugin, CommandsWithTheSameKeyShowTheirOwnOutput) {
    std::map<std::uint16_t, std::string> seen;
    std::string first, second;
    for (int n = 0; second.empty(); ++n) {
        const std::string command = "echo c" + std::to_string(n);
        auto [it, fresh] = seen.emplace(crc16(command), command);
        if (!fresh) {
            first = it->second;
            second = command;
        }
    }
    ASSERT_EQ(crc16(first), crc16(second));
    EXPECT_EQ(exec(first, 50), "");
    EXPECT_EQ(exec(second, 50), "");
    EXPECT_TRUE(exec_eventually_gives(first, 50, first.substr(5)));
    EXPECT_TRUE(exec_eventually_gives(second, 50, second.substr(5)));
    EXPECT_EQ(exec(first, 50), first.substr(5));
}

TEST_F(ExecPlugin, ShutdownKillsEveryWorkerAndRemovesItsSegmentAndLock) {
    // One of them is busy in a long command when the plugin stops.
    EXPECT_EQ(exec("echo a", 50), "");
    EXPECT_EQ(exec("sleep 60", 50), "");
    EXPECT_EQ(exec("echo b", 50), "");
    std::vector<ExecWorkerResources> held;
    ExecWorkerResources r;
    for (int i = 0; exec_worker_resources(i, &r) == 0; ++i) held.push_back(r);
    ASSERT_EQ(held.size(), 3u);
    ASSERT_TRUE(exec_eventually_gives("echo b", 50, "b"));
    ASSERT_TRUE(eventually([&] { return running_in_group(held[1].pid) >= 2; }));  // worker, shell or sleep

    plugin_exit_exec();
    for (const ExecWorkerResources& w : held) {
        shmid_ds info{};
        EXPECT_EQ(shmctl(w.segment_id, IPC_STAT, &info), -1);
        EXPECT_EQ(kill(w.pid, 0), -1);  // reaped, not a zombie
        EXPECT_TRUE(eventually([&] { return running_in_group(w.pid) == 0; })) << "group " << w.pid;
    }
    EXPECT_EQ(exec_worker_resources(0, &r), -1);
}

TEST_F(ExecPlugin, ClockSetBackKeepsTheCommandsWorkerAndOutput) {
    gettimeofday(&fake_now, nullptr);
    cache_set_clock(fake_clock);
    EXPECT_EQ(exec("echo back", 50), "");
    // The clock stands still, so every call is older than the fresh window and copies.
    ASSERT_TRUE(exec_eventually_gives("echo back", 50, "back"));

    fake_now.tv_sec -= 60;  // the sample is now a minute in the future
    EXPECT_EQ(exec("echo back", 50), "back");
    ExecWorkerResources r;
    EXPECT_EQ(exec_worker_resources(0, &r), 0);
    EXPECT_EQ(exec_worker_resources(1, &r), -1) << "a second worker was started for the same command";
}

TEST_F(ExecPlugin, LongIntervalRunsTheCommandOnce) {
    // An hour in microseconds does not fit 32 bits: a wrapped interval made the worker run
    // its command in a tight loop.
    test::TempDir dir;
    const std::string runs = dir.file("runs");
    const std::string command = "echo x >> '" + runs + "'; echo done";
    EXPECT_EQ(exec(command, 3600000), "");
    ASSERT_TRUE(exec_eventually_gives(command, 3600000, "done"));
    for (int i = 0; i < 10; ++i) {
        usleep(20000);
        EXPECT_EQ(exec(command, 3600000), "done");
    }
    EXPECT_EQ(test::read_all(runs), "x\n");
    plugin_exit_exec();  // before the directory goes
}

TEST_F(ExecPlugin, SlowCommandNeverDelaysTheCaller) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(exec("sleep 60; echo late", 1000), "");
        const std::string quick = exec("echo quick", 1000);
        EXPECT_TRUE(quick.empty() || quick == "quick") << quick;
        usleep(20000);
    }
    // A minute's command against one second of calls: only blocking could come near it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
