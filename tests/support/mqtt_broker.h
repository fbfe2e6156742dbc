// A real MQTT broker for the tests and benchmarks: Debian's mosquitto, started on a free
// loopback port with a configuration file of its own and stopped with the object; and a
// small client of the library (its own thread) to publish and to watch what is published.
// No GoogleTest code: the benchmarks use it too.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace test {

constexpr const char* MQTT_BROKER_PROGRAM = "/usr/sbin/mosquitto";

// True when the broker program is installed (else the tests that need it are skipped).
bool mqtt_broker_installed();

class MqttBroker {
public:
    // folder: where its configuration and log go (the tests' temporary folder). settings: the
    // lines of the listener (allow_anonymous, password_file, cafile, ...).
    MqttBroker(const std::string& folder, const std::string& settings);
    ~MqttBroker();
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    // Starts it (on the port it had before, after a stop) and waits until it listens; false
    // with the reason in failure() when it did not within ten seconds.
    bool start();
    void stop();
    int port() const { return port_; }
    const std::string& failure() const { return failure_; }
    std::string log() const;

private:
    std::string folder_;
    std::string settings_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string failure_;
};

// Makes a password file for the broker with mosquitto_passwd; false when that failed.
bool mqtt_password_file(const std::string& path, const std::string& user, const std::string& password);

struct MqttReceived {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttTestClient {
public:
    // Connects to 127.0.0.1:port (ten seconds at most); connected() tells.
    explicit MqttTestClient(int port, const std::string& id = "test-client");
    ~MqttTestClient();
    MqttTestClient(const MqttTestClient&) = delete;
    MqttTestClient& operator=(const MqttTestClient&) = delete;

    bool connected() const { return connected_; }
    // Publishes with QoS 1 and waits until the broker has it (ten seconds at most).
    bool publish(const std::string& topic, const std::string& payload, bool retain = false);
    // Sends without waiting (QoS 0), for load.
    bool publish_fast(const std::string& topic, const std::string& payload);
    bool subscribe(const std::string& filter);
    // Waits up to timeout_s for a message on topic with that payload (one already received counts).
    bool wait_for(const std::string& topic, const std::string& payload, int timeout_s = 10);
    std::vector<MqttReceived> received();

private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);

    mosquitto* mosq_ = nullptr;
    bool connected_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int connack_ = -1;
    std::vector<int> acknowledged_;  // mids of publications and subscriptions done
    std::vector<MqttReceived> received_;
};

}  // namespace test
