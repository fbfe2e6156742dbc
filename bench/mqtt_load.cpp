// Load for the mqtt benchmark (bench/mqtt.sh): publishes RATE messages a second over TOPICS
// topics (bench/t0 ...) for SECONDS seconds, and watches the ticks the daemon's display
// publishes at every refresh (bench/tick, once a second) to tell whether its refreshes kept
// their time. Prints what it sent and the gaps between ticks.
//   mqtt_load PORT RATE TOPICS SECONDS
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex mutex;
std::vector<Clock::time_point> ticks;

void on_message(mosquitto*, void*, const mosquitto_message*) {
    std::lock_guard lock(mutex);
    ticks.push_back(Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: mqtt_load PORT RATE TOPICS SECONDS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int rate = std::atoi(argv[2]);
    const int topics = std::max(1, std::atoi(argv[3]));
    const int seconds = std::atoi(argv[4]);
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new("bench-load", true, nullptr);
    mosquitto_message_callback_set(mosq, on_message);
    if (!mosq || mosquitto_connect(mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "mqtt_load: cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }
    mosquitto_subscribe(mosq, nullptr, "bench/tick", 0);

    // Bursts every 10 ms, paced against the clock so that the rate holds on average.
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    long long sent = 0, refused = 0;
    char payload[32];
    for (auto next = start; next < end; next += std::chrono::milliseconds(10)) {
        const double elapsed = std::chrono::duration<double>(next - start).count();
        const long long due = static_cast<long long>(elapsed * rate);
        while (sent + refused < due) {
            const int n = static_cast<int>((sent + refused) % topics);
            const std::string topic = "bench/t" + std::to_string(n);
            const int length = std::snprintf(payload, sizeof payload, "%lld", sent);
            if (mosquitto_publish(mosq, nullptr, topic.c_str(), length, payload, 0, false) == MOSQ_ERR_SUCCESS)
                ++sent;
            else
                ++refused;
        }
        std::this_thread::sleep_until(next + std::chrono::milliseconds(10));
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();

    std::lock_guard lock(mutex);
    double longest = 0;
    int late = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double gap = std::chrono::duration<double>(ticks[i] - ticks[i - 1]).count();
        longest = std::max(longest, gap);
        late += gap > 1.25;
    }
    std::printf("mqtt_load: sent %lld messages in %.1f s (%.0f a second, %lld refused by the library)\n", sent, took,
                sent / took, refused);
    std::printf("mqtt_load: %zu refreshes seen, %d of them more than 1.25 s after the one before, longest gap %.3f s\n",
                ticks.size(), late, longest);
    return 0;
}
