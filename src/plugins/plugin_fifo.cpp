// Plugin 'fifo': shows what another program last wrote into a named pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/log.h"
#include "expr/cfg_lookup.h"
#include "expr/value.h"
#include "plugins/plugins.h"

namespace {

constexpr const char* SECTION = "Plugin:FIFO";
constexpr const char* DEFAULT_PATH = "/tmp/tablotron.fifo";
constexpr std::size_t MAX_PATH = 256;
constexpr int DEFAULT_SIZE = 80;

struct FifoState {
    std::string path;
    std::vector<char> buffer;  // size + 1 bytes: the text last read
    int size = -1;
    int fd = -1;
    int exists = -1;  // 1 while the FIFO at path is ours (created or found)
    int state = 1;    // 1 not set up, 0 ready, anything else failed
};

FifoState fifo;

void fifo_close() {
    if (fifo.fd >= 0) close(fifo.fd);
    fifo.fd = -1;
    if (fifo.exists == 1) {
        struct stat info {};
        // Only our FIFO is removed, never a file that took its place.
        if (stat(fifo.path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
            log_debug("plugin_fifo: Removing FIFO \"%s\"\n", fifo.path.c_str());
            if (unlink(fifo.path.c_str()) != 0) {
                log_error("Could not remove FIFO \"%s\": %s\n", fifo.path.c_str(), std::strerror(errno));
                return;
            }
        }
    }
    fifo.exists = -1;
    fifo.buffer.clear();
    fifo.buffer.shrink_to_fit();
    fifo.path.clear();
    fifo.size = -1;
}

// The first number of a display size such as 20x4 or 320x240.
std::optional<int> size_before_x(const std::string& text) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != 'x' || number < 0 || number > 1 << 20) return std::nullopt;
    return static_cast<int>(number);
}

int buffer_size() {
    const std::optional<std::string> display = cfg_lookup(nullptr, "Display", nullptr);
    if (!display) {
        log_error("[FIFO] Error: Could not get the Display name from '%s'", cfg_file_path());
        return -1;
    }
    const std::string section = "Display:" + *display;
    log_info("[FIFO] Using display '%s'.", display->c_str());

    if (const std::optional<std::string> size = cfg_lookup(section.c_str(), "Size", nullptr)) {
        log_info("[FIFO] Getting the buffer size from '%s.Size'", section.c_str());
        if (const std::optional<int> number = size_before_x(*size)) return *number;
        log_info("[FIFO] Could not determine the display size. Assuming 80");
        return DEFAULT_SIZE;
    }
    log_info("[FIFO] Could not find a '%s.Size' entry.", section.c_str());
    int size = DEFAULT_SIZE;
    if (cfg_lookup_number(SECTION, "FifoBufSize", DEFAULT_SIZE, 0, -1, &size) != 1) {
        log_info("[FIFO] Could not find a valid '%s.FifoBufSize' entry. Assuming 80", SECTION);
        return DEFAULT_SIZE;
    }
    log_info("[FIFO] Getting the buffer size from '%s.FifoBufSize'", SECTION);
    return size;
}

// Mode of a FIFO this plugin creates: FifoMode as octal text, 0600 by default.
mode_t fifo_mode() {
    const std::string text = cfg_lookup(SECTION, "FifoMode", "0600").value_or("0600");
    char* end = nullptr;
    const long mode = std::strtol(text.c_str(), &end, 8);
    if (text.empty() || *end != '\0' || mode < 0 || mode > 0777) {
        log_error("[FIFO] Invalid '%s.FifoMode' entry from '%s'. Assuming 0600", SECTION, cfg_file_path());
        return 0600;
    }
    return static_cast<mode_t>(mode);
}

int fifo_set_up() {
    log_info("[FIFO] Reading config file '%s'", cfg_file_path());
    std::string path = cfg_lookup(SECTION, "FifoPath", DEFAULT_PATH).value_or(DEFAULT_PATH);
    if (path.empty()) {
        log_info("[FIFO] Invalid '%s.FifoPath' entry from '%s'. Assuming /tmp/tablotron.fifo", SECTION,
                 cfg_file_path());
        path = DEFAULT_PATH;
    } else if (path.size() > MAX_PATH) {
        log_error("[FIFO] Error: Too long '%s.FifoPath' entry from '%s'. (MAX 256 chars)", SECTION, cfg_file_path());
        return -1;
    } else {
        log_info("[FIFO] Read '%s.FifoPath' value is '%s'", SECTION, path.c_str());
    }

    const int size = buffer_size();
    if (size < 0) return -1;
    log_info("[FIFO] Read buffer size is '%d'", size);
    try {
        // Room for the error marker even when fewer bytes are read per call.
        fifo.buffer.assign(static_cast<std::size_t>(std::max(size, 5)) + 1, '\0');
        fifo.path = path;
    } catch (const std::bad_alloc&) {
        log_error("[FIFO] Error: Memory allocation failed");
        return -1;
    }
    fifo.size = size;

    struct stat info {};
    if (stat(fifo.path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            log_error("Failed to stat FIFO \"%s\": %s\n", fifo.path.c_str(), std::strerror(errno));
            return -1;
        }
        // For the owner only unless FifoMode widens it: anyone who may write here puts text
        // on the display.
        if (mkfifo(fifo.path.c_str(), fifo_mode()) != 0) {
            log_error("Couldn't create FIFO \"%s\": %s\n", fifo.path.c_str(), std::strerror(errno));
            return -1;
        }
        fifo.exists = 1;
    } else if (!S_ISFIFO(info.st_mode)) {
        log_error("\"%s\" already exists, but is not a FIFO", fifo.path.c_str());
        return -1;
    } else {
        fifo.exists = 1;  // left over from an earlier run: used, and removed at exit
    }

    if (fifo.exists != 1) {
        log_error("Error: FIFO \"%s\" does not exist: %s\n", fifo.path.c_str(), std::strerror(errno));
        return -1;
    }
    // Without blocking: a missing writer must never stall the display.
    fifo.fd = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fifo.fd < 0) {
        log_error("Could not open FIFO \"%s\" for reading: %s\n", fifo.path.c_str(), std::strerror(errno));
        fifo_close();
        return -1;
    }
    // Checked again on what was opened: the path may have been replaced since it was looked at.
    if (fstat(fifo.fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        log_error("\"%s\" already exists, but is not a FIFO", fifo.path.c_str());
        close(fifo.fd);
        fifo.fd = -1;
        fifo.exists = -1;  // not ours: nothing is removed at exit
        return -1;
    }
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

// fifo::read(): "" at first, then the text last read; "ERROR" when the FIFO failed.
void my_fifo_read(ExprValue* result) {
    if (fifo.state == 1) {
        fifo.state = fifo_set_up() == 0 ? 0 : -1;
        expr_set_string(result, fifo.state == 0 ? "" : "ERROR");
        return;
    }
    if (fifo.state != 0) {
        expr_set_string(result, "ERROR");
        return;
    }
    char* buffer = fifo.buffer.data();
    const ssize_t length = read(fifo.fd, buffer, static_cast<std::size_t>(fifo.size));
    if (length > 0) {
        for (ssize_t i = 0; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(buffer[i]);
            if (byte < 32 || byte > 127) buffer[i] = ' ';
        }
        buffer[length] = '\0';
    } else if (length < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // A writer that holds the FIFO open but has not written yet (EAGAIN) is not an
        // error: the last text stays, as with no writer at all.
        log_error("[FIFO] Error %i: %s", errno, std::strerror(errno));
        std::strcpy(buffer, "ERROR");
    }
    expr_set_string(result, buffer);
}

}  // namespace

int plugin_init_fifo() {
    expr_register_function("fifo::read", 0, my_fifo_read);
    return 0;
}

void plugin_exit_fifo() {
    fifo_close();
    fifo.state = 1;  // a later start (after a restart in the same process) sets up anew
}
