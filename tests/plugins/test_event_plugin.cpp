/*
 * Checks that event::trigger runs its subscribers before it returns: two callbacks registered
 * under one event name append to a shared vector, so their order can be read right after the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/command_plugin_call.h"
#include "plugins/plugins.h"
#include "sched/event.h"

namespace {

struct Subscriber {
    std::vector<std::string>* updates;
    const char* name;
};
void update(void* data) {
    auto* s = static_cast<Subscriber*>(data);
    s->updates->push_back(s->name);
}

TEST(EventPlugin, TriggerUpdatesEverySubscriberBeforeItReturns) {
    if (!expr_find_function("event::trigger")) {
        ASSERT_EQ(plugin_init_event(), 0);
    }
    std::vector<std::string> updates;
    Subscriber first{&updates, "first"}, second{&updates, "second"};
    ASSERT_EQ(named_event_register("door", update, &first), 0);
    ASSERT_EQ(named_event_register("door", update, &second), 0);

    const test::CallResult fired = test::call_function("event::trigger", {std::string("door")});
    EXPECT_EQ(updates, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(fired.kind & EXPR_NUMBER, EXPR_NUMBER);
    EXPECT_EQ(fired.number, 0);

    // Nobody subscribed: still 0, nothing called.
    const test::CallResult unheard = test::call_function("event::trigger", {std::string("Door")});
    // "Door" differs from the registered name in the case of one letter, so this also shows that
    // event names are case-sensitive.
    EXPECT_EQ(unheard.number, 0);
    EXPECT_EQ(updates.size(), 2u);
    // The event keeps pointers to locals of this test, so both must be unregistered before they go
    // out of scope.
    named_event_unregister("door", update, &first);
    named_event_unregister("door", update, &second);
}

}  // namespace
