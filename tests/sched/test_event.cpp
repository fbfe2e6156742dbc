#include "sched/event.h"

#include "sched/log_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        close_write();
        if (fd[0] >= 0) close(fd[0]);
    }
    void close_write() {
        if (fd[1] >= 0) close(fd[1]);
        // Marks the end as closed, so the destructor does not close it a second time, when the
        // number may already belong to another file.
        fd[1] = -1;
    }
};

struct Seen {
    int calls = 0;
    int flags = 0;
};
void note(int ready, void* data) {
    auto* s = static_cast<Seen*>(data);
    ++s->calls;
    s->flags = ready;
}

class FdEventTest : public testing::Test {
protected:
    void TearDown() override { fd_event_release(); }
};

TEST_F(FdEventTest, PipeStatesGiveTheirReadyFlags) {
    struct Case {
        const char* name;
        bool data;
        bool writer_closed;
        int flags;
    };
    const Case cases[] = {
        {"data, writer open", true, false, EVENT_READ},
        {"data, writer closed", true, true, EVENT_READ | EVENT_HUP},
        {"empty, writer closed", false, true, EVENT_HUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        if (c.data) {
            ASSERT_EQ(write(p.fd[1], "x", 1), 1);
        }
        // Comes after the write, which needs this end open; the byte stays readable once it is
        // closed.
        if (c.writer_closed) p.close_write();
        Seen seen;
        // The last three arguments are read, write and active.
        fd_event_add(note, &seen, p.fd[0], 1, 0, 1);
        const TimerDelay delay{1, 0};
        EXPECT_EQ(fd_event_wait(&delay), 0);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.flags, c.flags);
        // The watch goes before Pipe closes the descriptor and seen goes out of scope at the end
        // of this pass.
        fd_event_remove(p.fd[0]);
    }
}

TEST_F(FdEventTest, InactiveWatchIsNotPolledAndModifyWakesIt) {
    Pipe p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    Seen seen, writable;
    // Inactive, although a byte is waiting; the writable end is what ends this wait.
    fd_event_add(note, &seen, p.fd[0], 1, 0, 0);
    fd_event_add(note, &writable, p.fd[1], 0, 1, 1);
    const TimerDelay none{0, 999999};  // rounded up to 1 ms; ready descriptors end it at once
    fd_event_wait(&none);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(writable.calls, 1);
    EXPECT_EQ(writable.flags, EVENT_WRITE);

    fd_event_modify(p.fd[0], 1, 0, 1);
    fd_event_remove(p.fd[1]);
    fd_event_wait(&none);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.flags, EVENT_READ);
    EXPECT_EQ(writable.calls, 1);
}

TEST_F(FdEventTest, HandlesTellWatchesOfOneDescriptorApart) {
    Pipe p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    Seen old_owner, new_owner;
    const int first = fd_watch_add(note, nullptr, &old_owner, p.fd[0], 1, 0, 1);
    const int second = fd_watch_add(note, nullptr, &new_owner, p.fd[0], 1, 0, 1);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    const TimerDelay none{0, 999999};
    fd_event_wait(&none);
    EXPECT_EQ(old_owner.calls, 1);
    EXPECT_EQ(new_owner.calls, 1);

    // The first owner lets go of its watch; the other one on the same number stays.
    EXPECT_EQ(fd_watch_remove(first), 0);
    EXPECT_EQ(fd_watch_remove(first), -1);
    EXPECT_EQ(fd_watch_modify(first, 1, 0, 1), -1);
    fd_event_wait(&none);
    EXPECT_EQ(old_owner.calls, 1);
    EXPECT_EQ(new_owner.calls, 2);

    EXPECT_EQ(fd_watch_modify(second, 1, 0, 0), 0);
    EXPECT_FALSE(fd_watch_any_active());
    fd_event_wait(&none);
    EXPECT_EQ(new_owner.calls, 2);
    // A handle is never given out again.
    const int third = fd_watch_add(note, nullptr, &old_owner, p.fd[0], 1, 0, 1);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(fd_watch_add(nullptr, nullptr, nullptr, p.fd[0], 1, 0, 1), -1);
    EXPECT_EQ(fd_watch_add(note, nullptr, &old_owner, -1, 1, 0, 1), -1);
}

struct Interest {
    int wanted = 0;
    int asked = 0;
};
int ask_interest(void* data) {
    auto* interest = static_cast<Interest*>(data);
    ++interest->asked;
    return interest->wanted;
}
struct InterestSeen {
    Interest interest;
    Seen seen;
};
int ask_combined(void* data) { return ask_interest(&static_cast<InterestSeen*>(data)->interest); }
void note_combined(int ready, void* data) { note(ready, &static_cast<InterestSeen*>(data)->seen); }

TEST_F(FdEventTest, InterestIsAskedWhenThePollListIsBuilt) {
    Pipe p;  // the write end is always writable, the read end has nothing
    InterestSeen both;
    const int handle = fd_watch_add(note_combined, ask_combined, &both, p.fd[1], 1, 0, 1);
    ASSERT_GT(handle, 0);
    const TimerDelay none{0, 999999};
    fd_event_wait(&none);  // read only: nothing comes
    EXPECT_EQ(both.interest.asked, 1);
    EXPECT_EQ(both.seen.calls, 0);

    both.interest.wanted = EVENT_WRITE;  // output queued
    fd_event_wait(&none);
    EXPECT_EQ(both.interest.asked, 2);
    EXPECT_EQ(both.seen.calls, 1);
    EXPECT_EQ(both.seen.flags, EVENT_WRITE);

    both.interest.wanted = 0;  // written out
    fd_event_wait(&none);
    EXPECT_EQ(both.interest.asked, 3);
    EXPECT_EQ(both.seen.calls, 1);

    // Not asked while the watch is off.
    fd_watch_modify(handle, 0, 0, 0);
    fd_event_wait(&none);
    EXPECT_EQ(both.interest.asked, 3);
}

struct Ticks {
    int fired = 0;
};
void tick(void* data) { ++static_cast<Ticks*>(data)->fired; }

TEST_F(FdEventTest, DescriptorClosedUnderItsWatchIsReportedOnceAndDoesNotSpin) {
    test::LogCapture log;  // first: its capture files must not take the closed number
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    Seen seen;
    const int handle = fd_watch_add(note, nullptr, &seen, fds[0], 1, 0, 1);
    close(fds[0]);  // the owner closed it and forgot the watch
    Ticks ticks;
    ASSERT_EQ(timer_schedule(tick, &ticks, 10, 0), 0);

    // Without the switch-off every pass would return at once: hundreds of passes per tick.
    int passes = 0;
    while (ticks.fired < 5 && passes < 1000) {
        ASSERT_EQ(event_loop_pass(), 0);
        ++passes;
    }
    const std::string text = log.text();
    timer_release();
    EXPECT_EQ(ticks.fired, 5);
    // A pass runs the due timers and waits for the next one: about one pass per tick.
    EXPECT_LE(passes, 8) << text;
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.flags & EVENT_ERR, EVENT_ERR);
    const std::string message = "descriptor " + std::to_string(fds[0]) + " was closed while watched";
    EXPECT_NE(text.find(message), std::string::npos) << text;
    EXPECT_EQ(text.find(message), text.rfind(message)) << text;
    EXPECT_FALSE(fd_watch_any_active());
    EXPECT_EQ(fd_watch_remove(handle), 0);
}

TEST_F(FdEventTest, LoopPassGoesOnForAWatchWithoutTimers) {
    test::LogCapture log;
    EXPECT_EQ(event_loop_pass(), -1);  // nothing at all: the loop ends
    Pipe p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    Seen seen;
    const int handle = fd_watch_add(note, nullptr, &seen, p.fd[0], 1, 0, 1);
    EXPECT_EQ(event_loop_pass(), 0);  // no timer: waits for the descriptor alone
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.flags, EVENT_READ);
    fd_watch_modify(handle, 1, 0, 0);
    EXPECT_EQ(event_loop_pass(), -1);
    // The missing timers are reported only when the loop ends for them: twice here, not at
    // the pass that waited for the watch.
    const std::string text = log.text();
    const std::string message = "Not even a single timer to process";
    const std::size_t first = text.find(message);
    ASSERT_NE(first, std::string::npos) << text;
    const std::size_t second = text.find(message, first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_EQ(text.find(message, second + 1), std::string::npos) << text;
}

// An empty handler is enough: SIGALRM would otherwise terminate the process, while a handled
// signal interrupts the sleep.
void on_alarm(int) {}

TEST_F(FdEventTest, SignalCutsThePlainSleepShort) {
    struct sigaction action {};
    action.sa_handler = on_alarm;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    itimerval alarm_at{};
    alarm_at.it_value.tv_usec = 50000;
    // Repeated: a first alarm that comes before the wait begins (a busy machine) is followed
    // by another one during it.
    alarm_at.it_interval.tv_usec = 50000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &alarm_at, nullptr), 0);

    const auto start = std::chrono::steady_clock::now();
    const TimerDelay long_sleep{60, 0};
    EXPECT_EQ(fd_event_wait(&long_sleep), 0);
    // Far below the minute asked for; only shows the sleep was interrupted.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The timer stops before the old handler is put back, or a further alarm could meet the
    // default action and end the process.
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
}

// --- named events ---

struct Subscriber {
    std::vector<std::string>* log;
    std::string name;
};
void log_update(void* data) {
    auto* s = static_cast<Subscriber*>(data);
    s->log->push_back(s->name);
}

TEST(NamedEventTest, FireCallsSubscribersInOrderByExactName) {
    std::vector<std::string> log;
    Subscriber a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
    ASSERT_EQ(named_event_register("tick", log_update, &a), 0);
    ASSERT_EQ(named_event_register("tick", log_update, &b), 0);
    ASSERT_EQ(named_event_register("Tick", log_update, &c), 0);

    EXPECT_EQ(named_event_fire("tick"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    log.clear();
    EXPECT_EQ(named_event_fire("Tick"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"c"}));
    log.clear();
    EXPECT_EQ(named_event_fire("nobody"), 1);
    EXPECT_TRUE(log.empty());

    // Removing a handler moves the last one into its place; the last handler takes the event.
    EXPECT_EQ(named_event_unregister("tick", log_update, &c), 2);
    // Callback and data must both match: &c under "tick" gave 2, for an event without that
    // handler, and an unknown event gives 1.
    EXPECT_EQ(named_event_unregister("tock", log_update, &a), 1);
    EXPECT_EQ(named_event_unregister("tick", log_update, &a), 0);
    EXPECT_EQ(named_event_fire("tick"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
    EXPECT_EQ(named_event_unregister("tick", log_update, &b), 0);
    EXPECT_EQ(named_event_fire("tick"), 1);
    EXPECT_EQ(named_event_unregister("Tick", log_update, &c), 0);
    EXPECT_EQ(named_event_fire("Tick"), 1);
}

TEST(NamedEventTest, RegistrationRefusesMissingNameOrCallback) {
    int data = 0;
    EXPECT_EQ(named_event_register(nullptr, log_update, &data), 1);
    EXPECT_EQ(named_event_register("", log_update, &data), 1);
    EXPECT_EQ(named_event_register("x", nullptr, &data), 2);
    // The refused registration left no event behind.
    EXPECT_EQ(named_event_fire("x"), 1);
}

// A handler that unsubscribes itself while the event fires does not derail the others.
struct SelfRemoving {
    std::vector<std::string>* log;
};
void remove_self(void* data) {
    auto* s = static_cast<SelfRemoving*>(data);
    s->log->push_back("self");
    named_event_unregister("e", remove_self, data);
}

// Removing self moves other into the place just handled, where a loop that simply stepped on would
// miss it. The log shows other called in both firings and self in the first alone.
TEST(NamedEventTest, HandlerMayUnsubscribeWhileFiring) {
    std::vector<std::string> log;
    SelfRemoving self{&log};
    Subscriber other{&log, "other"};
    ASSERT_EQ(named_event_register("e", remove_self, &self), 0);
    ASSERT_EQ(named_event_register("e", log_update, &other), 0);
    EXPECT_EQ(named_event_fire("e"), 0);
    EXPECT_EQ(named_event_fire("e"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"self", "other", "other"}));
    // other and log are locals, and the table would keep a pointer to other after the test.
    named_event_unregister("e", log_update, &other);
}

}  // namespace
