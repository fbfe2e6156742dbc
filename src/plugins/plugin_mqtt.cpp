// Plugin 'mqtt': values from an MQTT broker. The connection runs from the main loop (its
// socket a descriptor watch, the library's housekeeping a timer); the functions answer from
// what has been received and never wait for the broker.
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "expr/cfg_lookup.h"
#include "expr/value.h"
#include "plugins/mqtt_store.h"
#include "plugins/plugins.h"
#include "sched/event.h"
#include "sched/timer.h"

namespace {

constexpr const char* SECTION = "Plugin:MQTT";
// The library's keep-alive work is due once per KeepAlive; a quarter of it is early enough
// for its pings. It is done by the functions, which run in the display's own wake-ups, and by
// a timer only when they are not called: a little after they would have done it.
constexpr int HOUSEKEEPING_FALLBACK_EXTRA_MS = 1000;
// While a connection waits for its answer the check runs every second.
constexpr int CONNECTING_CHECK_MS = 1000;
constexpr int MAX_RETRY_S = 60;
// Packets taken per readiness: a burst is read in one go, the rest at the next wait.
constexpr int PACKETS_PER_CALL = 64;
constexpr std::size_t MAX_BAD_PUBLISH_TOPICS = 32;

struct Settings {
    std::string host = "localhost";
    int port = 1883;
    std::string username;
    std::string password;
    std::string client_id;
    int keepalive = 60;
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    int qos = 0;
};

enum class Link { CONNECTING, UP, WAITING };

// The library wrapped at the edge: its global set-up and one client session, owned.
struct LibraryUse {
    LibraryUse() { mosquitto_lib_init(); }
    ~LibraryUse() { mosquitto_lib_cleanup(); }
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;
};
struct SessionFree {
    void operator()(mosquitto* session) const { mosquitto_destroy(session); }
};

struct Client {
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Settings settings;
    LibraryUse library;  // before the session: set up first, cleaned up last
    std::unique_ptr<mosquitto, SessionFree> session;
    Link link = Link::CONNECTING;
    int watch = 0;  // handle of the socket's watch, 0 none
    int watched_fd = -1;
    int retry_s = 1;  // wait before the next attempt after a failure
    bool outage_reported = false;
    double connect_started = 0.0;
    double next_housekeeping = 0.0;  // when the functions do the keep-alive work next
    std::string connack_reason;  // why the broker refused, for the failure that follows
    std::string library_error;   // the library's last error message (a TLS failure's detail)
    MqttStore store;
    std::vector<std::string> bad_publish_topics;
};

// Made by the first mqtt:: call: nothing is contacted unless a configuration uses the plugin.
std::unique_ptr<Client> client;
bool start_failed = false;

double monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string text_setting(const char* key, const char* fallback) {
    return cfg_lookup(SECTION, key, fallback).value_or(fallback);
}

Settings read_settings() {
    Settings s;
    s.host = text_setting("Host", "localhost");
    if (s.host.empty()) s.host = "localhost";
    s.username = text_setting("Username", "");
    s.password = text_setting("Password", "");
    s.ca_file = text_setting("CAFile", "");
    s.cert_file = text_setting("CertFile", "");
    s.key_file = text_setting("KeyFile", "");
    const int default_port = s.ca_file.empty() ? 1883 : 8883;
    cfg_lookup_number(SECTION, "Port", default_port, 1, 65535, &s.port);
    // The library refuses keep-alive intervals below 5 s.
    cfg_lookup_number(SECTION, "KeepAlive", 60, 5, 65535, &s.keepalive);
    cfg_lookup_number(SECTION, "QoS", 0, 0, 1, &s.qos);
    s.client_id = text_setting("ClientId", "");
    if (s.client_id.empty()) {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        s.client_id = "tablotron-" + std::string(host) + "-" + std::to_string(static_cast<long>(getpid()));
    }
    return s;
}

// ---- connection

void on_ready(int ready, void* data);
void plan_housekeeping();
void retry(void* data);
void connect_now();

int interest(void*) {
    if (!client || !client->session.get()) return 0;
    return EVENT_READ | (mosquitto_want_write(client->session.get()) ? EVENT_WRITE : 0);
}

// Follows the library's socket: it closes and opens a new one on every connection.
void sync_watch() {
    const int fd = client->link == Link::WAITING ? -1 : mosquitto_socket(client->session.get());
    if (fd == client->watched_fd) return;
    if (client->watch > 0) fd_watch_remove(client->watch);
    client->watch = fd >= 0 ? fd_watch_add(on_ready, interest, nullptr, fd, 1, 0, 1) : 0;
    if (client->watch < 0) client->watch = 0;
    client->watched_fd = client->watch > 0 ? fd : -1;
}

// The library's texts end in a full stop; the message goes on after the reason.
std::string without_stop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string reason_of(int rc, int saved_errno) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(saved_errno);
    if (rc == MOSQ_ERR_CONN_REFUSED && !client->connack_reason.empty()) return client->connack_reason;
    if (rc == MOSQ_ERR_TLS && !client->library_error.empty()) return client->library_error;
    if (rc == MOSQ_ERR_KEEPALIVE)
        return "no answer to a ping within " + std::to_string(client->settings.keepalive) + " s";
    return without_stop(mosquitto_strerror(rc));
}

// Lost, refused or never answered: one message per outage, then retries from 1 s up to 60 s.
void fail(const std::string& reason) {
    if (client->link == Link::WAITING) return;
    client->link = Link::WAITING;
    sync_watch();
    const Settings& s = client->settings;
    if (!client->outage_reported)
        log_error("[MQTT] connection to %s:%d lost: %s, trying again in %d s", s.host.c_str(), s.port, reason.c_str(),
                  client->retry_s);
    else
        log_debug("[MQTT] connection to %s:%d failed again: %s, trying again in %d s", s.host.c_str(), s.port,
                  reason.c_str(), client->retry_s);
    client->outage_reported = true;
    timer_schedule(retry, nullptr, client->retry_s * 1000, 1);
    client->retry_s = std::min(client->retry_s * 2, MAX_RETRY_S);
}

void subscribe_on_broker(const MqttSubscription& subscription) {
    if (!subscription.valid) return;
    const int rc = mosquitto_subscribe(client->session.get(), nullptr, subscription.pattern.c_str(), client->settings.qos);
    if (rc != MOSQ_ERR_SUCCESS)
        log_error("[MQTT] subscribing to '%s' failed: %s", subscription.pattern.c_str(), mosquitto_strerror(rc));
}

void on_connect(mosquitto*, void*, int rc) {
    if (!client) return;
    if (rc != 0) {
        // The library ends the connection after this; the reason goes with that failure.
        client->connack_reason = without_stop(mosquitto_connack_string(rc));
        return;
    }
    client->link = Link::UP;
    client->retry_s = 1;
    client->connack_reason.clear();
    const Settings& s = client->settings;
    if (client->outage_reported)
        log_error("[MQTT] connection to %s:%d is back", s.host.c_str(), s.port);
    else
        log_info("[MQTT] connected to %s:%d", s.host.c_str(), s.port);
    client->outage_reported = false;
    plan_housekeeping();
    // A clean session: the broker has forgotten every subscription.
    for (const MqttSubscription& subscription : client->store.subscriptions()) subscribe_on_broker(subscription);
}

void on_disconnect(mosquitto*, void*, int rc) {
    if (!client || client->link == Link::WAITING) return;
    fail(client->connack_reason.empty() ? reason_of(rc == 0 ? MOSQ_ERR_CONN_LOST : rc, errno) : client->connack_reason);
}

void on_message(mosquitto*, void*, const mosquitto_message* message) {
    if (!client || !message) return;
    client->store.deliver(message->topic, message->payload, static_cast<std::size_t>(std::max(message->payloadlen, 0)),
                          monotonic_now());
}

void on_log(mosquitto*, void*, int level, const char* text) {
    if (!client || !text) return;
    if (level == MOSQ_LOG_ERR) {
        // "OpenSSL Error[0]: error:...:certificate verify failed": the part after the codes.
        const char* reason = std::strrchr(text, ':');
        client->library_error = reason && reason[1] ? reason + 1 : text;
    }
    log_debug("[MQTT] library: %s", text);
}

void on_ready(int ready, void*) {
    if (!client || client->link == Link::WAITING) return;
    int rc = MOSQ_ERR_SUCCESS;
    bool read = (ready & (EVENT_READ | EVENT_HUP | EVENT_ERR)) != 0;
    // The library goes on with a TLS handshake only in its read call, whichever way the
    // socket became ready.
    if (!client->settings.ca_file.empty() && (ready & EVENT_WRITE)) read = true;
    if (read) rc = mosquitto_loop_read(client->session.get(), PACKETS_PER_CALL);
    if (rc == MOSQ_ERR_SUCCESS && (ready & EVENT_WRITE) && client->link != Link::WAITING)
        rc = mosquitto_loop_write(client->session.get(), PACKETS_PER_CALL);
    const int saved_errno = errno;
    if (rc != MOSQ_ERR_SUCCESS && client->link != Link::WAITING) fail(reason_of(rc, saved_errno));
    if (client->link != Link::WAITING) sync_watch();
}

int housekeeping_ms(const Settings& s) { return std::max(CONNECTING_CHECK_MS, s.keepalive * 1000 / 4); }

void housekeeping_timer(void*);

// The next keep-alive work: by the functions from its time on, by the timer a little later.
void plan_housekeeping() {
    const int interval_ms = housekeeping_ms(client->settings);
    client->next_housekeeping = monotonic_now() + interval_ms / 1000.0;
    timer_cancel(housekeeping_timer, nullptr);
    timer_schedule(housekeeping_timer, nullptr, interval_ms + HOUSEKEEPING_FALLBACK_EXTRA_MS, 1);
}

// Keep-alive pings and their answers' deadline.
void housekeeping() {
    // Before the broker's answer there is nothing to keep alive: connect_check watches that.
    if (!client || client->link != Link::UP) return;
    plan_housekeeping();
    const int rc = mosquitto_loop_misc(client->session.get());
    const int saved_errno = errno;
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN && client->link != Link::WAITING) {
        fail(reason_of(rc, saved_errno));
        return;
    }
    if (client->link != Link::WAITING) sync_watch();
}

void housekeeping_timer(void*) { housekeeping(); }

// From the functions: the keep-alive work when it is due.
void housekeeping_if_due() {
    if (client->link == Link::UP && monotonic_now() >= client->next_housekeeping) housekeeping();
}

void connect_check(void*) {
    if (!client || client->link != Link::CONNECTING) return;
    const Settings& s = client->settings;
    if (monotonic_now() - client->connect_started >= s.keepalive)
        fail("no answer to CONNECT within " + std::to_string(s.keepalive) + " s");
    else
        timer_schedule(connect_check, nullptr, CONNECTING_CHECK_MS, 1);
}

void connect_now() {
    const Settings& s = client->settings;
    client->link = Link::CONNECTING;
    client->connect_started = monotonic_now();
    client->connack_reason.clear();
    client->library_error.clear();
    // The name lookup may block, as for the other network plugins; the rest does not.
    const int rc = mosquitto_connect_async(client->session.get(), s.host.c_str(), s.port, s.keepalive);
    const int saved_errno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(reason_of(rc, saved_errno));
        return;
    }
    sync_watch();
    timer_cancel(connect_check, nullptr);
    timer_schedule(connect_check, nullptr, CONNECTING_CHECK_MS, 1);
}

void retry(void*) {
    if (client && client->link == Link::WAITING) connect_now();
}

Client::~Client() {
    timer_cancel(housekeeping_timer, nullptr);
    timer_cancel(retry, nullptr);
    timer_cancel(connect_check, nullptr);
    if (watch > 0) fd_watch_remove(watch);
    if (session && link == Link::UP) {
        link = Link::WAITING;  // the goodbye is no lost connection
        // Sent at once if the socket takes it; nothing is waited for.
        mosquitto_disconnect(session.get());
        mosquitto_loop_write(session.get(), 1);
    }
}

bool start() {
    if (client) return true;
    if (start_failed) return false;
    auto made = std::make_unique<Client>();
    made->settings = read_settings();
    const Settings& s = made->settings;
    made->session.reset(mosquitto_new(s.client_id.c_str(), true, nullptr));
    if (!made->session) {
        log_error("[MQTT] cannot set up a client: %s", std::strerror(errno));
        start_failed = true;
        return false;
    }
    mosquitto_connect_callback_set(made->session.get(), on_connect);
    mosquitto_disconnect_callback_set(made->session.get(), on_disconnect);
    mosquitto_message_callback_set(made->session.get(), on_message);
    mosquitto_log_callback_set(made->session.get(), on_log);
    bool ok = true;
    if (!s.username.empty() &&
        mosquitto_username_pw_set(made->session.get(), s.username.c_str(), s.password.empty() ? nullptr : s.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        log_error("[MQTT] the user name is refused by the library");
        ok = false;
    }
    if (!s.ca_file.empty()) {
        const char* cert = s.cert_file.empty() ? nullptr : s.cert_file.c_str();
        const char* key = s.key_file.empty() ? nullptr : s.key_file.c_str();
        if ((cert == nullptr) != (key == nullptr)) {
            log_error("[MQTT] '%s.CertFile' and '%s.KeyFile' go together; no client certificate used", SECTION,
                      SECTION);
            cert = key = nullptr;
        }
        int rc = mosquitto_tls_set(made->session.get(), s.ca_file.c_str(), nullptr, cert, key, nullptr);
        // The server's certificate is checked, its host name included.
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(made->session.get(), 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(made->session.get(), false);
        if (rc != MOSQ_ERR_SUCCESS) {
            log_error("[MQTT] TLS set-up with '%s' failed: %s", s.ca_file.c_str(), mosquitto_strerror(rc));
            ok = false;
        }
    } else if (!s.cert_file.empty() || !s.key_file.empty()) {
        log_error("[MQTT] a client certificate needs '%s.CAFile'; none used", SECTION);
    }
    if (!ok) {
        start_failed = true;
        return false;
    }
    client = std::move(made);
    connect_now();
    return client != nullptr;
}

// The subscription of a topic, subscribed on the broker when new; nullptr when none can be.
MqttSubscription* subscription_of(ExprValue* topic_arg) {
    if (!start()) return nullptr;
    housekeeping_if_due();
    if (!client) return nullptr;
    const char* topic = expr_to_string(topic_arg);
    bool created = false;
    MqttSubscription* subscription = client->store.subscribe(topic ? topic : "", &created);
    if (subscription && created && client->link == Link::UP) subscribe_on_broker(*subscription);
    return subscription;
}

// ---- functions

// mqtt::get(topic): the newest payload as text, "" before the first.
void my_get(ExprValue* result, ExprValue* topic) {
    const MqttSubscription* subscription = subscription_of(topic);
    expr_set_string(result, subscription ? subscription->payload.c_str() : "");
}

// mqtt::json(topic, path): a field of the newest payload parsed as JSON.
void my_json(ExprValue* result, ExprValue* topic, ExprValue* path_arg) {
    MqttSubscription* subscription = subscription_of(topic);
    if (!subscription) {
        expr_set_string(result, "");
        return;
    }
    const char* path = expr_to_string(path_arg);
    const MqttField field = client->store.json(*subscription, path ? path : "");
    if (field.kind == MqttField::NUMBER)
        expr_set_number(result, field.number);
    else
        expr_set_string(result, field.kind == MqttField::TEXT ? field.text.c_str() : "");
}

// mqtt::age(topic): whole seconds since the newest message, -1 before the first.
void my_age(ExprValue* result, ExprValue* topic) {
    const MqttSubscription* subscription = subscription_of(topic);
    if (!subscription || !subscription->received) {
        expr_set_number(result, -1);
        return;
    }
    expr_set_number(result, std::floor(std::max(0.0, monotonic_now() - subscription->when)));
}

// mqtt::publish(topic, payload [, retain]): 1 handed to the library, 0 not (nothing is
// queued while the connection is down).
void my_publish(ExprValue* result, int argc, ExprValue** argv) {
    if (argc < 2 || argc > 3) {
        log_error("mqtt::publish(): wrong number of parameters");
        expr_set_number(result, 0);
        return;
    }
    if (!start()) {
        expr_set_number(result, 0);
        return;
    }
    housekeeping_if_due();
    if (client->link != Link::UP) {
        expr_set_number(result, 0);
        return;
    }
    const char* topic = expr_to_string(argv[0]);
    const char* payload = expr_to_string(argv[1]);
    if (!topic) topic = "";
    if (!payload) payload = "";
    const bool retain = argc == 3 && expr_to_number(argv[2]) != 0;
    if (mosquitto_pub_topic_check(topic) != MOSQ_ERR_SUCCESS) {
        auto& bad = client->bad_publish_topics;
        if (std::find(bad.begin(), bad.end(), topic) == bad.end() && bad.size() < MAX_BAD_PUBLISH_TOPICS) {
            log_error("[MQTT] '%s' is no valid topic to publish on", topic);
            bad.emplace_back(topic);
        }
        expr_set_number(result, 0);
        return;
    }
    const int rc = mosquitto_publish(client->session.get(), nullptr, topic, static_cast<int>(std::strlen(payload)), payload,
                                     client->settings.qos, retain);
    expr_set_number(result, rc == MOSQ_ERR_SUCCESS ? 1 : 0);
}

}  // namespace

int plugin_init_mqtt() {
    expr_register_function("mqtt::get", 1, my_get);
    expr_register_function("mqtt::json", 2, my_json);
    expr_register_function("mqtt::age", 1, my_age);
    expr_register_function("mqtt::publish", -1, my_publish);
    return 0;
}

void plugin_exit_mqtt() {
    client.reset();
    start_failed = false;
}
