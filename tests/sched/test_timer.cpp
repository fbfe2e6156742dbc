#include "sched/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "sched/log_capture.h"

// Counts allocations while armed, to show that a pass allocates nothing.
namespace {
bool count_allocations = false;
long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (count_allocations) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (count_allocations) ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

timeval fake_now{};
void fake_clock(timeval* now) { *now = fake_now; }

// Seconds since an arbitrary start, given in milliseconds.
void set_clock_ms(long long ms) {
    fake_now.tv_sec = static_cast<time_t>(100000 + ms / 1000);
    fake_now.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (fake_now.tv_usec < 0) {
        fake_now.tv_sec -= 1;
        fake_now.tv_usec += 1000000;
    }
}

long long delay_ms(const TimerDelay& d) { return d.tv_sec * 1000LL + d.tv_nsec / 1000000; }

class TimerTest : public testing::Test {
protected:
    void SetUp() override {
        timer_set_clock(fake_clock);
        set_clock_ms(0);
    }
    void TearDown() override {
        group_timer_release();
        timer_release();
        timer_set_clock(nullptr);
    }
    // Runs one pass at the given time and returns the delay (-1 when the pass failed).
    long long pass_at(long long ms) {
        set_clock_ms(ms);
        TimerDelay delay;
        return timer_run_due(&delay) == 0 ? delay_ms(delay) : -1;
    }
};

void count(void* data) { ++*static_cast<int*>(data); }

TEST_F(TimerTest, PeriodicTimerKeepsItsGridAndReportsSkippedIntervals) {
    int runs = 0;
    ASSERT_EQ(timer_schedule(count, &runs, 1000, 0), 0);

    EXPECT_EQ(pass_at(0), 1000);  // due at once
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(pass_at(1200), 800);  // late processing does not move the grid
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(pass_at(1900), 100);  // not due yet
    EXPECT_EQ(runs, 2);

    test::LogCapture log;
    // Due at 2000; a pass 3.5 intervals late runs once and lands on the fourth boundary after.
    EXPECT_EQ(pass_at(5500), 500);
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(log.has("Timer #0 skipped 3 interval(s) or 3000 ms.")) << log.text();
    EXPECT_EQ(pass_at(6000), 1000);
    EXPECT_EQ(runs, 4);
}

TEST_F(TimerTest, OneShotRunsOnceAfterItsInterval) {
    int runs = 0;
    ASSERT_EQ(timer_schedule(count, &runs, 500, 1), 0);
    EXPECT_EQ(pass_at(0), 500);
    EXPECT_EQ(pass_at(499), 1);
    EXPECT_EQ(runs, 0);

    test::LogCapture log;
    EXPECT_EQ(pass_at(500), -1);  // ran, and no timer is left
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.has("Huh? Not even a single timer left? Dazed and confused...")) << log.text();
    EXPECT_EQ(pass_at(2000), -1);
    EXPECT_EQ(runs, 1);
}

TEST_F(TimerTest, EmptyTableFailsThePass) {
    test::LogCapture log;
    EXPECT_EQ(pass_at(0), -1);
    EXPECT_TRUE(log.has("Huh? Not even a single timer to process? Dazed and confused...")) << log.text();
}

TEST_F(TimerTest, ClockSetBackShiftsEveryTimer) {
    int a = 0, b = 0;
    ASSERT_EQ(timer_schedule(count, &a, 1000, 0), 0);
    ASSERT_EQ(timer_schedule(count, &b, 400, 0), 0);
    EXPECT_EQ(pass_at(0), 400);

    test::LogCapture log;
    // A minute back: the 400 ms timer now seems 60.4 s away.
    EXPECT_EQ(pass_at(-60000), 0);
    EXPECT_TRUE(log.has("Oops, clock skewed by 60000 ms, updating timestamps...")) << log.text();
    EXPECT_EQ(a + b, 2);
    // Both timers moved with the clock: the next pass gives a normal delay.
    EXPECT_EQ(pass_at(-60000), 400);
    EXPECT_EQ(pass_at(-59600), 400);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(pass_at(-59000), 200);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 3);
}

// Two timers due at the same time: the delay (and its skew test, which uses the chosen
// timer's interval) comes from the one at the lower position.
TEST_F(TimerTest, EqualDueTimesUseTheLowerPosition) {
    struct Case {
        int first_interval, second_interval;
        bool skew_expected;
    };
    for (const Case c : {Case{3000, 1000, false}, Case{1000, 3000, true}}) {
        SCOPED_TRACE(c.first_interval);
        int runs = 0;
        // Both end up due at 1000: a one-shot from -2000 or 0, a periodic one run at 0.
        auto add = [&](int interval) {
            if (interval == 3000) {
                set_clock_ms(-2000);
                ASSERT_EQ(timer_schedule(count, &runs, 3000, 1), 0);
            } else {
                set_clock_ms(0);
                ASSERT_EQ(timer_schedule(count, &runs, 1000, 0), 0);
            }
        };
        add(c.first_interval);
        add(c.second_interval);
        EXPECT_EQ(pass_at(0), 1000);

        test::LogCapture log;
        // 2.5 s before both: too far for the 1000 ms timer, fine for the 3000 ms one.
        const long long delay = pass_at(-1500);
        EXPECT_EQ(log.has("Oops, clock skewed"), c.skew_expected) << log.text();
        EXPECT_EQ(delay, c.skew_expected ? 0 : 2500);
        timer_release();
    }
}

struct Canceller {
    int runs = 0;
    int replacement_runs = 0;
};
void count_replacement(void* data) { ++static_cast<Canceller*>(data)->replacement_runs; }
void cancel_and_replace(void* data) {
    auto* c = static_cast<Canceller*>(data);
    ++c->runs;
    timer_cancel(cancel_and_replace, data);
    timer_schedule(count_replacement, data, 1000, 0);  // takes the entry just freed
}

TEST_F(TimerTest, TimerReplacedByItsCallbackKeepsItsOwnDueTime) {
    Canceller c;
    ASSERT_EQ(timer_schedule(cancel_and_replace, &c, 1000, 0), 0);
    EXPECT_EQ(pass_at(0), 0);  // the new periodic timer is due at once
    EXPECT_EQ(pass_at(0), 1000);
    EXPECT_EQ(c.runs, 1);
    EXPECT_EQ(c.replacement_runs, 1);
}

TEST_F(TimerTest, PassOverManyTimersAllocatesNothing) {
    std::vector<int> runs(40);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(timer_schedule(count, &runs[i], 100 + 10 * i, 0), 0);
    TimerDelay delay;
    allocations = 0;
    count_allocations = true;
    // The counter itself works; the volatile keeps an optimising build from dropping the pair.
    int* volatile probe = new int(0);
    delete probe;
    EXPECT_EQ(allocations, 1);
    allocations = 0;
    for (int ms = 0; ms < 5000; ms += 50) {
        set_clock_ms(ms);
        timer_run_due(&delay);
    }
    count_allocations = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(runs[0], 40);
}

// --- timer groups ---

struct Recorder {
    std::vector<int>* order;
    int id;
};
void record(void* data) {
    auto* r = static_cast<Recorder*>(data);
    r->order->push_back(r->id);
}

TEST_F(TimerTest, GroupsShareOneTimerPerIntervalAndRunInRegistrationOrder) {
    std::vector<int> order;
    Recorder r[] = {{&order, 1}, {&order, 2}, {&order, 3}, {&order, 4}};
    test::LogCapture log;
    ASSERT_EQ(group_timer_add(record, &r[0], 500, 0), 0);
    ASSERT_EQ(group_timer_add(record, &r[3], 1000, 0), 0);
    ASSERT_EQ(group_timer_add(record, &r[1], 500, 0), 0);
    ASSERT_EQ(group_timer_add(record, &r[2], 500, 0), 0);
    const std::string& text = log.text();
    EXPECT_NE(text.find("Creating new timer group (500 ms)"), std::string::npos) << text;
    EXPECT_NE(text.find("Creating new timer group (1000 ms)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Creating new timer group (500 ms)"), text.rfind("Creating new timer group (500 ms)"));

    EXPECT_EQ(pass_at(0), 500);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    order.clear();
    EXPECT_EQ(pass_at(500), 500);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // The last slot of an interval takes its group (and timer) with it.
    test::LogCapture removal;
    EXPECT_EQ(group_timer_remove(record, &r[3]), 0);
    EXPECT_EQ(group_timer_remove(record, &r[3]), -1);
    EXPECT_TRUE(removal.has("Removing timer group (1000 ms)")) << removal.text();
    order.clear();
    EXPECT_EQ(pass_at(1000), 500);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerTest, OneShotSlotRemovesItsGroup) {
    int runs = 0;
    ASSERT_EQ(group_timer_add(count, &runs, 0, 1), 0);
    test::LogCapture log;
    EXPECT_EQ(pass_at(0), -1);  // the group's timer was the only one
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.has("Removing timer group (0 ms)")) << log.text();
    EXPECT_EQ(pass_at(10), -1);
    EXPECT_EQ(runs, 1);
}

// A one-shot widget registers itself again from its update: the new slot runs one
// interval later, not in the dispatch that is still under way.
struct Rearming {
    int runs = 0;
    int other_interval_runs = 0;
};
void rearm(void* data) {
    auto* r = static_cast<Rearming*>(data);
    ++r->runs;
    group_timer_add(rearm, data, 1000, 1);
}
void count_other(void* data) { ++static_cast<Rearming*>(data)->other_interval_runs; }

TEST_F(TimerTest, SlotsRegisteredDuringADispatchWaitForTheNextOne) {
    Rearming r;
    int freed = 0;
    ASSERT_EQ(group_timer_add(rearm, &r, 1000, 1), 0);
    ASSERT_EQ(group_timer_add(count, &freed, 700, 0), 0);
    ASSERT_EQ(group_timer_add(count_other, &r, 1000, 1), 0);
    // A freed slot behind the running one: its reuse must not smuggle the new
    // registration into this dispatch.
    ASSERT_EQ(group_timer_remove(count, &freed), 0);

    pass_at(0);
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.other_interval_runs, 1);
    pass_at(500);
    EXPECT_EQ(r.runs, 1);
    // The group survived the one-shot slots because the new registration keeps it.
    pass_at(1000);
    EXPECT_EQ(r.runs, 2);
    EXPECT_EQ(r.other_interval_runs, 1);
}

TEST_F(TimerTest, ReleaseCancelsGroupTimers) {
    int runs = 0;
    ASSERT_EQ(group_timer_add(count, &runs, 250, 0), 0);
    group_timer_release();
    test::LogCapture log;
    EXPECT_EQ(pass_at(0), -1);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(log.has("Huh? Not even a single timer left?")) << log.text();
}

}  // namespace

namespace {

// Times (ms) at which each of two timers ran; the waker wakes the sleeper at chosen runs.
struct IdleRecord {
    std::vector<long long> ran;
    bool idle_after_run = true;
};
IdleRecord sleeper_record;
long long now_ms() { return (fake_now.tv_sec - 100000) * 1000LL + fake_now.tv_usec / 1000; }
void sleeper(void*) {
    sleeper_record.ran.push_back(now_ms());
    if (sleeper_record.idle_after_run) timer_idle(sleeper, nullptr);
}
std::vector<long long> wake_at;
void waker(void*) {
    for (long long t : wake_at)
        if (t == now_ms()) timer_wake(sleeper, nullptr);
}

// The main loop on the fake clock, sleeping exactly as long as the pass says: the passes.
int run_loop(long long until_ms) {
    int passes = 0;
    while (now_ms() < until_ms) {
        TimerDelay d;
        if (timer_run_due(&d) != 0) break;
        ++passes;
        set_clock_ms(now_ms() + delay_ms(d));
    }
    return passes;
}

}  // namespace

// An idle timer wakes nobody; woken, it runs at the next moment of its own grid, and when that
// moment is the waking pass itself, it runs there if the pass has not gone past it yet.
TEST_F(TimerTest, IdleTimerIsWokenOnItsOwnGrid) {
    struct Case {
        bool sleeper_first;  // its position in the table before the waker's
        std::vector<long long> wakes;
        std::vector<long long> runs;
    };
    const Case cases[] = {
        // The sleeper steps every 300 ms from 0, the waker every 1000 ms from 0.
        {false, {1000, 3000}, {0, 1200, 3000}},  // 3000 is on both grids: after the waker, in its pass
        {true, {1000, 3000}, {0, 1200, 3300}},   // before it: the pass has gone past it
        {false, {}, {0}},
        {true, {2000}, {0, 2100}},
    };
    for (const Case& c : cases) {
        set_clock_ms(0);
        sleeper_record = {};
        wake_at = c.wakes;
        if (c.sleeper_first) {
            ASSERT_EQ(timer_schedule(sleeper, nullptr, 300, 0), 0);
            ASSERT_EQ(timer_schedule(waker, nullptr, 1000, 0), 0);
        } else {
            ASSERT_EQ(timer_schedule(waker, nullptr, 1000, 0), 0);
            ASSERT_EQ(timer_schedule(sleeper, nullptr, 300, 0), 0);
        }
        const int passes = run_loop(4000);
        EXPECT_EQ(sleeper_record.ran, c.runs) << c.sleeper_first << " " << c.wakes.size();
        // Nobody waits for the idle sleeper: the waker's passes and the sleeper's own runs.
        EXPECT_LE(passes, 5 + static_cast<int>(c.runs.size())) << c.sleeper_first;

        // The reference: never idle, the same runs that show something come at the same moments.
        timer_release();
        set_clock_ms(0);
        sleeper_record = {};
        timer_set_never_idle(true);
        if (c.sleeper_first) {
            ASSERT_EQ(timer_schedule(sleeper, nullptr, 300, 0), 0);
            ASSERT_EQ(timer_schedule(waker, nullptr, 1000, 0), 0);
        } else {
            ASSERT_EQ(timer_schedule(waker, nullptr, 1000, 0), 0);
            ASSERT_EQ(timer_schedule(sleeper, nullptr, 300, 0), 0);
        }
        run_loop(4000);
        timer_set_never_idle(false);
        for (long long t : c.runs)
            EXPECT_NE(std::find(sleeper_record.ran.begin(), sleeper_record.ran.end(), t), sleeper_record.ran.end()) << t;
        timer_release();
    }
}

TEST_F(TimerTest, OnlyIdleTimersLeftKeepTheLoopGoing) {
    sleeper_record = {};
    ASSERT_EQ(timer_schedule(sleeper, nullptr, 300, 0), 0);
    TimerDelay d;
    ASSERT_EQ(timer_run_due(&d), 0);
    EXPECT_EQ(sleeper_record.ran.size(), 1u);
    set_clock_ms(5000);
    ASSERT_EQ(timer_run_due(&d), 0);  // not the end of the loop
    EXPECT_EQ(sleeper_record.ran.size(), 1u);
    EXPECT_GT(delay_ms(d), 0);  // and no spinning either
    EXPECT_EQ(timer_idle(waker, nullptr), -1);
    EXPECT_EQ(timer_wake(waker, nullptr), -1);
    // Woken from outside a pass, five seconds later: the next point of its grid, 5100.
    ASSERT_EQ(timer_wake(sleeper, nullptr), 0);
    set_clock_ms(5099);
    ASSERT_EQ(timer_run_due(&d), 0);
    EXPECT_EQ(sleeper_record.ran.size(), 1u);
    EXPECT_EQ(delay_ms(d), 1);
    set_clock_ms(5100);
    ASSERT_EQ(timer_run_due(&d), 0);
    EXPECT_EQ(sleeper_record.ran, (std::vector<long long>{0, 5100}));
}
