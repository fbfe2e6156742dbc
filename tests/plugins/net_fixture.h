// Common ground of the network plugin tests: a private configuration file, a short reply
// wait so that silent peers cost a fraction of a second, and a clock the test can move.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "core/cfg.h"
#include "expr/sample_cache.h"
#include "plugins/net_client.h"
#include "support/test_support.h"

namespace test {

constexpr int TEST_WAIT_MS = 300;

// The cache clock, set by the test.
inline timeval fake_now{};
inline void fake_clock(timeval* now) { *now = fake_now; }
inline void advance_ms(int ms) {
    fake_now.tv_usec += ms * 1000L;
    fake_now.tv_sec += fake_now.tv_usec / 1000000;
    fake_now.tv_usec %= 1000000;
}

class NetPluginTest : public testing::Test {
protected:
    void SetUp() override {
        net_set_wait_ms(TEST_WAIT_MS);
        gettimeofday(&fake_now, nullptr);
        cache_set_clock(fake_clock);
    }
    void TearDown() override {
        cache_set_clock(nullptr);
        net_set_wait_ms(0);
        cfg_release();
    }
    // Reads a configuration file made of the text.
    void configure(const std::string& text) {
        test::write_file(config_path(), text, 0600);
        ASSERT_EQ(cfg_read_file(config_path().c_str()), 0);
    }
    std::string config_path() const { return dir_.file("tablotron.conf"); }

    test::TempDir dir_;
};

}  // namespace test
