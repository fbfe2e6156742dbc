// What the mqtt plugin answers from: the newest message of every subscription, its parsed
// JSON, its age, and the bounds on all of it. No connection here: messages are handed in.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

constexpr std::size_t MQTT_MAX_SUBSCRIPTIONS = 1024;
constexpr std::size_t MQTT_MAX_PAYLOAD = 64 * 1024;

// A field found in a JSON document: a number, a text, or nothing (missing, or no plain value).
struct MqttField {
    enum Kind { NONE, NUMBER, TEXT } kind = NONE;
    double number = 0.0;
    std::string text;
};

// Looks up a path of names with dots and [index] ("sensors.cpu[0].temp", "[2].name", "" the
// document itself). Numbers give numbers, strings their text, true/false 1/0; objects,
// arrays, null and anything missing or malformed in the path give NONE.
MqttField mqtt_json_field(const nlohmann::json& document, std::string_view path);

struct MqttSubscription {
    std::string pattern;
    bool valid = true;      // a topic filter the broker accepts
    bool received = false;  // some message came
    std::string payload;    // the newest one, cut to MQTT_MAX_PAYLOAD
    double when = 0.0;      // its arrival, seconds of the monotonic clock
    bool cut_reported = false;
    // Parsed at the first lookup after a message, kept until the next one.
    bool parsed = false;
    bool is_json = false;
    nlohmann::json document;
    bool not_json_reported = false;
    std::vector<std::string> missing_reported;  // paths reported missing, until found again
};

class MqttStore {
public:
    // The subscription of a topic filter, made when new (*created then true); nullptr past
    // MQTT_MAX_SUBSCRIPTIONS (reported once). An invalid filter is kept (so it is reported once)
    // and marked.
    MqttSubscription* subscribe(const std::string& pattern, bool* created);
    // Hands a message to every subscription whose filter matches its topic.
    void deliver(const char* topic, const void* payload, std::size_t length, double now);
    // The field at path of the subscription's newest message; messages for a payload that is
    // no JSON and for a missing path, once while they stay so.
    MqttField json(MqttSubscription& subscription, std::string_view path);

    const std::vector<MqttSubscription>& subscriptions() const { return subscriptions_; }
    void clear();

private:
    void store(MqttSubscription& subscription, const char* topic, const void* payload, std::size_t length,
               double now);

    std::vector<MqttSubscription> subscriptions_;
    std::unordered_map<std::string, std::size_t> by_pattern_;
    std::unordered_map<std::string, std::size_t> exact_;  // filters without wildcards
    std::vector<std::size_t> wildcards_;
    bool limit_reported_ = false;
};
