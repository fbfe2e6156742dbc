// Reading the departure board's pages, and the test seam of the kvv plugin. The readers are
// plain functions of the received text: no state, no messages, any bytes of any length.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

constexpr int KVV_MAX_DEPARTURES = 4;
constexpr std::size_t KVV_LINE_LENGTH = 8;
constexpr std::size_t KVV_STATION_LENGTH = 40;

struct KvvDeparture {
    char line[KVV_LINE_LENGTH + 1];
    char station[KVV_STATION_LENGTH + 1];
    int time;  // minutes until departure; 0 immediately ("sofort"), -1 no time found
};

// The block the worker shares with the main process, as it lies in the segment.
struct KvvDepartures {
    int count;  // 0 to KVV_MAX_DEPARTURES
    int server_error;
    KvvDeparture departure[KVV_MAX_DEPARTURES];
};
static_assert(sizeof(KvvDepartures) == 232, "the shared departure block is 232 bytes");

// What the first page hands to the second request.
struct KvvForm {
    std::string cookie;
    std::string name;   // of the page's first input tag
    std::string value;  // as the page has it, not yet encoded
};

// Cookie and first input tag of the first reply; false when the page has no input tag.
bool kvv_parse_form(std::string_view reply, KvvForm* out);
// ASCII letters and digits as they are, every other byte as %XX (upper-case hex).
std::string kvv_url_encode(std::string_view text);
// The departures of the second reply (at most four).
KvvDepartures kvv_parse_departures(std::string_view reply, bool abbreviate);
// A destination cell's text as the display shows it.
std::string kvv_clean_station(std::string_view text, bool abbreviate);

struct KvvResources {
    pid_t pid;
    int segment_id;  // the lock lies inside
};
// What the started plugin holds, to check that shutdown releases it; 0, or -1 when not started.
int kvv_resources(KvvResources* out);
