// The DVB frontend and the ISDN info device behind the plugins' device seam, and the root
// under which the sensor trees lie. Installed while it lives; any other path is opened for real
// under the root. No GoogleTest code: benchmarks may link it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugins/device_sys.h"

namespace fake {

constexpr const char* DVB_FRONTEND = "/dev/dvb/adapter0/frontend0";
constexpr const char* ISDN_INFO = "/dev/isdninfo";

struct Frontend {
    bool present = true;
    std::uint16_t signal_strength = 0;
    std::uint16_t snr = 0;
    std::uint32_t ber = 0;
    std::uint32_t uncorrected_blocks = 0;
    std::map<unsigned long, int> errors;  // request -> errno it fails with
    std::map<unsigned long, int> asked;   // request -> times it was made
};

struct IsdnInfo {
    bool present = true;
    // What one open delivers; then the device keeps the stream open with nothing more to
    // read, as the real one waits for news.
    std::string info;
    unsigned long counts[64][2] = {};  // received and sent per channel
    int counts_error = 0;              // errno the counters request fails with
    int counts_asked = 0;
};

class FakeDevices {
public:
    explicit FakeDevices(std::string root = "");
    ~FakeDevices();
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

    Frontend frontend;
    IsdnInfo isdn;
    std::vector<std::string> opened;  // every path opened through the seam, without the root

    // Descriptors the plugins still hold: frontends and files not closed, info streams not ended.
    int open_descriptors() const;

    // Seam side.
    int open(const char* path, int flags);
    int close(int fd);
    int ioctl(int fd, unsigned long request, void* argument);

private:
    enum class Kind { file, frontend, isdn };
    std::string root_;
    DeviceSystem table_;
    const DeviceSystem* previous_;
    std::map<int, Kind> devices_;  // descriptors handed out
    std::vector<int> info_writers_;  // writing ends of the info streams
};

}  // namespace fake
