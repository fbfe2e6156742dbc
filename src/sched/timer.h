// Wall-clock timers and per-interval timer groups.
#pragma once

#include <sys/time.h>

// Time until the next timer is due.
struct TimerDelay {
    long tv_sec = 0;
    long tv_nsec = 0;
};

using TimerCallback = void (*)(void* data);

int timer_schedule(TimerCallback callback, void* data, int interval_ms, int one_shot);
int timer_cancel(TimerCallback callback, void* data);
// Runs every due timer; 0, or -1 when no timer exists or none is left active.
int timer_run_due(TimerDelay* delay);
void timer_release();
// True while some timer is active (timer_run_due would find one to wait for).
bool timer_any_active();

// A repeating timer whose next runs would change nothing goes idle: it keeps its grid but
// wakes nobody, until timer_wake puts it back on that grid, at the first moment at which it
// would have run had it run all along (within a pass, after the timers the pass has already
// run). 0, or -1 when no such timer exists.
int timer_idle(TimerCallback callback, void* data);
int timer_wake(TimerCallback callback, void* data);
// Test seam: with true, timer_idle leaves timers running, as they ran before idling existed.
void timer_set_never_idle(bool never);

// Widgets join the group of their update interval; groups call them in registration order.
int group_timer_add(TimerCallback callback, void* data, int interval_ms, int one_shot);
int group_timer_remove(TimerCallback callback, void* data);
void group_timer_release();

// The time on the clock the timers read.
void timer_now(struct timeval* now);

// Test seam: the wall clock the timers read (gettimeofday by default; nullptr restores it).
using TimerClock = void (*)(struct timeval* now);
void timer_set_clock(TimerClock clock);
