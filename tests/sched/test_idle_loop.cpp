// The main loop's two halves together on the real clock: between two due timers the loop
// sleeps once, it does not wake early and spin until the timer is due.
#include <gtest/gtest.h>

#include "sched/event.h"
#include "sched/timer.h"

namespace {

void count_run(void* data) { ++*static_cast<int*>(data); }

TEST(IdleLoop, OneWaitPerTimerRun) {
    int runs = 0;
    ASSERT_EQ(timer_schedule(count_run, &runs, 20, 0), 0);

    // Passes are counted, not timed: the first run is due at once, then one every 20 ms.
    int passes = 0;
    TimerDelay delay;
    while (runs < 6 && passes < 1000) {
        ASSERT_EQ(timer_run_due(&delay), 0);
        fd_event_wait(&delay);
        ++passes;
    }
    timer_release();

    EXPECT_EQ(runs, 6);
    // One pass per run, and a little slack for a wake-up cut short by the scheduler.
    EXPECT_LE(passes, 2 * runs);
}

}  // namespace
