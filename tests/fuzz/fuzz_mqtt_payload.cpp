// The mqtt plugin's payload handling: a path line, then a payload, delivered to an exact and a
// wildcard subscription and looked up as JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "plugins/mqtt_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string path = line_end == std::string::npos ? input : input.substr(0, line_end);
    const std::string payload = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);

    MqttStore store;
    bool created = false;
    store.subscribe("sensor/room", &created);
    store.subscribe("sensor/#", &created);
    // The path doubles as a topic filter of its own, checked like one from a configuration.
    store.subscribe(path, &created);
    store.deliver("sensor/room", payload.data(), payload.size(), 1.0);
    if (!path.empty() && path.find_first_of("+#") == std::string::npos)
        store.deliver(path.c_str(), payload.data(), payload.size(), 2.0);
    for (const MqttSubscription& subscription : store.subscriptions()) {
        FUZZ_CHECK(subscription.payload.size() <= MQTT_MAX_PAYLOAD);
        auto& writable = const_cast<MqttSubscription&>(subscription);
        for (int round = 0; round < 2; ++round) {
            const MqttField field = store.json(writable, path);
            FUZZ_CHECK(field.kind != MqttField::NONE || field.text.empty());
            if (field.kind == MqttField::TEXT) FUZZ_CHECK(writable.is_json);
        }
    }
    return 0;
}
