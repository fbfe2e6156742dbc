// Placeholder until this module is built.
#include "sched/timer.h"

int timer_schedule(TimerCallback, void*, int, int) { return -1; }
int timer_cancel(TimerCallback, void*) { return -1; }
int timer_run_due(TimerDelay*) { return -1; }
void timer_release() {}
int group_timer_add(TimerCallback, void*, int, int) { return -1; }
int group_timer_remove(TimerCallback, void*) { return -1; }
void group_timer_release() {}
void timer_set_clock(TimerClock) {}
