// The mqtt plugin's store: JSON paths, matching of wildcard filters, the cut of long payloads,
// the bound on subscriptions and what a wildcard keeps.
#include "plugins/mqtt_store.h"

#include <gtest/gtest.h>

#include <string>

#include "sched/log_capture.h"

namespace {

// Drives the store by hand: subscribe() sets up filters, deliver() passes in a topic, a payload
// with its length and a time, and the tests then read the subscription entries or ask json() for a
// path. The path lookup is first checked alone, through mqtt_json_field() on a parsed document.
// Tests that check messages create their LogCapture before the store acts and call text() after
// the last step, because text() ends the capture.
TEST(MqttJsonField, PathsGiveNumbersTextsAndTruthValues) {
    // The keys "a.b" and "" do exist here, so the NONE rows for those two paths show that no path
    // reaches them, not that they are absent.
    const auto document = nlohmann::json::parse(
        R"({"sensors":{"cpu":[{"temp":41.5},{"temp":-3}]},"name":"nas","on":true,"off":false,"none":null,
            "rows":[[1,2],[3,4]],"a.b":7,"":5})");
    struct Case {
        const char* path;
        MqttField::Kind kind;
        double number;
        const char* text;
    };
    // Truth values arrive as NUMBER 1 or 0, while null, objects and malformed paths give NONE. The
    // index 99999999999999999999 is larger than 64 bits can hold; it must give NONE rather than
    // wrap round to an existing row.
    const Case cases[] = {
        {"sensors.cpu[0].temp", MqttField::NUMBER, 41.5, ""},
        {"sensors.cpu[1].temp", MqttField::NUMBER, -3, ""},
        {"name", MqttField::TEXT, 0, "nas"},
        {"on", MqttField::NUMBER, 1, ""},
        {"off", MqttField::NUMBER, 0, ""},
        {"rows[1][0]", MqttField::NUMBER, 3, ""},
        // Missing, out of range, no plain value, or a malformed path: nothing.
        {"sensors.cpu[2].temp", MqttField::NONE, 0, ""},
        {"sensors.gpu", MqttField::NONE, 0, ""},
        {"sensors", MqttField::NONE, 0, ""},
        {"none", MqttField::NONE, 0, ""},
        {"name.first", MqttField::NONE, 0, ""},
        {"name[0]", MqttField::NONE, 0, ""},
        {"sensors.cpu[]", MqttField::NONE, 0, ""},
        {"sensors.cpu[x]", MqttField::NONE, 0, ""},
        {"sensors.cpu[0", MqttField::NONE, 0, ""},
        {"sensors..cpu", MqttField::NONE, 0, ""},
        {"sensors.", MqttField::NONE, 0, ""},
        {"rows[99999999999999999999]", MqttField::NONE, 0, ""},
        {"a.b", MqttField::NONE, 0, ""},  // a dot always separates
        {"", MqttField::NONE, 0, ""},     // the document itself is an object
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const MqttField field = mqtt_json_field(document, c.path);
        EXPECT_EQ(field.kind, c.kind);
        // Number and text are compared only for their own kind, so the 0 and "" in the other rows
        // are fillers.
        if (c.kind == MqttField::NUMBER) {
            EXPECT_DOUBLE_EQ(field.number, c.number);
        }
        if (c.kind == MqttField::TEXT) {
            EXPECT_EQ(field.text, c.text);
        }
    }
    // A payload that is a plain value is its own field.
    EXPECT_DOUBLE_EQ(mqtt_json_field(nlohmann::json::parse("21.5"), "").number, 21.5);
    EXPECT_EQ(mqtt_json_field(nlohmann::json::parse("[\"x\"]"), "[0]").text, "x");
}

TEST(MqttStore, WildcardsTakeTheNewestMessageOfAnyMatchingTopic) {
    MqttStore store;
    bool created = false;
    store.subscribe("home/+/temp", &created);
    EXPECT_TRUE(created);
    store.subscribe("home/#", &created);
    store.subscribe("home/kitchen/temp", &created);
    // Repeats the first filter: the call reports created as false and the count stays at three.
    store.subscribe("home/+/temp", &created);
    EXPECT_FALSE(created);
    ASSERT_EQ(store.subscriptions().size(), 3u);

    // The kitchen message matches all three filters, the hall message only the two wildcards, and
    // the garden message none. So both wildcards end with "18" while the exact topic keeps "20"
    // and its time 1.0.
    store.deliver("home/kitchen/temp", "20", 2, 1.0);
    store.deliver("home/hall/temp", "18", 2, 2.0);
    store.deliver("garden/temp", "9", 1, 3.0);
    const auto& subs = store.subscriptions();
    EXPECT_EQ(subs[0].payload, "18");
    EXPECT_EQ(subs[0].when, 2.0);
    EXPECT_EQ(subs[1].payload, "18");
    EXPECT_EQ(subs[2].payload, "20");
    EXPECT_EQ(subs[2].when, 1.0);

    // Ten thousand topics through one wildcard: it keeps one value, the newest.
    for (int i = 0; i < 10000; ++i) {
        const std::string topic = "home/room" + std::to_string(i) + "/temp";
        const std::string payload = std::to_string(i);
        store.deliver(topic.c_str(), payload.data(), payload.size(), 10.0 + i);
    }
    EXPECT_EQ(store.subscriptions().size(), 3u);
    EXPECT_EQ(store.subscriptions()[0].payload, "9999");
    // The last payload has four bytes; a small capacity shows that the storage did not grow with
    // the number of messages.
    EXPECT_LE(store.subscriptions()[0].payload.capacity(), 64u);
}

TEST(MqttStore, LongPayloadsAreCutAndReportedOncePerSubscription) {
    test::LogCapture log;
    MqttStore store;
    bool created = false;
    store.subscribe("big", &created);
    const std::string payload(MQTT_MAX_PAYLOAD + 100, 'x');
    store.deliver("big", payload.data(), payload.size(), 1.0);
    store.deliver("big", payload.data(), payload.size(), 2.0);
    store.deliver("big", payload.data(), MQTT_MAX_PAYLOAD, 3.0);  // just fits
    EXPECT_EQ(store.subscriptions()[0].payload.size(), MQTT_MAX_PAYLOAD);
    const std::string text = log.text();
    // The sizes are written out: 65536 + 100 = 65636. A change of MQTT_MAX_PAYLOAD needs a change
    // here too.
    const std::string message = "[MQTT] message on 'big' is 65636 bytes long, cut to 65536";
    EXPECT_NE(text.find(message), std::string::npos) << text;
    // The first and the last match being the same place means the message appears exactly once,
    // although two deliveries were too long.
    EXPECT_EQ(text.find(message), text.rfind(message)) << text;
}

TEST(MqttStore, SubscriptionsAreBoundedAndInvalidFiltersMarked) {
    test::LogCapture log;
    MqttStore store;
    bool created = false;
    for (std::size_t i = 0; i < MQTT_MAX_SUBSCRIPTIONS; ++i)
        ASSERT_NE(store.subscribe("t/" + std::to_string(i), &created), nullptr);
    // The store is full with t/0 to t/1023, so a new topic gets a null pointer, which callers must
    // expect.
    EXPECT_EQ(store.subscribe("t/over", &created), nullptr);
    EXPECT_EQ(store.subscribe("t/over2", &created), nullptr);
    EXPECT_NE(store.subscribe("t/5", &created), nullptr);  // the known ones stay
    store.clear();
    // After clear() there is room again. An invalid filter still gets an entry, marked by valid,
    // instead of the null that a full store gives.
    MqttSubscription* bad = store.subscribe("a/#/b", &created);
    ASSERT_NE(bad, nullptr);
    EXPECT_FALSE(bad->valid);
    // This topic would match if '#' stood for one level in the middle; MQTT allows it only as the
    // last level, so nothing may be received.
    store.deliver("a/x/b", "1", 1, 1.0);
    EXPECT_FALSE(store.subscriptions()[0].received);
    const std::string text = log.text();
    EXPECT_NE(text.find("more than 1024 topics asked for: 't/over'"), std::string::npos) << text;
    // Only the first refusal is reported. The closing quote in the search above keeps 't/over'
    // apart from t/over2.
    EXPECT_EQ(text.find("t/over2"), std::string::npos) << text;
    EXPECT_NE(text.find("'a/#/b' is no valid topic"), std::string::npos) << text;
}

TEST(MqttStore, JsonIsParsedOncePerMessageAndProblemsReportedWhileTheyLast) {
    test::LogCapture log;
    MqttStore store;
    bool created = false;
    store.subscribe("s", &created);
    // subscriptions() gives read-only access, but json() needs an entry it can change. The pointer
    // serves the whole test, as nothing is subscribed or cleared after this.
    MqttSubscription* s = &const_cast<MqttSubscription&>(store.subscriptions()[0]);
    EXPECT_EQ(store.json(*s, "t").kind, MqttField::NONE);  // nothing yet: no message
    store.deliver("s", "{\"t\":", 5, 1.0);
    // Asking three times about one broken message must add only one report.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store.json(*s, "t").kind, MqttField::NONE);
    store.deliver("s", "{\"t\":1}", 7, 2.0);
    EXPECT_EQ(store.json(*s, "t").number, 1.0);
    EXPECT_TRUE(s->parsed);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store.json(*s, "h").kind, MqttField::NONE);
    store.deliver("s", "{\"h\":2}", 7, 3.0);
    EXPECT_EQ(store.json(*s, "h").number, 2.0);  // found again: reported anew when it goes
    store.deliver("s", "{}", 2, 4.0);
    EXPECT_EQ(store.json(*s, "h").kind, MqttField::NONE);
    store.deliver("s", "nope", 4, 5.0);
    EXPECT_EQ(store.json(*s, "h").kind, MqttField::NONE);
    const std::string text = log.text();
    // Counts how often a text occurs in the captured output, moving on one character after each
    // match.
    auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    // Broken messages came at 1.0 and 5.0, with good ones between, hence two reports. 'h' was
    // missing at 2.0 and, after being found at 3.0, again at 4.0. 't' is never reported missing:
    // before the first message there is nothing to report, and at 1.0 the parse failure is
    // reported instead.
    EXPECT_EQ(count("the message on 's' is not JSON"), 2u) << text;
    EXPECT_EQ(count("no value at 'h' in the message on 's'"), 2u) << text;
    EXPECT_EQ(count("no value at 't'"), 0u) << text;
}

}  // namespace
