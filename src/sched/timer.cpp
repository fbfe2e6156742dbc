// Wall-clock timers and per-interval timer groups.
//
// Timers keep their own grid: a late pass drops the missed intervals instead of running
// them twice, and a clock that went backwards shifts every timer by the skew.
#include "sched/timer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/log.h"

namespace {

struct Timer {
    TimerCallback callback = nullptr;
    void* data = nullptr;
    timeval due{};
    int interval = 0;
    bool one_shot = false;
    bool active = false;
    bool idle = false;  // on its grid, but not run and not waited for
    // Bumped on every registration into this entry, so a pass can tell whether a callback
    // cancelled the timer and a new one took its place.
    unsigned serial = 0;
};

struct TimerGroup {
    // Separately allocated: its address is the data of the group's timer and must not
    // move when the group table grows.
    std::unique_ptr<int> interval;
    bool active = false;
};

struct WidgetSlot {
    TimerCallback callback = nullptr;
    void* data = nullptr;
    int interval = 0;
    bool one_shot = false;
    bool active = false;
    // Registration number; a dispatch runs only slots registered before it began. 64 bits:
    // one-shot widgets register again at every run, and a wrapped counter would keep them
    // out of every later dispatch.
    std::uint64_t serial = 0;
};

std::vector<Timer> timers;
unsigned timer_serial = 0;
std::vector<TimerGroup> groups;
std::vector<WidgetSlot> slots;
std::uint64_t slot_serial = 0;

bool never_idle = false;
// The pass that runs: its clock and the position it has reached (SIZE_MAX between passes).
timeval pass_now{};
std::size_t pass_position = SIZE_MAX;

void system_clock(timeval* now) { gettimeofday(now, nullptr); }
TimerClock read_clock = system_clock;

timeval clock_now() {
    timeval now{};
    read_clock(&now);
    return now;
}

bool not_before(const timeval& a, const timeval& b) {
    if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec;
    return a.tv_usec >= b.tv_usec;
}

// a - b with the microseconds borrowing from the seconds.
timeval difference(const timeval& a, const timeval& b) {
    timeval d{a.tv_sec - b.tv_sec, a.tv_usec - b.tv_usec};
    if (d.tv_usec < 0) {
        d.tv_sec -= 1;
        d.tv_usec += 1000000;
    }
    return d;
}

void add_ms(timeval* t, long long ms) {
    t->tv_sec += static_cast<time_t>(ms / 1000);
    t->tv_usec += static_cast<suseconds_t>((ms % 1000) * 1000);
    if (t->tv_usec >= 1000000) {
        t->tv_sec += 1;
        t->tv_usec -= 1000000;
    }
}

void subtract_ms(timeval* t, long long ms) {
    t->tv_sec -= static_cast<time_t>(ms / 1000);
    t->tv_usec -= static_cast<suseconds_t>((ms % 1000) * 1000);
    if (t->tv_usec < 0) {
        t->tv_sec -= 1;
        t->tv_usec += 1000000;
    }
}

// Moves the due time to the first boundary of the timer's grid after now.
void timer_advance(std::size_t position, const timeval& now) {
    Timer& timer = timers[position];
    timeval elapsed = difference(now, timer.due);
    double elapsed_ms = static_cast<double>(elapsed.tv_sec) * 1000.0 + static_cast<double>(elapsed.tv_usec) / 1000.0;
    long long skipped = 0;
    if (timer.interval > 0) skipped = std::max(0LL, static_cast<long long>(elapsed_ms / timer.interval));
    if (skipped > 0)
        log_info("Timer #%d skipped %d interval(s) or %d ms.", static_cast<int>(position), static_cast<int>(skipped),
                 static_cast<int>(skipped * timer.interval));
    add_ms(&timer.due, (skipped + 1) * timer.interval);
}

template <typename Entry>
Entry* take_entry(std::vector<Entry>& table) {
    for (Entry& entry : table)
        if (!entry.active) return &entry;
    try {
        table.emplace_back();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &table.back();
}

void group_timer_dispatch(void* data);

bool slot_uses(int interval) {
    return std::any_of(slots.begin(), slots.end(), [&](const WidgetSlot& s) { return s.active && s.interval == interval; });
}

int group_remove(int interval) {
    log_info("Removing timer group (%d ms)", interval);
    for (WidgetSlot& slot : slots)
        if (slot.active && slot.interval == interval) slot.active = false;
    for (TimerGroup& group : groups) {
        if (!group.active || *group.interval != interval) continue;
        group.active = false;
        return timer_cancel(group_timer_dispatch, group.interval.get());
    }
    return -1;
}

void group_timer_dispatch(void* data) {
    if (groups.empty()) {
        log_error("Huh? Not even a single timer group to process? Dazed and confused...");
        return;
    }
    if (slots.empty()) {
        log_error("Huh? Not even a single widget slot to process? Dazed and confused...");
        return;
    }
    const int interval = *static_cast<const int*>(data);
    // Slots registered while this dispatch runs wait for the next one: a one-shot widget
    // that registers itself again from its update expects to run one interval later, not
    // at once because its new slot happened to lie behind the running one.
    const std::uint64_t registered_before = slot_serial;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].active || slots[i].interval != interval || slots[i].serial >= registered_before) continue;
        const std::uint64_t serial = slots[i].serial;
        if (slots[i].callback) slots[i].callback(slots[i].data);
        // The callback may have grown the table or removed this slot (and its entry may
        // even hold a newer registration now): look again before touching it.
        if (i >= slots.size() || slots[i].serial != serial || !slots[i].active) continue;
        if (slots[i].one_shot) {
            slots[i].active = false;
            if (!slot_uses(interval)) group_remove(interval);
        }
    }
}

}  // namespace

void timer_now(struct timeval* now) { *now = clock_now(); }

int timer_schedule(TimerCallback callback, void* data, int interval_ms, int one_shot) {
    Timer* timer = take_entry(timers);
    if (!timer) return -1;
    timer->callback = callback;
    timer->data = data;
    timer->interval = interval_ms;
    timer->one_shot = one_shot != 0;
    timer->due = clock_now();
    timer->active = true;
    timer->idle = false;
    timer->serial = ++timer_serial;
    // A periodic timer runs in the next pass; a one-shot one an interval from now.
    if (timer->one_shot) timer_advance(static_cast<std::size_t>(timer - timers.data()), timer->due);
    return 0;
}

int timer_cancel(TimerCallback callback, void* data) {
    for (Timer& timer : timers) {
        if (timer.active && timer.callback == callback && timer.data == data) {
            timer.active = false;
            return 0;
        }
    }
    return -1;
}

bool timer_any_active() {
    for (const Timer& timer : timers)
        if (timer.active) return true;
    return false;
}

int timer_idle(TimerCallback callback, void* data) {
    for (Timer& timer : timers) {
        if (!timer.active || timer.callback != callback || timer.data != data) continue;
        if (!never_idle && !timer.one_shot && timer.interval > 0) timer.idle = true;
        return 0;
    }
    return -1;
}

int timer_wake(TimerCallback callback, void* data) {
    for (std::size_t i = 0; i < timers.size(); ++i) {
        Timer& timer = timers[i];
        if (!timer.active || timer.callback != callback || timer.data != data) continue;
        if (!timer.idle) return 0;
        timer.idle = false;
        // Run all along, it would have run at every boundary of its grid before now: the
        // next one not before now is due.
        const timeval now = pass_position != SIZE_MAX ? pass_now : clock_now();
        if (!not_before(timer.due, now)) {
            const timeval late = difference(now, timer.due);
            const long long late_us = static_cast<long long>(late.tv_sec) * 1000000 + late.tv_usec;
            const long long step_us = static_cast<long long>(timer.interval) * 1000;
            add_ms(&timer.due, (late_us + step_us - 1) / step_us * timer.interval);
        }
        // Due right now in a pass that has already gone past it: it ran there, before the
        // change that woke it.
        if (pass_position != SIZE_MAX && i <= pass_position && timer.due.tv_sec == now.tv_sec &&
            timer.due.tv_usec == now.tv_usec)
            add_ms(&timer.due, timer.interval);
        return 0;
    }
    return -1;
}

void timer_set_never_idle(bool never) {
    never_idle = never;
    if (never)
        for (Timer& timer : timers) timer.idle = false;
}

int timer_run_due(TimerDelay* delay) {
    const timeval now = clock_now();
    if (timers.empty()) {
        log_error("Huh? Not even a single timer to process? Dazed and confused...");
        return -1;
    }

    // The count is read at every step: callbacks may add timers, and those are visited too.
    pass_now = now;
    for (std::size_t i = 0; i < timers.size(); ++i) {
        if (!timers[i].active || timers[i].idle || !not_before(now, timers[i].due)) continue;
        pass_position = i;
        const unsigned serial = timers[i].serial;
        if (timers[i].callback) timers[i].callback(timers[i].data);
        // Re-fetch: the table may have moved, and the callback may have cancelled this
        // timer or replaced it with a new registration that must keep its own due time.
        // One that went idle in its callback stays on its grid all the same.
        if (timers[i].serial != serial || !timers[i].active) continue;
        if (timers[i].one_shot)
            timers[i].active = false;
        else
            timer_advance(i, now);
    }
    pass_position = SIZE_MAX;

    const Timer* next = nullptr;
    const Timer* idle = nullptr;
    for (const Timer& timer : timers) {
        if (!timer.active) continue;
        if (timer.idle) {
            if (!idle || timer.interval < idle->interval) idle = &timer;
            continue;
        }
        // Strictly earlier only: among equal due times the lowest position wins.
        if (!next || !not_before(timer.due, next->due)) next = &timer;
    }
    if (!next && idle) {
        // Only idle timers are left: nothing is due, but the loop must not end either.
        delay->tv_sec = idle->interval / 1000;
        delay->tv_nsec = static_cast<long>(idle->interval % 1000) * 1000000L;
        return 0;
    }
    if (!next) {
        log_error("Huh? Not even a single timer left? Dazed and confused...");
        return -1;
    }

    timeval wait = difference(next->due, clock_now());
    if (wait.tv_sec < 0) {
        wait = {0, 0};
    } else {
        const long long wait_ms = static_cast<long long>(wait.tv_sec) * 1000 + wait.tv_usec / 1000;
        if (wait_ms > static_cast<long long>(next->interval) + 1000) {
            // Nothing waits longer than its interval unless the clock went backwards.
            const long long skew = wait_ms - next->interval;
            log_info("Oops, clock skewed by %d ms, updating timestamps...", static_cast<int>(skew));
            for (Timer& timer : timers)
                if (timer.active) subtract_ms(&timer.due, skew);
            wait = {0, 0};
        }
    }
    delay->tv_sec = static_cast<long>(wait.tv_sec);
    delay->tv_nsec = static_cast<long>(wait.tv_usec) * 1000;
    return 0;
}

void timer_release() {
    timers.clear();
    timers.shrink_to_fit();
}

int group_timer_add(TimerCallback callback, void* data, int interval_ms, int one_shot) {
    const bool have_group = std::any_of(groups.begin(), groups.end(),
                                        [&](const TimerGroup& g) { return g.active && *g.interval == interval_ms; });
    if (!have_group) {
        log_info("Creating new timer group (%d ms)", interval_ms);
        TimerGroup* group = take_entry(groups);
        if (!group) return -1;
        if (!group->interval) {
            group->interval.reset(new (std::nothrow) int(0));
            if (!group->interval) return -1;
        }
        *group->interval = interval_ms;
        group->active = true;
        if (timer_schedule(group_timer_dispatch, group->interval.get(), interval_ms, 0) != 0) {
            group->active = false;
            return -1;
        }
    }
    WidgetSlot* slot = take_entry(slots);
    if (!slot) {
        // Keep the invariant: no group without a slot.
        if (!have_group) group_remove(interval_ms);
        return -1;
    }
    slot->callback = callback;
    slot->data = data;
    slot->interval = interval_ms;
    slot->one_shot = one_shot != 0;
    slot->active = true;
    slot->serial = slot_serial++;
    return 0;
}

int group_timer_remove(TimerCallback callback, void* data) {
    for (WidgetSlot& slot : slots) {
        if (!slot.active || slot.callback != callback || slot.data != data) continue;
        slot.active = false;
        if (!slot_uses(slot.interval)) group_remove(slot.interval);
        return 0;
    }
    return -1;
}

void group_timer_release() {
    for (TimerGroup& group : groups)
        if (group.interval) timer_cancel(group_timer_dispatch, group.interval.get());
    groups.clear();
    groups.shrink_to_fit();
    slots.clear();
    slots.shrink_to_fit();
}

void timer_set_clock(TimerClock clock) { read_clock = clock ? clock : system_clock; }
