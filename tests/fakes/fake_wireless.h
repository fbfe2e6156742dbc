// Wireless network interfaces behind the wireless plugin's system seam: each interface answers
// the wireless-extensions requests from recorded values as the kernel does (name, frequency,
// network name, mode, bit rate, sensitivity, range, statistics, encoding), a wired interface
// refuses them, and an unknown one does not exist. Every request is recorded, and anything the
// kernel would reject (a buffer too small for the answer, a missing buffer, an unterminated
// interface name, an unknown descriptor) is noted as a fault. No GoogleTest code.
#pragma once

#include <sys/socket.h>

#include <linux/wireless.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugins/wireless_sys.h"

namespace fake {

// What one interface answers.
struct WirelessLink {
    std::string protocol;  // up to 16 bytes, sent without terminator when it fills them
    std::int32_t frequency_mantissa = 0;
    std::int16_t frequency_exponent = 0;
    std::string essid;  // the driver writes its bytes only, no terminator
    std::uint32_t mode = 0;
    std::int32_t bit_rate = 0;
    std::int32_t sensitivity = 0;
    bool has_range = true;  // false: the range request fails
    std::int32_t range_sensitivity = 0;
    std::uint8_t max_quality = 0, max_level = 0, max_noise = 0;
    std::uint8_t quality = 0, level = 0, noise = 0;
    std::uint16_t encode_flags = 0;
    std::string key;              // written into the key buffer of the encoding request
    std::set<unsigned long> failing;  // requests refused with error
    int error = EOPNOTSUPP;
};

// Associated with an encrypted network; levels in dBm.
WirelessLink managed_link();
// No encryption, ad-hoc, levels on a relative scale.
WirelessLink open_link();

// One request as the kernel received it.
struct WirelessRequest {
    unsigned long number = 0;
    std::string interface;
    std::uint16_t length = 0;  // of the buffer, for requests that carry one
    std::uint16_t flags = 0;
    bool has_buffer = false;
    std::int16_t exponent = 0;  // frequency request only
    std::uint8_t index = 0;
};

class FakeWireless {
public:
    static constexpr int SOCKET_FD = 1000;

    FakeWireless();
    ~FakeWireless();
    FakeWireless(const FakeWireless&) = delete;
    FakeWireless& operator=(const FakeWireless&) = delete;

    void add_link(const std::string& name, const WirelessLink& link) { links[name] = link; }
    void add_wired(const std::string& name) { wired.insert(name); }

    std::map<std::string, WirelessLink> links;
    std::set<std::string> wired;
    bool fail_socket = false;

    std::vector<WirelessRequest> requests;
    int count(unsigned long number) const;
    std::vector<std::string> faults;
    int sockets_made = 0;
    int open_sockets = 0;

    static const WirelessSystem table;

private:
    static int open_socket();
    static int close_socket(int fd);
    static int ioctl(int fd, unsigned long request, iwreq* data);
    int answer(WirelessLink& link, unsigned long number, iwreq* data);
    int send_back(iwreq* data, const void* bytes, std::size_t length);

    const WirelessSystem* previous_;
};

}  // namespace fake
