// Descriptor watches for the main loop's wait, and named events fired from expressions.
#include "sched/event.h"

#include <poll.h>

#include <climits>

#include <string>
#include <vector>

#include "core/log.h"

namespace {

struct FdWatch {
    FdEventCallback callback = nullptr;
    FdInterestCallback interest = nullptr;
    void* data = nullptr;
    int handle = 0;
    int fd = -1;
    bool read = false;
    bool write = false;
    bool active = false;
    int poll_index = -1;  // position in the request array of the current wait
};

struct Handler {
    NamedEventCallback callback = nullptr;
    void* data = nullptr;
};

struct NamedEvent {
    std::string name;
    std::vector<Handler> handlers;
};

std::vector<FdWatch> watches;
int last_handle = 0;  // handles count up and are never reused
std::vector<NamedEvent> events;

constexpr int MAX_FIRE_NESTING = 8;
int fire_nesting = 0;  // named_event_fire calls under way

FdWatch* find_watch(int fd) {
    for (FdWatch& watch : watches)
        if (watch.fd == fd) return &watch;
    return nullptr;
}

FdWatch* find_handle(int handle) {
    for (FdWatch& watch : watches)
        if (watch.handle == handle) return &watch;
    return nullptr;
}

void drop_watch(FdWatch* watch) {
    *watch = watches.back();
    watches.pop_back();
    watches.shrink_to_fit();
}

int add_watch(FdEventCallback callback, FdInterestCallback interest, void* data, int fd, int read, int write,
              int active) {
    if (last_handle == INT_MAX) last_handle = 0;  // some billions of watches later
    const int handle = ++last_handle;
    watches.push_back({callback, interest, data, handle, fd, read != 0, write != 0, active != 0, -1});
    watches.shrink_to_fit();
    return handle;
}

NamedEvent* find_event(const char* name) {
    for (NamedEvent& event : events)
        if (event.name == name) return &event;
    return nullptr;
}

int ready_flags(short revents) {
    int flags = 0;
    if (revents & POLLIN) flags |= EVENT_READ;
    if (revents & POLLOUT) flags |= EVENT_WRITE;
    if (revents & POLLHUP) flags |= EVENT_HUP;
    if (revents & POLLERR) flags |= EVENT_ERR;
    return flags;
}

}  // namespace

int fd_watch_add(FdEventCallback callback, FdInterestCallback interest, void* data, int fd, int read, int write,
                 int active) {
    if (!callback || fd < 0) return -1;
    return add_watch(callback, interest, data, fd, read, write, active);
}

int fd_watch_remove(int handle) {
    FdWatch* watch = find_handle(handle);
    if (!watch) return -1;
    drop_watch(watch);
    return 0;
}

int fd_watch_modify(int handle, int read, int write, int active) {
    FdWatch* watch = find_handle(handle);
    if (!watch) return -1;
    watch->read = read != 0;
    watch->write = write != 0;
    watch->active = active != 0;
    return 0;
}

bool fd_watch_any_active() {
    for (const FdWatch& watch : watches)
        if (watch.active) return true;
    return false;
}

int fd_event_add(FdEventCallback callback, void* data, int fd, int read, int write, int active) {
    add_watch(callback, nullptr, data, fd, read, write, active);
    return 0;
}

int fd_event_remove(int fd) {
    if (FdWatch* watch = find_watch(fd)) drop_watch(watch);
    return 0;
}

int fd_event_modify(int fd, int read, int write, int active) {
    if (FdWatch* watch = find_watch(fd)) {
        watch->read = read != 0;
        watch->write = write != 0;
        watch->active = active != 0;
    }
    return 0;
}

int fd_event_wait(const TimerDelay* delay) {
    std::vector<pollfd> requests;
    for (FdWatch& watch : watches) {
        watch.poll_index = -1;
        if (!watch.active) continue;
        bool read = watch.read;
        bool write = watch.write;
        if (watch.interest) {
            const int interest = watch.interest(watch.data);
            read = (interest & EVENT_READ) != 0;
            write = (interest & EVENT_WRITE) != 0;
        }
        // Errors and hang-ups are reported even with no interest; a watch that wants
        // nothing this round still leaves the descriptor checked for being closed.
        short wanted = 0;
        if (read) wanted |= POLLIN;
        if (write) wanted |= POLLOUT;
        watch.poll_index = static_cast<int>(requests.size());
        requests.push_back({watch.fd, wanted, 0});
    }

    // Rounded up: a wait cut to the millisecond below would wake before the timer is due, and
    // the main loop would then spin with zero timeouts until it is.
    const long timeout_ms = delay->tv_sec < 0 ? -1 : delay->tv_sec * 1000 + (delay->tv_nsec + 999999) / 1000000;
    // With nothing watched this is a plain sleep that a signal cuts short.
    const int ready = poll(requests.data(), requests.size(), timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms));
    if (ready <= 0) return 0;

    // A callback may add or remove watches: re-read the count and the entry at every step.
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const int index = watches[i].poll_index;
        if (index < 0 || static_cast<std::size_t>(index) >= requests.size()) continue;
        const short revents = requests[static_cast<std::size_t>(index)].revents;
        if (revents == 0) continue;
        watches[i].poll_index = -1;  // each request is answered once
        int flags = ready_flags(revents);
        if (revents & POLLNVAL) {
            // Closed under the watch: poll would return at once for it from now on.
            log_error("descriptor %d was closed while watched, its watch is switched off", watches[i].fd);
            watches[i].active = false;
            flags |= EVENT_ERR;
        }
        if (watches[i].callback) watches[i].callback(flags, watches[i].data);
    }
    return 0;
}

int event_loop_pass() {
    TimerDelay delay;
    // Without a timer an active watch still keeps the loop going, waiting for its descriptor
    // (timer_run_due is then not asked: it would report the missing timers at every pass).
    const bool watching = fd_watch_any_active();
    if (!watching || timer_any_active()) {
        if (timer_run_due(&delay) < 0) {
            if (!fd_watch_any_active()) return -1;
            delay = {-1, 0};
        }
    } else {
        delay = {-1, 0};
    }
    return fd_event_wait(&delay);
}

void fd_event_release() {
    watches.clear();
    watches.shrink_to_fit();
}

int named_event_register(const char* name, NamedEventCallback callback, void* data) {
    if (!name || !*name) return 1;
    if (!callback) return 2;
    NamedEvent* event = find_event(name);
    if (!event) event = &events.emplace_back(NamedEvent{name, {}});
    event->handlers.push_back({callback, data});
    return 0;
}

int named_event_unregister(const char* name, NamedEventCallback callback, void* data) {
    if (!name) return 1;
    NamedEvent* event = find_event(name);
    if (!event) return 1;
    auto& handlers = event->handlers;
    for (Handler& handler : handlers) {
        if (handler.callback != callback || handler.data != data) continue;
        handler = handlers.back();
        handlers.pop_back();
        if (handlers.empty()) {
            if (event != &events.back()) *event = std::move(events.back());
            events.pop_back();
        }
        return 0;
    }
    return 2;
}

int named_event_fire(const char* name) {
    if (!name || !find_event(name)) return 1;
    // A handler may fire events itself, even its own (a widget whose expression triggers
    // the event it listens to): bounded, or that recursion ends in a stack overflow.
    if (fire_nesting >= MAX_FIRE_NESTING) {
        log_error("event '%s' fired more than %d deep from its own handlers, not fired again", name, MAX_FIRE_NESTING);
        return -1;
    }
    ++fire_nesting;
    // A handler runs a widget update, which may subscribe or unsubscribe: look the event
    // up again before every call instead of holding a reference into the table. When a
    // handler removed itself, the last one moved into its place and runs next.
    std::size_t i = 0;
    for (;;) {
        NamedEvent* event = find_event(name);
        if (!event || i >= event->handlers.size()) break;
        const Handler handler = event->handlers[i];
        handler.callback(handler.data);
        event = find_event(name);
        if (event && i < event->handlers.size() && event->handlers[i].callback == handler.callback &&
            event->handlers[i].data == handler.data)
            ++i;
    }
    --fire_nesting;
    return 0;
}
