// Descriptor watches for the main loop's wait, and named events fired from expressions.
#pragma once

#include "sched/timer.h"

// Ready flags passed to descriptor callbacks.
constexpr int EVENT_READ = 1;
constexpr int EVENT_WRITE = 2;
constexpr int EVENT_HUP = 4;
constexpr int EVENT_ERR = 8;

using FdEventCallback = void (*)(int ready, void* data);
// Asked for a watch's interest every time the poll list is built: EVENT_READ and/or
// EVENT_WRITE, 0 for nothing this round (a library that queues output wants write only then).
using FdInterestCallback = int (*)(void* data);

// Watches by handle: a descriptor number may be closed and reused by somebody else, a handle
// is never given out twice. fd_watch_add returns a handle > 0 (-1 without a callback or
// with a negative descriptor); interest may be nullptr (read/write then as set).
int fd_watch_add(FdEventCallback callback, FdInterestCallback interest, void* data, int fd, int read, int write,
                 int active);
int fd_watch_remove(int handle);  // 0, -1 unknown handle
int fd_watch_modify(int handle, int read, int write, int active);  // 0, -1 unknown handle
// True while some watch takes part in the waits (the main loop goes on for it).
bool fd_watch_any_active();

// By descriptor number, for existing callers: they act on the first watch of that number.
int fd_event_add(FdEventCallback callback, void* data, int fd, int read, int write, int active);
int fd_event_remove(int fd);
int fd_event_modify(int fd, int read, int write, int active);
// Waits up to delay (a plain sleep when nothing is watched; a signal cuts it short); a
// negative tv_sec waits until a watched descriptor is ready or a signal comes. A descriptor
// closed under its watch is reported once, its callback gets EVENT_ERR and the watch is
// switched off (else every wait would return at once).
int fd_event_wait(const TimerDelay* delay);
void fd_event_release();

// One pass of the main loop: the due timers, then the wait for the next one or for a
// watched descriptor. -1 when neither a timer nor an active watch is left.
int event_loop_pass();

using NamedEventCallback = void (*)(void* data);

int named_event_register(const char* name, NamedEventCallback callback, void* data);    // 0, 1 no name, 2 no callback
int named_event_unregister(const char* name, NamedEventCallback callback, void* data);  // 0, 1 no event, 2 no handler
// 0, 1 no event, -1 fired from its own handlers too deep (reported)
int named_event_fire(const char* name);
