// What the mqtt plugin answers from: the newest message of every subscription, its parsed
// JSON, its age, and the bounds on all of it.
#include "plugins/mqtt_store.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstring>

#include "core/log.h"

namespace {

// Remembered missing paths per subscription; past that a missing path is not reported.
constexpr std::size_t MAX_MISSING_REPORTED = 32;

// In a valid subscription pattern + and # occur only as wildcards, so finding either character is
// enough; subscribe() asks only after the pattern has passed the topic check.
bool has_wildcard(const std::string& pattern) { return pattern.find_first_of("+#") != std::string::npos; }

}  // namespace

// Walks one step per round, with at on the value reached and i on the rest of the path. For
// "a[2].b" it enters member a, then element 2, then member b. An empty path yields the document
// itself. A step that does not fit the value ends the walk with a default field.
MqttField mqtt_json_field(const nlohmann::json& document, std::string_view path) {
    const nlohmann::json* at = &document;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '[') {
            const std::size_t close = path.find(']', i);
            if (close == std::string_view::npos || close == i + 1 || !at->is_array()) return {};
            std::size_t index = 0;
            for (std::size_t k = i + 1; k < close; ++k) {
                const char c = path[k];
                // The bound is tested before the multiplication, so index cannot exceed 100000000
                // * 10 + 9, which fits even a 32-bit size_t.
                if (c < '0' || c > '9' || index > 100000000) return {};
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            // The const operator[] does not check the range itself.
            if (index >= at->size()) return {};
            at = &(*at)[index];
            i = close + 1;
            // After an index: another index, or a dot and a name.
            if (i < path.size() && path[i] == '.') {
                ++i;
                if (i >= path.size() || path[i] == '.' || path[i] == '[') return {};
            }
            continue;
        }
        // A name ends at the next dot or bracket, so a key that contains one of these cannot be
        // reached.
        std::size_t end = path.find_first_of(".[", i);
        if (end == std::string_view::npos) end = path.size();
        if (end == i || !at->is_object()) return {};
        const auto found = at->find(std::string(path.substr(i, end - i)));
        if (found == at->end()) return {};
        at = &*found;
        i = end;
        // A bracket is left in place for the next round; a dot is consumed and must have a name
        // behind it, so "a." and "a..b" give nothing.
        if (i < path.size() && path[i] == '.') {
            ++i;
            if (i >= path.size() || path[i] == '.' || path[i] == '[') return {};
        }
    }
    // An object, an array or null at the end of the path sets nothing, and json() then counts the
    // path as missing.
    MqttField field;
    if (at->is_number()) {
        field.kind = MqttField::NUMBER;
        field.number = at->get<double>();
    } else if (at->is_boolean()) {
        field.kind = MqttField::NUMBER;
        field.number = at->get<bool>() ? 1.0 : 0.0;
    } else if (at->is_string()) {
        field.kind = MqttField::TEXT;
        field.text = at->get_ref<const std::string&>();
    }
    return field;
}

MqttSubscription* MqttStore::subscribe(const std::string& pattern, bool* created) {
    *created = false;
    // The lookup comes before the limit, so known patterns are still answered when the store is
    // full.
    if (const auto found = by_pattern_.find(pattern); found != by_pattern_.end()) return &subscriptions_[found->second];
    if (subscriptions_.size() >= MQTT_MAX_SUBSCRIPTIONS) {
        if (!limit_reported_)
            log_error("[MQTT] more than %zu topics asked for: '%s' and any further ones are not subscribed",
                      MQTT_MAX_SUBSCRIPTIONS, pattern.c_str());
        limit_reported_ = true;
        return nullptr;
    }
    // An invalid pattern gets an entry too. Asking again then finds it without a second message,
    // but it also counts towards the limit.
    MqttSubscription subscription;
    subscription.pattern = pattern;
    subscription.valid = !pattern.empty() && mosquitto_sub_topic_check(pattern.c_str()) == MOSQ_ERR_SUCCESS;
    if (!subscription.valid) log_error("[MQTT] '%s' is no valid topic, not subscribed", pattern.c_str());
    // The maps hold positions, not pointers, so they stay right if the container moves its
    // elements as it grows.
    const std::size_t index = subscriptions_.size();
    subscriptions_.push_back(std::move(subscription));
    by_pattern_.emplace(pattern, index);
    if (subscriptions_[index].valid) {
        if (has_wildcard(pattern))
            wildcards_.push_back(index);
        else
            exact_.emplace(pattern, index);
    }
    *created = true;
    return &subscriptions_[index];
}

// One message may reach several subscriptions: "a/b" is stored for "a/b", "a/+" and "#" alike.
// Exact patterns take one lookup, while each wildcard has to be tested.
void MqttStore::deliver(const char* topic, const void* payload, std::size_t length, double now) {
    if (!topic) return;
    if (const auto found = exact_.find(topic); found != exact_.end())
        store(subscriptions_[found->second], topic, payload, length, now);
    for (const std::size_t index : wildcards_) {
        bool matches = false;
        if (mosquitto_topic_matches_sub(subscriptions_[index].pattern.c_str(), topic, &matches) == MOSQ_ERR_SUCCESS &&
            matches)
            store(subscriptions_[index], topic, payload, length, now);
    }
}

void MqttStore::store(MqttSubscription& subscription, const char* topic, const void* payload, std::size_t length,
                      double now) {
    if (length > MQTT_MAX_PAYLOAD) {
        if (!subscription.cut_reported)
            log_error("[MQTT] message on '%s' is %zu bytes long, cut to %zu", topic, length, MQTT_MAX_PAYLOAD);
        subscription.cut_reported = true;
        length = MQTT_MAX_PAYLOAD;
    }
    // The payload has a length and no terminator, and may hold zero bytes. An empty message still
    // counts as received and replaces the previous text.
    if (length > 0 && payload)
        subscription.payload.assign(static_cast<const char*>(payload), length);
    else
        subscription.payload.clear();
    subscription.received = true;
    subscription.when = now;
    // Parsing waits until json() asks, so messages whose fields nobody reads cost no parse.
    subscription.parsed = false;
    // The old document goes at once: a wildcard's memory stays that of its newest message.
    subscription.document = nullptr;
}

MqttField MqttStore::json(MqttSubscription& subscription, std::string_view path) {
    if (!subscription.received) return {};
    if (!subscription.parsed) {
        // Set before the result is known, so that text which is not JSON is tried once per message
        // and not at every question.
        subscription.parsed = true;
        // The false turns exceptions off; a syntax error then gives a discarded value.
        subscription.document = nlohmann::json::parse(subscription.payload, nullptr, false);
        subscription.is_json = !subscription.document.is_discarded();
        if (!subscription.is_json) subscription.document = nullptr;
    }
    if (!subscription.is_json) {
        if (!subscription.not_json_reported)
            log_error("[MQTT] the message on '%s' is not JSON", subscription.pattern.c_str());
        subscription.not_json_reported = true;
        return {};
    }
    // Re-arms the message, so a topic that turns from JSON to something else is reported again.
    subscription.not_json_reported = false;
    MqttField field = mqtt_json_field(subscription.document, path);
    auto& missing = subscription.missing_reported;
    const auto reported = std::find(missing.begin(), missing.end(), path);
    if (field.kind == MqttField::NONE) {
        if (reported == missing.end() && missing.size() < MAX_MISSING_REPORTED) {
            log_error("[MQTT] no value at '%.*s' in the message on '%s'", static_cast<int>(path.size()), path.data(),
                      subscription.pattern.c_str());
            missing.emplace_back(path);
        }
    } else if (reported != missing.end()) {
        // Forgetting a path that has a value again lets its next absence be reported and frees a
        // place in the bounded list.
        missing.erase(reported);
    }
    return field;
}

// The containers are emptied together because the indexes refer to positions in subscriptions_.
// Pointers returned by subscribe() are invalid afterwards.
void MqttStore::clear() {
    subscriptions_.clear();
    by_pattern_.clear();
    exact_.clear();
    wildcards_.clear();
    limit_reported_ = false;
}
