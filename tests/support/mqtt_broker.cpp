// A real MQTT broker for the tests and benchmarks, and a small client of the library.
#include "support/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace test {

namespace {

// Lets the kernel choose a port by binding to port 0 on loopback, then reads the choice back.
// Returns 0 when a step fails, which start() takes as "no port yet" on its next call.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Tells whether something listens on the loopback port by making a connection and dropping it at
// once. start() polls with it.
bool accepts_connections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A file that cannot be opened gives an empty string, so log() also works before the broker has
// written anything.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct LibraryUse {
    LibraryUse() { mosquitto_lib_init(); }
};
// The static object runs the library's initialisation on the first call only, even with several
// threads. Nothing undoes it, so clients can come and go in any order.
void library_once() { static LibraryUse use; }

}  // namespace

bool mqtt_broker_installed() { return access(MQTT_BROKER_PROGRAM, X_OK) == 0; }

MqttBroker::MqttBroker(const std::string& folder, const std::string& settings)
    : folder_(folder), settings_(settings) {}

MqttBroker::~MqttBroker() { stop(); }

bool MqttBroker::start() {
    if (pid_ > 0) return true;
    if (port_ == 0) port_ = free_port();
    const std::string config = folder_ + "/mosquitto.conf";
    {
        // The block closes the stream, and so writes the file out in full, before the fork: the
        // child's broker reads it straight away.
        std::ofstream out(config);
        out << "persistence false\n"
            << "log_dest stderr\n"
            << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
        // As root the broker would change to its own user, who cannot read the test's files.
        if (geteuid() == 0) out << "user root\n";
        out << "listener " << port_ << " 127.0.0.1\n" << settings_;
    }
    const std::string log_path = folder_ + "/mosquitto.log";
    const pid_t pid = fork();
    if (pid < 0) {
        failure_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Appending keeps the log of earlier runs, so after a stop and a new start log() returns
        // the text of both.
        const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execl(MQTT_BROKER_PROGRAM, MQTT_BROKER_PROGRAM, "-c", config.c_str(), static_cast<char*>(nullptr));
        // Reached only when the program could not be executed. _exit leaves out the exit handlers
        // and stdio buffers copied from the parent, which would otherwise run or be written twice.
        // The parent sees the child end and reports it.
        _exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before the port, so a broker that rejects its configuration fails at once
        // instead of after ten seconds. The child is reaped here; pid_ is reset because the system
        // may give the number to another process, which stop() must not signal.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "the broker ended at start:\n" + log();
            return false;
        }
        if (accepts_connections(port_)) return true;
        usleep(20000);
    }
    // The log is read before stop(), so the reason shows what the broker wrote up to the timeout
    // and not its shutdown.
    failure_ = "the broker did not listen within 10 s:\n" + log();
    stop();
    return false;
}

// Asks with SIGTERM and polls for up to 5 s (500 times 10 ms), then kills. Either way the child is
// reaped and pid_ is -1 afterwards, so a second call does nothing. port_ is kept for the next
// start().
void MqttBroker::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string MqttBroker::log() const { return read_text(folder_ + "/mosquitto.log"); }

// Runs the tool found through PATH with its output discarded. -c creates the file anew and -b
// takes the password from the arguments. A tool that is not installed ends the child with 127,
// which gives false.
bool mqtt_password_file(const std::string& path, const std::string& user, const std::string& password) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("mosquitto_passwd", "mosquitto_passwd", "-c", "-b", path.c_str(), user.c_str(), password.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- client

MqttTestClient::MqttTestClient(int port, const std::string& id) {
    library_once();
    // The object's address goes to the library and comes back as self in each callback, so the
    // object must stay where it is.
    mosq_ = mosquitto_new(id.c_str(), true, this);
    if (!mosq_) return;
    // The callbacks are set before the network thread starts, since it may call them as soon as
    // the connection is up.
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_publish_callback_set(mosq_, on_publish);
    mosquitto_message_callback_set(mosq_, on_message);
    mosquitto_subscribe_callback_set(mosq_, on_subscribe);
    mosquitto_disconnect_callback_set(mosq_, on_disconnect);
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return;
    if (mosquitto_connect_async(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
    std::unique_lock lock(mutex_);
    // connack_ is -1 until an answer comes: 0 means accepted, anything higher refused or closed.
    // After a timeout it is still -1, so connected_ stays false. connected_ is set only here; a
    // connection lost later does not clear it.
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return connack_ >= 0; });
    connected_ = connack_ == 0;
}

// The network thread is ended before the handle is destroyed and before the members go, so no
// callback can use the mutex or the lists afterwards.
MqttTestClient::~MqttTestClient() {
    if (!mosq_) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

void MqttTestClient::on_connect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttTestClient*>(self);
    std::lock_guard lock(client->mutex_);
    client->connack_ = rc;
    client->changed_.notify_all();
}

void MqttTestClient::on_disconnect(mosquitto*, void* self, int) {
    auto* client = static_cast<MqttTestClient*>(self);
    std::lock_guard lock(client->mutex_);
    // The broker's own codes fit in one byte, so 256 cannot be mistaken for one. It wakes the
    // constructor early; an answer already stored is kept.
    if (client->connack_ < 0) client->connack_ = 256;  // closed before any answer
    client->changed_.notify_all();
}

void MqttTestClient::on_publish(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MqttTestClient*>(self);
    std::lock_guard lock(client->mutex_);
    client->acknowledged_.push_back(mid);
    client->changed_.notify_all();
}

// Subscriptions and publications draw their mids from one counter in the library, so both can
// share the list of acknowledged ones.
void MqttTestClient::on_subscribe(mosquitto*, void* self, int mid, int, const int*) { on_publish(nullptr, self, mid); }

void MqttTestClient::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttTestClient*>(self);
    std::lock_guard lock(client->mutex_);
    // Topic and payload are copied because the library frees the message after the callback. The
    // payload is taken by its length, as it may contain zero bytes.
    client->received_.push_back({message->topic,
                                 std::string(static_cast<const char*>(message->payload),
                                             static_cast<std::size_t>(message->payloadlen)),
                                 message->retain});
    client->changed_.notify_all();
}

bool MqttTestClient::publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!connected_) return false;
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(mutex_);
    // The acknowledgement may arrive before this thread takes the lock. Its mid is then already in
    // the list, and the condition is tested before the first wait, so it is not missed.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
    });
}

// True means only that the library took the message. The check of connected_ comes first and keeps
// a null handle from being used.
bool MqttTestClient::publish_fast(const std::string& topic, const std::string& payload) {
    return connected_ && mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                           payload.data(), 0, false) == MOSQ_ERR_SUCCESS;
}

// Waits for the broker's answer, so that a message published after this returns true is not sent
// ahead of the subscription.
bool MqttTestClient::subscribe(const std::string& filter) {
    if (!connected_) return false;
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, filter.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
    });
}

bool MqttTestClient::wait_for(const std::string& topic, const std::string& payload, int timeout_s) {
    std::unique_lock lock(mutex_);
    // Messages are never removed from received_, so one message satisfies every later wait for the
    // same text. To tell repeats apart, count them in received().
    return changed_.wait_for(lock, std::chrono::seconds(timeout_s), [&] {
        return std::any_of(received_.begin(), received_.end(),
                           [&](const MqttReceived& r) { return r.topic == topic && r.payload == payload; });
    });
}

// Returns a copy made under the lock, because the network thread may add to the list at any
// moment.
std::vector<MqttReceived> MqttTestClient::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace test
