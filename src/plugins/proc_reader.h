// Shared pieces of the kernel-statistics readers: the owners of their open files and
// descriptors, line reading, argument conversion, and the seam through which tests
// point a reader's fixed path at a fixture.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "expr/value.h"

// The path to open for a fixed kernel file: the file itself unless a test replaced it.
const char* proc_path(const char* path);
// Test seam: replacement nullptr restores the real path.
void proc_path_set(const char* path, const char* replacement);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open stream and, once proc_rewind gave it one, the buffer it reads into.
class ProcFile {
public:
    ProcFile() = default;
    explicit ProcFile(std::FILE* file) : file_(file) {}
    std::FILE* get() const { return file_.get(); }
    explicit operator bool() const { return file_ != nullptr; }
    void reset(std::FILE* file = nullptr) { file_.reset(file); }
    // A buffer of size bytes that lives as long as this record (for setvbuf).
    char* buffer(std::size_t size) {
        if (!buffer_) buffer_ = std::make_unique<char[]>(size);
        return buffer_.get();
    }

private:
    std::unique_ptr<char[]> buffer_;  // declared first: the stream is closed before it goes
    std::unique_ptr<std::FILE, FileCloser> file_;
};

// A descriptor with the readers' states: -2 not opened yet, -1 failed (not retried).
struct ProcFd {
    static constexpr int NOT_OPENED = -2;
    int fd = NOT_OPENED;
    ProcFd() = default;
    ProcFd(const ProcFd&) = delete;
    ProcFd& operator=(const ProcFd&) = delete;
    ~ProcFd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = NOT_OPENED;
    }
};

// Whether data read age_ms milliseconds ago may still be used: at most window_ms old.
// An age of 0 (read within this millisecond) is fresh, so that the widgets of one refresh
// pass share one reading; a negative age (the clock went back) is not.
inline bool is_fresh(int age_ms, int window_ms) { return age_ms >= 0 && age_ms <= window_ms; }

// The readers keep their file open and read it again from the start: opens it on first use
// (reporting a failure, which is tried again next time), then rewinds it. nullptr on failure.
std::FILE* proc_rewind(ProcFile& file, const char* path);

// Reads one line into buffer like fgets; the rest of a line longer than the buffer is
// skipped, so that its tail is not taken for a line of its own. false at the end.
bool read_line(std::FILE* file, char* buffer, int size);

// Cuts leading and trailing white space in place.
char* trim(char* text);

// Argument helpers: a number truncated toward zero into the int range (NaN gives 0),
// and a string form that is never null.
int arg_int(ExprValue* value);
const char* arg_string(ExprValue* value);

struct SampleCache;
// Answers a "name of a value" function from a reader's cache: the stored text, or "" when the
// source could not be read (refresh < 0) or has no such key.
void answer_cached_text(ExprValue* result, int refresh, SampleCache* cache, ExprValue* key);
