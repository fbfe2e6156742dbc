// Descriptor watches for the main loop's wait, and named events fired from expressions.
#pragma once

#include "sched/timer.h"

// Ready flags passed to descriptor callbacks.
constexpr int EVENT_READ = 1;
constexpr int EVENT_WRITE = 2;
constexpr int EVENT_HUP = 4;
constexpr int EVENT_ERR = 8;

using FdEventCallback = void (*)(int ready, void* data);

int fd_event_add(FdEventCallback callback, void* data, int fd, int read, int write, int active);
int fd_event_remove(int fd);
int fd_event_modify(int fd, int read, int write, int active);
// Waits up to delay (a plain sleep when nothing is watched; a signal cuts it short).
int fd_event_wait(const TimerDelay* delay);
void fd_event_release();

using NamedEventCallback = void (*)(void* data);

int named_event_register(const char* name, NamedEventCallback callback, void* data);    // 0, 1 no name, 2 no callback
int named_event_unregister(const char* name, NamedEventCallback callback, void* data);  // 0, 1 no event, 2 no handler
// 0, 1 no event, -1 fired from its own handlers too deep (reported)
int named_event_fire(const char* name);
