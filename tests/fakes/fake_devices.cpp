/*
 * Hands plugins real descriptors for two faked devices and for ordinary files, and answers their
 * requests from values the test sets. The installed table holds plain functions that forward to
 * the one active object. Its open records what each descriptor stands for in devices_; ioctl picks
 * its answer by that kind, and close forgets it. An info stream is a pipe whose writing end stays
 * here, so open_descriptors can ask the pipe whether its reader is gone.
 */
#include "fakes/fake_devices.h"

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fake {

namespace {

// The counters request of the ISDN device.
constexpr unsigned long IIOCGETCPS = _IO('I', 21);

// The table's functions carry no context argument, so they find their object here. One object at a
// time can be installed.
FakeDevices* active = nullptr;

int seam_open(const char* path, int flags) { return active->open(path, flags); }
int seam_close(int fd) { return active->close(fd); }
int seam_ioctl(int fd, unsigned long request, void* argument) { return active->ioctl(fd, request, argument); }

}  // namespace

FakeDevices::FakeDevices(std::string root)
    : root_(std::move(root)), table_{root_.c_str(), seam_open, seam_close, seam_ioctl} {
    // Set before the table goes in, because the seam functions dereference it without a check.
    active = this;
    previous_ = device_set_system(&table_);
}

FakeDevices::~FakeDevices() {
    device_set_system(previous_);
    active = nullptr;
    for (int fd : info_writers_) ::close(fd);
}

int FakeDevices::open(const char* path, int flags) {
    std::string name = path;
    if (name.compare(0, root_.size(), root_) == 0) name.erase(0, root_.size());
    opened.push_back(name);
    if (name == DVB_FRONTEND) {
        if (!frontend.present) {
            errno = ENOENT;
            return -1;
        }
        // A real descriptor gives a number the process cannot receive again until it is closed, so
        // the keys of devices_ stay distinct.
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) devices_[fd] = Kind::frontend;
        return fd;
    }
    if (name == ISDN_INFO) {
        if (!isdn.present) {
            errno = ENOENT;
            return -1;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) < 0) return -1;
        if (flags & O_NONBLOCK) ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        if (!isdn.info.empty() && ::write(ends[1], isdn.info.data(), isdn.info.size()) < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return -1;
        }
        // Keeping the writing end open stops the reader from seeing end of file once the text is
        // consumed.
        info_writers_.push_back(ends[1]);
        devices_[ends[0]] = Kind::isdn;
        return ends[0];
    }
    int fd = ::open(path, flags);
    if (fd >= 0) devices_[fd] = Kind::file;
    return fd;
}

int FakeDevices::close(int fd) {
    // Forgotten before the real close, after which the number may be reused.
    devices_.erase(fd);
    return ::close(fd);
}

int FakeDevices::ioctl(int fd, unsigned long request, void* argument) {
    auto device = devices_.find(fd);
    if (device == devices_.end() || device->second == Kind::file) {
        errno = ENOTTY;
        return -1;
    }
    if (device->second == Kind::frontend) {
        // Counted before the error lookup, so failed requests count too. An error entry of 0 means
        // success.
        ++frontend.asked[request];
        auto error = frontend.errors.find(request);
        if (error != frontend.errors.end() && error->second) {
            errno = error->second;
            return -1;
        }
        switch (request) {
            case FE_READ_SIGNAL_STRENGTH: *static_cast<std::uint16_t*>(argument) = frontend.signal_strength; return 0;
            case FE_READ_SNR: *static_cast<std::uint16_t*>(argument) = frontend.snr; return 0;
            case FE_READ_BER: *static_cast<std::uint32_t*>(argument) = frontend.ber; return 0;
            case FE_READ_UNCORRECTED_BLOCKS: *static_cast<std::uint32_t*>(argument) = frontend.uncorrected_blocks; return 0;
            default: errno = ENOTTY; return -1;
        }
    }
    if (request != IIOCGETCPS) {
        errno = ENOTTY;
        return -1;
    }
    ++isdn.counts_asked;
    if (isdn.counts_error) {
        errno = isdn.counts_error;
        return -1;
    }
    // Copies the whole table, so the caller's buffer must hold 64 pairs of unsigned long.
    std::memcpy(argument, isdn.counts, sizeof isdn.counts);
    return 0;
}

int FakeDevices::open_descriptors() const {
    int count = 0;
    // ISDN entries are skipped here and judged by their pipes below, which also notice a reading
    // end closed outside the seam.
    for (const auto& [fd, kind] : devices_)
        if (kind != Kind::isdn) ++count;
    // A pipe's writing end reports an error once no reader is left.
    for (int fd : info_writers_) {
        pollfd check{fd, POLLOUT, 0};
        if (::poll(&check, 1, 0) >= 0 && !(check.revents & POLLERR)) ++count;
    }
    return count;
}

}  // namespace fake
