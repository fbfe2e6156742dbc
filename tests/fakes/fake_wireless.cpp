/*
 * Swaps the wireless plugin's system calls for a table of static functions and answers them from
 * recorded values. Plain function pointers carry no object, so these functions reach the fake
 * through one file-wide pointer. A request passes through ioctl, which checks the descriptor,
 * records the request and finds the interface, then through answer, which fills the iwreq and uses
 * send_back for replies that go into the caller's buffer. Failures return -1 with errno set;
 * misuse by the caller is also added to faults.
 */
#include "fakes/fake_wireless.h"

#include <cerrno>
#include <cstring>

namespace fake {

namespace {

// Set by the constructor and cleared by the destructor. The static functions use it unchecked, so
// they may run only while a FakeWireless exists, and one at a time.
FakeWireless* installed = nullptr;

}  // namespace

WirelessLink managed_link() {
    WirelessLink link;
    link.protocol = "IEEE 802.11bg";
    // Mantissa times ten to the exponent, in Hz: 2412 * 10^6 is 2.412 GHz.
    link.frequency_mantissa = 2412;
    link.frequency_exponent = 6;
    link.essid = "HomeNet";
    link.mode = 2;
    link.bit_rate = 54000000;
    link.sensitivity = -85;
    link.range_sensitivity = 0;
    link.max_quality = 70;
    link.max_level = 0;  // drivers that report dBm leave the relative maximum at 0
    link.max_noise = 0;
    link.quality = 54;
    // dBm values sit in an unsigned byte with 256 added: 200 - 256 = -56.
    link.level = 200;  // -56 dBm
    link.noise = 161;  // -95 dBm
    link.encode_flags = IW_ENCODE_RESTRICTED | IW_ENCODE_ENABLED | 1;
    link.key = "secret-network-key";
    return link;
}

WirelessLink open_link() {
    WirelessLink link;
    link.protocol = "IEEE 802.11b";
    link.frequency_mantissa = 6;  // a channel number
    link.frequency_exponent = 0;
    link.essid = "cafe";
    link.mode = 1;
    link.bit_rate = 11000000;
    link.sensitivity = 3;
    link.range_sensitivity = 200;
    link.max_quality = 100;
    link.max_level = 255;
    link.max_noise = 255;
    link.quality = 40;
    link.level = 180;
    link.noise = 30;
    link.encode_flags = IW_ENCODE_DISABLED | IW_ENCODE_OPEN | IW_ENCODE_NOKEY;
    return link;
}

const WirelessSystem FakeWireless::table = {&FakeWireless::open_socket, &FakeWireless::close_socket,
                                            &FakeWireless::ioctl};

// Keeps what wireless_set_system returns so that the destructor can hand it back.
FakeWireless::FakeWireless() : previous_(wireless_set_system(&table)) { installed = this; }

FakeWireless::~FakeWireless() {
    wireless_set_system(previous_);
    installed = nullptr;
}

int FakeWireless::count(unsigned long number) const {
    int n = 0;
    for (const WirelessRequest& request : requests) n += request.number == number;
    return n;
}

int FakeWireless::open_socket() {
    FakeWireless* self = installed;
    if (self->fail_socket) {
        errno = EMFILE;
        return -1;
    }
    // Only noted: the call still succeeds and returns the same number, so open_sockets alone tells
    // how many are open.
    if (self->open_sockets > 0) self->faults.push_back("a second socket while one is open");
    ++self->sockets_made;
    ++self->open_sockets;
    return SOCKET_FD;
}

int FakeWireless::close_socket(int fd) {
    FakeWireless* self = installed;
    // The count matters too: after the last close even SOCKET_FD is refused, which catches a
    // double close.
    if (fd != SOCKET_FD || self->open_sockets == 0) {
        self->faults.push_back("close of a descriptor that is not open");
        errno = EBADF;
        return -1;
    }
    --self->open_sockets;
    return 0;
}

int FakeWireless::ioctl(int fd, unsigned long number, iwreq* data) {
    FakeWireless* self = installed;
    if (fd != SOCKET_FD || self->open_sockets == 0) {
        self->faults.push_back("request on a descriptor that is not open");
        errno = EBADF;
        return -1;
    }
    const char* name = data->ifr_ifrn.ifrn_name;
    // The scan is bounded by the field, so a length of IFNAMSIZ means no zero byte was found in
    // it.
    const std::size_t name_length = strnlen(name, IFNAMSIZ);
    if (name_length == IFNAMSIZ) self->faults.push_back("interface name without terminator");

    WirelessRequest request;
    request.number = number;
    request.interface.assign(name, name_length);
    // Read before answering, because the reply overwrites the same union.
    request.length = data->u.data.length;
    request.flags = data->u.data.flags;
    request.has_buffer = data->u.data.pointer != nullptr;
    if (number == SIOCGIWFREQ) {
        request.exponent = data->u.freq.e;
        request.index = data->u.freq.i;
    }
    // Recorded before the lookups below, so refused requests count as well.
    self->requests.push_back(request);

    auto link = self->links.find(request.interface);
    if (link == self->links.end()) {
        // A wired interface exists but lacks the wireless requests; an unknown name is no device
        // at all.
        errno = self->wired.count(request.interface) ? EOPNOTSUPP : ENODEV;
        return -1;
    }
    if (link->second.failing.count(number)) {
        errno = link->second.error;
        return -1;
    }
    return self->answer(link->second, number, data);
}

// Copies an answer into the request's buffer as the kernel does: the buffer must be there and
// hold the whole answer, and its length becomes the answer's.
int FakeWireless::send_back(iwreq* data, const void* bytes, std::size_t length) {
    if (!data->u.data.pointer) {
        faults.push_back("request without a buffer");
        errno = EFAULT;
        return -1;
    }
    if (data->u.data.length < length) {
        faults.push_back("buffer too small for the answer");
        errno = E2BIG;
        return -1;
    }
    std::memcpy(data->u.data.pointer, bytes, length);
    // The length is capacity on the way in and answer size on the way out: "HomeNet" in a 32-byte
    // buffer leaves 7.
    data->u.data.length = static_cast<std::uint16_t>(length);
    return 0;
}

int FakeWireless::answer(WirelessLink& link, unsigned long number, iwreq* data) {
    switch (number) {
    case SIOCGIWNAME:
        std::memset(data->u.name, 0, sizeof data->u.name);
        // Clearing first terminates shorter names: the 12 bytes of "IEEE 802.11b" leave four
        // zeros. Longer ones are cut at the field size.
        std::memcpy(data->u.name, link.protocol.data(), std::min(link.protocol.size(), sizeof data->u.name));
        return 0;
    case SIOCGIWFREQ:
        data->u.freq.m = link.frequency_mantissa;
        data->u.freq.e = link.frequency_exponent;
        data->u.freq.i = 0;
        data->u.freq.flags = IW_FREQ_FIXED;
        return 0;
    case SIOCGIWESSID:
        // The flags are set only once the copy has succeeded.
        if (send_back(data, link.essid.data(), link.essid.size()) < 0) return -1;
        data->u.essid.flags = link.essid.empty() ? 0 : 1;
        return 0;
    case SIOCGIWMODE: data->u.mode = link.mode; return 0;
    case SIOCGIWRATE:
        data->u.bitrate.value = link.bit_rate;
        data->u.bitrate.fixed = 0;
        return 0;
    case SIOCGIWSENS:
        data->u.sens.value = link.sensitivity;
        data->u.sens.fixed = 1;
        return 0;
    case SIOCGIWRANGE: {
        if (!link.has_range) {
            errno = EOPNOTSUPP;
            return -1;
        }
        // Zeroed, so fields not set below reach the caller as 0.
        iw_range range{};
        range.we_version_compiled = WIRELESS_EXT;
        range.sensitivity = link.range_sensitivity;
        range.max_qual.qual = link.max_quality;
        range.max_qual.level = link.max_level;
        range.max_qual.noise = link.max_noise;
        return send_back(data, &range, sizeof range);
    }
    case SIOCGIWSTATS: {
        iw_statistics stats{};
        stats.qual.qual = link.quality;
        stats.qual.level = link.level;
        stats.qual.noise = link.noise;
        stats.qual.updated = IW_QUAL_ALL_UPDATED;
        return send_back(data, &stats, sizeof stats);
    }
    case SIOCGIWENCODE:
        // An empty key still needs a buffer and comes back with length 0.
        if (send_back(data, link.key.data(), link.key.size()) < 0) return -1;
        data->u.encoding.flags = link.encode_flags;
        return 0;
    default:
        // Unlike a request listed in failing, an unknown one counts as a fault.
        faults.push_back("unexpected request " + std::to_string(number));
        errno = EOPNOTSUPP;
        return -1;
    }
}

}  // namespace fake
