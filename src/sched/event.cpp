// Placeholder until this module is built.
#include "sched/event.h"

int fd_event_add(FdEventCallback, void*, int, int, int, int) { return 0; }
int fd_event_remove(int) { return 0; }
int fd_event_modify(int, int, int, int) { return 0; }
int fd_event_wait(const TimerDelay*) { return 0; }
void fd_event_release() {}
int named_event_register(const char*, NamedEventCallback, void*) { return 1; }
int named_event_unregister(const char*, NamedEventCallback, void*) { return 1; }
int named_event_fire(const char*) { return 1; }
