#include "expr/sample_cache.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/globals.h"

namespace {

// The tests set the clock; every store and age reads it.
timeval fake_now{};
void fake_clock(timeval* now) { *now = fake_now; }

// Milliseconds after an arbitrary base (a zero second would mark a slot empty).
void set_time_ms(long long ms) {
    constexpr long long base_s = 1'000'000;
    fake_now.tv_sec = static_cast<time_t>(base_s + ms / 1000);
    fake_now.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
}

class SampleCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        foreground_mode = 1;  // messages to the terminal only, not the system log
        cache_set_clock(fake_clock);
        set_time_ms(0);
        cache_init(&cache);
    }
    void TearDown() override {
        cache_release(&cache);
        cache_set_clock(nullptr);
    }
    void put_delta_at(long long ms, const char* key, const char* text) {
        set_time_ms(ms);
        cache_put_delta(&cache, key, text);
    }
    SampleCache cache;
};

TEST_F(SampleCacheTest, RateOverDelayUsesTheSampleBeforeTheTarget) {
    put_delta_at(0, "c", "100");
    put_delta_at(1000, "c", "150");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "c", nullptr, 500), 50);
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "c", nullptr, 0), 150);
    // Longer than the history: the oldest sample still gives a rate.
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "c", nullptr, 5000), 50);
}

TEST_F(SampleCacheTest, RatePicksTheFirstSampleOlderThanTheTarget) {
    put_delta_at(0, "c", "0");
    put_delta_at(1000, "c", "100");
    put_delta_at(2000, "c", "300");
    put_delta_at(2500, "c", "350");
    // Target 1500: 2000 is not older, 1000 is: (350 - 100) / 1.5 s.
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "c", nullptr, 1000), 250 / 1.5);
    // Target 2499: 2000 is the first older sample.
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "c", nullptr, 1), 100);
    // A target exactly on a sample's time does not take that sample (strictly older only).
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "c", nullptr, 500), 250 / 1.5);
}

TEST_F(SampleCacheTest, RateFallbacks) {
    put_delta_at(0, "back", "100");
    put_delta_at(1000, "back", "90");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "back", nullptr, 500), 0) << "counter went backwards";

    put_delta_at(1000, "once", "100");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "once", nullptr, 500), 0) << "only one sample";
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "once", nullptr, 0), 100);

    set_time_ms(0);
    cache_put(&cache, "plain", "5");
    set_time_ms(1000);
    cache_put(&cache, "plain", "10");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "plain", nullptr, 500), 0) << "a 1-slot entry has no history";
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "plain", nullptr, 0), 10);

    put_delta_at(2000, "same", "1");
    put_delta_at(2000, "same", "2");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "same", nullptr, 500), 0) << "no time passed";

    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "missing", nullptr, 500), 0);
}

TEST_F(SampleCacheTest, HistoryKeepsSixtyFourSamples) {
    // Sample i holds i * 10 at i seconds; after 65 stores sample 0 is gone.
    for (int i = 0; i < 65; ++i) put_delta_at(i * 1000LL, "k", std::to_string(i * 10).c_str());
    SampleEntry* entry = cache_put_delta(&cache, "k", "640");  // same second as the last: harmless
    ASSERT_EQ(entry->slots.size(), 64u);
    // A huge delay falls back to the oldest kept sample, which is sample 2 now (66 stores).
    double rate = cache_get_delta(&cache, "k", nullptr, 1'000'000);
    EXPECT_DOUBLE_EQ(rate, (640.0 - 20.0) / 62.0);
    for (const auto& slot : entry->slots) EXPECT_STRNE(slot.text(), "0");
}

TEST_F(SampleCacheTest, PlainEntryGrowsToRateEntry) {
    set_time_ms(0);
    cache_put(&cache, "k", "1");
    put_delta_at(1000, "k", "3");
    SampleEntry* entry = cache_put_delta(&cache, "k", "3");
    EXPECT_EQ(entry->slots.size(), 64u);
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "k", nullptr, 500), 2);
}

TEST_F(SampleCacheTest, Columns) {
    cache_set_column(&cache, 1, "second");
    cache_set_column(&cache, 3, "fourth");
    cache_set_column(&cache, 0, "first");
    cache_put(&cache, "row", "10 20\t30");
    EXPECT_STREQ(cache_get(&cache, "row", "second"), "20");
    EXPECT_STREQ(cache_get(&cache, "row", "SECOND"), "20") << "column names ignore case";
    EXPECT_STREQ(cache_get(&cache, "row", "first"), "10");
    EXPECT_STREQ(cache_get(&cache, "row", "fourth"), "");
    EXPECT_STREQ(cache_get(&cache, "row", nullptr), "10 20\t30");
    EXPECT_STREQ(cache_get(&cache, "row", ""), "10 20\t30");
    EXPECT_STREQ(cache_get(&cache, "row", "unknown"), "10 20\t30");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "row", "second", 0), 20);
    EXPECT_EQ(cache_get(&cache, "nothing", nullptr), nullptr);
}

TEST_F(SampleCacheTest, ColumnsWithOwnDelimitersStopAtTheEnd) {
    cache_set_delimiters(&cache, " \n");
    for (int i = 0; i < 3; ++i) cache_set_column(&cache, i, ("c" + std::to_string(i)).c_str());
    cache_put(&cache, "row", " 5  6 \n");
    EXPECT_STREQ(cache_get(&cache, "row", "c0"), "5");
    EXPECT_STREQ(cache_get(&cache, "row", "c1"), "6");
    EXPECT_STREQ(cache_get(&cache, "row", "c2"), "");
    // Tab is no delimiter here.
    cache_put(&cache, "tabbed", "a\tb c");
    EXPECT_STREQ(cache_get(&cache, "tabbed", "c0"), "a\tb");
}

TEST_F(SampleCacheTest, ColumnIsCutTo255Characters) {
    cache_set_column(&cache, 1, "long");
    std::string text = "x " + std::string(300, 'y');
    cache_put(&cache, "row", text.c_str());
    EXPECT_EQ(std::string(cache_get(&cache, "row", "long")), std::string(255, 'y'));
}

TEST_F(SampleCacheTest, RateOfAColumn) {
    cache_set_delimiters(&cache, " :");
    cache_set_column(&cache, 1, "rx");
    cache_set_column(&cache, 2, "tx");
    put_delta_at(0, "eth0", "eth0: 1000 50");
    put_delta_at(2000, "eth0", "eth0: 3000 150");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "eth0", "rx", 1000), 1000);
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "eth0", "tx", 1000), 50);
}

// What the cache remembers between calls (numbers read from samples, keys found) never outlives
// what it was taken from: a slot written again, other delimiters, a released table.
TEST_F(SampleCacheTest, RememberedAnswersFollowTheirSources) {
    cache_set_delimiters(&cache, " ");
    cache_set_column(&cache, 1, "second");
    put_delta_at(0, "k", "1 10");
    put_delta_at(1000, "k", "2 30");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "k", "second", 1000), 20);
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "k", "second", 0), 30);
    // The same slots split at another character now.
    cache_set_delimiters(&cache, ":");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "k", "second", 0), 0);
    cache_set_delimiters(&cache, " ");
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "k", "second", 1000), 20);
    // 64 more samples: the slot of every earlier one is written again.
    for (int i = 2; i < 66; ++i) put_delta_at(i * 1000LL, "k", ("0 " + std::to_string(i * 100)).c_str());
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "k", "second", 1000), 100);
    EXPECT_DOUBLE_EQ(cache_get_delta(&cache, "k", "second", 0), 6500);

    cache_put(&cache, "a", "first a");
    EXPECT_STREQ(cache_get(&cache, "A", nullptr), "first a");
    cache_release(&cache);
    cache_put(&cache, "b", "b");
    cache_put(&cache, "a", "second a");
    EXPECT_STREQ(cache_get(&cache, "A", nullptr), "second a");
}

TEST_F(SampleCacheTest, LookupRules) {
    cache_put(&cache, "cpu", "1");
    // Unsorted: a store needs the exact key, so CPU becomes a second entry.
    cache_put(&cache, "CPU", "2");
    EXPECT_EQ(cache.entries.size(), 2u);
    // Gets sort first and then find keys regardless of case.
    EXPECT_NE(cache_get(&cache, "Cpu", nullptr), nullptr);
    EXPECT_EQ(cache.sorted, 1);

    SampleCache other;
    cache_init(&other);
    cache_put(&other, "cpu", "1");
    cache_put(&other, "mem", "3");
    EXPECT_STREQ(cache_get(&other, "CPU", nullptr), "1");
    // Sorted now: a store with another case updates the existing entry.
    cache_put(&other, "CPU", "7");
    EXPECT_EQ(other.entries.size(), 2u);
    EXPECT_STREQ(cache_get(&other, "cpu", nullptr), "7");
    // A new key makes the table unsorted, and gets still see it.
    cache_put(&other, "aaa", "9");
    EXPECT_EQ(other.sorted, 0);
    EXPECT_STREQ(cache_get(&other, "AAA", nullptr), "9");
    cache_release(&other);
}

// A file read again stores its keys in the same order; every store lands where the sorted
// search would, also for keys that differ only in case: on the first of them.
TEST_F(SampleCacheTest, RepeatedStoresInFileOrder) {
    cache_put(&cache, "cpu", "1");
    cache_put(&cache, "CPU", "2");  // unsorted yet: an entry of its own
    cache_put(&cache, "mem", "3");
    EXPECT_EQ(cache_get(&cache, "nothing", nullptr), nullptr);  // sorts
    auto text = [&](const char* key) -> std::string {
        for (const auto& e : cache.entries)
            if (e.key == key) return e.slots[e.index].text();
        return "missing";
    };
    for (int round = 1; round <= 3; ++round) {
        const std::string r = std::to_string(round);
        cache_put(&cache, "mem", ("m" + r).c_str());
        cache_put(&cache, "CPU", ("C" + r).c_str());
        cache_put(&cache, "zed", ("z" + r).c_str());
        cache_put(&cache, "cpu", ("c" + r).c_str());
        if (round == 1) {
            EXPECT_EQ(cache_get(&cache, "nothing", nullptr), nullptr);  // sorts in zed
        }
        ASSERT_EQ(cache.entries.size(), 4u) << "round " << round;
        EXPECT_EQ(text("cpu"), "c" + r) << "round " << round;
        EXPECT_EQ(text("CPU"), "2") << "the second of two keys equal but for case is never stored to";
        EXPECT_EQ(text("mem"), "m" + r);
        EXPECT_EQ(text("zed"), "z" + r);
    }
}

TEST_F(SampleCacheTest, SlotBuffersAreReused) {
    SampleEntry* entry = cache_put(&cache, "k", "12345");
    const char* buffer = entry->slots[0].text();
    EXPECT_EQ(entry->slots[0].capacity, 16);
    cache_put(&cache, "k", "123456789012345");  // 15 + 1 fits
    EXPECT_EQ(entry->slots[0].text(), buffer);
    cache_put(&cache, "k", "1234567890123456");  // 17 bytes: next step
    EXPECT_EQ(entry->slots[0].capacity, 32);
    EXPECT_STREQ(cache_get(&cache, "k", nullptr), "1234567890123456");
}

TEST_F(SampleCacheTest, Ages) {
    EXPECT_GT(cache_age(&cache, nullptr), 10) << "never stored: a large age, not a fresh one";
    set_time_ms(1000);
    cache_put(&cache, "a", "1");
    set_time_ms(1500);
    cache_put(&cache, "b", "1");
    set_time_ms(1507);
    EXPECT_EQ(cache_age(&cache, nullptr), 7);
    EXPECT_EQ(cache_age(&cache, "a"), 507);
    EXPECT_EQ(cache_age(&cache, "B"), 7);
    EXPECT_EQ(cache_age(&cache, "c"), -1);
}

TEST(SampleCacheElapsed, TruncatesTowardZeroAndSaturates) {
    // Seconds times 1000 plus the microsecond difference divided by 1000, truncated.
    EXPECT_EQ(cache_elapsed_ms({10, 999'999}, {11, 0}), 1);
    EXPECT_EQ(cache_elapsed_ms({10, 500'000}, {11, 1'999}), 502);
    EXPECT_EQ(cache_elapsed_ms({10, 0}, {10, 9'999}), 9);
    EXPECT_EQ(cache_elapsed_ms({0, 0}, {1'800'000'000, 0}), INT_MAX);
    EXPECT_LT(cache_elapsed_ms({11, 0}, {10, 0}), 0) << "a clock that went back gives a negative age";
}

TEST_F(SampleCacheTest, RegexSumsMatchingKeys) {
    for (const char* key : {"disk.sda", "disk.sda1", "disk.SDB", "net.eth0"}) {
        put_delta_at(0, key, "0");
    }
    put_delta_at(1000, "disk.sda", "100");
    put_delta_at(1000, "disk.sda1", "20");
    put_delta_at(1000, "disk.SDB", "3");
    put_delta_at(1000, "net.eth0", "4000");
    struct Case {
        const char* pattern;
        int delay;
        double sum;
        const char* what;
    };
    const Case cases[] = {
        {"disk\\.sd", 500, 123, ""},
        {"sda", 500, 120, "matches anywhere"},
        {"sda$", 500, 100, ""},
        {"DISK\\.sdb", 0, 3, "case-insensitive"},
        {"sda|net", 0, 0, "basic: | is a plain character"},
        {"nothing", 500, 0, ""},
    };
    // Twice, and again after a new key: patterns are kept compiled (more of them than are kept
    // at once), and every call matches the entries as they are now.
    for (int round = 0; round < 3; ++round) {
        if (round == 2) {
            put_delta_at(0, "disk.sdc", "0");
            put_delta_at(1000, "disk.sdc", "1000");
        }
        for (const Case& c : cases) {
            const double extra = round == 2 && std::string(c.pattern) == "disk\\.sd" ? 1000 : 0;
            EXPECT_DOUBLE_EQ(cache_get_regex(&cache, c.pattern, nullptr, c.delay), c.sum + extra)
                << c.pattern << " " << c.what << " round " << round;
        }
    }
}

TEST_F(SampleCacheTest, RegexThatDoesNotCompileGivesZero) {
    put_delta_at(0, "a", "1");
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(cache_get_regex(&cache, "a[", nullptr, 0), 0);
    EXPECT_DOUBLE_EQ(cache_get_regex(&cache, "a[", nullptr, 0), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // reported at every call: a pattern that does not compile is not kept
    int reports = 0;
    for (auto at = err.find("error in regular expression: "); at != std::string::npos;
         at = err.find("error in regular expression: ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2) << err;
    EXPECT_DOUBLE_EQ(cache_get_regex(&cache, "a", nullptr, 0), 1);
}

TEST_F(SampleCacheTest, ReleaseEmptiesButKeepsDelimiters) {
    cache_set_delimiters(&cache, ",");
    cache_set_column(&cache, 0, "x");
    cache_put(&cache, "k", "1");
    cache_release(&cache);
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_TRUE(cache.columns.empty());
    EXPECT_EQ(cache.sorted, 0);
    EXPECT_EQ(cache.delimiters, ",");
    EXPECT_EQ(cache_get(&cache, "k", nullptr), nullptr);
}

}  // namespace
