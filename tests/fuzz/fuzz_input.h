// Helpers of the fuzz targets: inputs as files for readers that take a path, and quiet
// messages (a target runs millions of times; what it reports is not what is tested).
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// One private in-memory file, rewritten with every input; path() names it for open().
class InputFile {
public:
    InputFile() : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        // Mode 0600 like a configuration file that passes the security check.
        if (fd_ >= 0) fchmod(fd_, 0600);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() {
        if (fd_ >= 0) close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool write(const std::uint8_t* data, std::size_t size) {
        if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    const char* path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

// Stops the run as a crash does, so that libFuzzer keeps the input: for a property that
// every result of a parser must have, whatever the bytes.
[[noreturn]] void fail(const char* what, const char* file, int line);

// Messages of the daemon go nowhere: not to the terminal (detached) nor to the system log
// (foreground).
void silence_messages();

}  // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzz::fail(#condition, __FILE__, __LINE__))
