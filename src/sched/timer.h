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

// Widgets join the group of their update interval; groups call them in registration order.
int group_timer_add(TimerCallback callback, void* data, int interval_ms, int one_shot);
int group_timer_remove(TimerCallback callback, void* data);
void group_timer_release();

// Test seam: the wall clock the timers read (gettimeofday by default; nullptr restores it).
using TimerClock = void (*)(struct timeval* now);
void timer_set_clock(TimerClock clock);
