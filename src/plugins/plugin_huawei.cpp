// Plugin 'huawei': status of a mobile-broadband modem over its serial user-interface port,
// with AT commands. The modem may come and go while the daemon runs; every query first checks
// the port's device node, opens it when the modem appears and closes it when it goes.
#include "plugins/plugin_huawei.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/fmt.h"
#include "core/log.h"
#include "core/serial_port.h"
#include "expr/sample_cache.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

// ---- reply parsing

int parse_fields(const char* text, std::span<std::uint32_t> fields) {
    // The scan stops at the terminator or after 1024 characters, so a text without an end costs a
    // bounded read.
    constexpr std::size_t SCAN_LIMIT = 1024;
    const std::size_t count = fields.size();
    std::size_t index = 0;
    int commas = 0;
    if (count > 0) fields[0] = 0;
    for (std::size_t i = 0; i < SCAN_LIMIT && text[i]; ++i) {
        const char c = text[i];
        // Characters other than digits and commas are skipped, so blanks and quotes do not disturb
        // a number. A number too large for 32 bits wraps. "2,3,,5" gives 2, 3, 0, 5 and the result
        // 4: an empty field counts as 0.
        if (c >= '0' && c <= '9') {
            if (index < count) fields[index] = fields[index] * 10 + static_cast<std::uint32_t>(c - '0');
        } else if (c == ',') {
            ++commas;
            // The index moves on past the end of the span too, so surplus fields are dropped
            // instead of being added to the last one, while the comma count still includes them.
            if (++index < count) fields[index] = 0;
        }
    }
    // Fields the text did not reach are cleared, so the caller sees no values from an earlier
    // reply.
    for (std::size_t i = index + 1; i < count; ++i) fields[i] = 0;
    // A text without a comma is not a list: "17" stores 17 in the first field but returns 0.
    return commas > 0 ? commas + 1 : 0;
}

int modem_is_error(const char* line) {
    static constexpr const char* prefixes[] = {"NO CARRIER", "COMMAND NOT SUPPORT", "TOO MANY PARAMETERS"};
    // "ERROR" counts anywhere in the line, which covers forms such as "+CME ERROR: 10"; the texts
    // in the table must stand at its start.
    if (std::strstr(line, "ERROR")) return 1;
    for (const char* prefix : prefixes)
        if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) return 1;
    return 0;
}

namespace {

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// One hexadecimal field as the modem writes it: leading blanks, an optional 0x, digits.
bool read_hex(const char*& p, std::uint64_t* value) {
    while (*p == ' ' || *p == '\t') ++p;
    // The prefix is skipped when a hexadecimal digit follows it. Otherwise the 0 is read as the
    // number and p stops at the x. The tests run left to right, so p[2] is not touched when the
    // text ends earlier.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    // Without a digit *value stays as it was, though p has already moved past the blanks.
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    std::uint64_t v = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        const char c = *p;
        // Setting bit 0x20 turns capitals into small letters, so 'A' and 'a' both give 10. More
        // than 16 significant digits would push the highest ones out of the 64 bits.
        const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        v = v * 16 + digit;
    }
    *value = v;
    return true;
}

// A new rate from two consecutive connection figures; 64-bit sums, so a time near the top of
// its range cannot wrap into a false "two seconds later".
void update_rate(double* rate, std::uint32_t time, std::uint32_t previous_time, std::uint64_t count,
                 std::uint64_t previous_count) {
    // With a previous time of 4294967295 and a new time of 1, a 32-bit sum would wrap to 1 and let
    // the pair through; here 1 is below 4294967297 and the rate stays. Past this test the times
    // differ by at least 2, so the division below cannot be by zero. Counts 3000 and 5000 taken 4
    // seconds apart give 500. A count that went down leaves the rate unchanged.
    if (std::uint64_t{time} < std::uint64_t{previous_time} + 2) return;
    if (count > previous_count)
        *rate = static_cast<double>(count - previous_count) / static_cast<double>(time - previous_time);
    else if (count == previous_count)
        *rate = 0;
}

}  // namespace

ReplyStatus parse_csq(const char* reply, std::uint32_t* signal, std::uint32_t* error_rate) {
    constexpr const char* PREFIX = "+CSQ: ";
    // A rejected reply leaves both outputs untouched, so the last good figures survive a failed
    // exchange.
    if (!starts_with(reply, PREFIX)) return ReplyStatus::rejected;
    std::uint32_t fields[2] = {*signal, *error_rate};
    // "+CSQ: 17,99" gives 17 and 99. For "+CSQ: 17" the signal becomes 17, the error rate 0 and
    // the status incomplete, because a text without a comma counts as no fields.
    const int found = parse_fields(reply + std::strlen(PREFIX), fields);
    *signal = fields[0];
    *error_rate = fields[1];
    return found == 2 ? ReplyStatus::ok : ReplyStatus::incomplete;
}

ReplyStatus parse_sysinfo(const char* reply, std::span<std::uint32_t, 7> fields) {
    constexpr const char* PREFIX = "^SYSINFO:";
    if (!starts_with(reply, PREFIX)) return ReplyStatus::rejected;
    // Exactly seven fields make the reply complete. With fewer, the rest are set to 0; with more,
    // the first seven are stored and the status is still incomplete.
    return parse_fields(reply + std::strlen(PREFIX), fields) == 7 ? ReplyStatus::ok : ReplyStatus::incomplete;
}

ReplyStatus parse_identity(const char* reply, char (&text)[MODEM_TEXT_SIZE]) {
    // These replies carry no prefix to recognise them by, so any non-empty line that is not an
    // error is taken as the text.
    if (!*reply || modem_is_error(reply)) return ReplyStatus::rejected;
    fmt_bounded(text, sizeof text, "%s", reply);
    return ReplyStatus::ok;
}

ReplyStatus parse_operator(const char* reply, char (&text)[MODEM_OPERATOR_SIZE]) {
    constexpr const char* PREFIX = "+COPS:";
    if (!starts_with(reply, PREFIX)) return ReplyStatus::rejected;
    // The name stands in quotes after the mode and format fields; every quoted part counts.
    std::size_t length = 0;
    // The quotes themselves are not stored: 0,0,"Net",2 gives Net. A reply without quotes is
    // accepted too and gives an empty name. What exceeds the buffer is dropped, with one byte kept
    // for the terminator.
    bool quoted = false;
    for (const char* p = reply + std::strlen(PREFIX); *p; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (quoted && length < sizeof text - 1)
            text[length++] = *p;
    }
    text[length] = 0;
    return ReplyStatus::ok;
}

ReplyStatus parse_flow(const char* reply, ModemFlow* flow) {
    constexpr const char* PREFIX = "^DSFLOWQRY:";
    if (!starts_with(reply, PREFIX)) return ReplyStatus::rejected;
    // Left unset: the code below reads just the first found entries.
    std::uint64_t values[6];
    int found = 0;
    // read_hex leaves p behind the number, and the loop's ++p then steps over the comma. Anything
    // but a comma ends the loop before that step, so p never passes the terminator.
    for (const char* p = reply + std::strlen(PREFIX); found < 6; ++p) {
        if (!read_hex(p, &values[found])) break;
        ++found;
        if (*p != ',') break;
    }
    // Fields the reply lacks keep their previous values.
    std::uint64_t* const wide[6] = {nullptr, &flow->connection_tx, &flow->connection_rx,
                                    nullptr, &flow->total_tx,      &flow->total_rx};
    for (int i = 0; i < found; ++i) {
        // The null entries at 0 and 3 mark the two times, which are kept in 32 bits; the four byte
        // counts go through their pointers in 64 bits.
        if (wide[i])
            *wide[i] = values[i];
        else
            (i == 0 ? flow->connection_time : flow->total_time) = static_cast<std::uint32_t>(values[i]);
    }
    // The rates need the new figures and the previous ones together, so both are worked out before
    // the previous figures are overwritten below.
    update_rate(&flow->tx_rate, flow->connection_time, flow->previous_time, flow->connection_tx, flow->previous_tx);
    update_rate(&flow->rx_rate, flow->connection_time, flow->previous_time, flow->connection_rx, flow->previous_rx);
    flow->previous_time = flow->connection_time;
    flow->previous_tx = flow->connection_tx;
    flow->previous_rx = flow->connection_rx;
    return found == 6 ? ReplyStatus::ok : ReplyStatus::incomplete;
}

void format_connection_time(std::uint32_t seconds, char* text, std::size_t size) {
    const unsigned d = seconds / 86400;
    // Each unit is the total in that unit less what the larger ones already cover. For 90061
    // seconds: d = 1, h = 25 - 24 = 1, m = 1501 - 1440 - 60 = 1, s = 1, written as "1 days
    // 01:01:01".
    const unsigned h = seconds / 3600 - 24 * d;
    const unsigned m = seconds / 60 - 1440 * d - 60 * h;
    const unsigned s = seconds % 60;
    if (d > 0)
        fmt_bounded(text, size, "%u days %02u:%02u:%02u", d, h, m, s);
    else
        fmt_bounded(text, size, "%02u:%02u:%02u", h, m, s);
}

namespace {

// ---- state

constexpr const char* SOURCE = "plugin_huawei";
constexpr const char* DEFAULT_PORT = "/dev/ttyUSB1";

// The commands stand without a line end, which modem_send adds, because modem_command also
// compares them with the echo. ATE1 at the start of each switches that echo on; without an echo no
// answer is accepted.
constexpr const char* CMD_INIT = "ATE1 ^CURC=0;^DSFLOWCLR";
constexpr const char* CMD_QUALITY = "ATE1 +CSQ";
constexpr const char* CMD_SYSINFO = "ATE1 ^SYSINFO";
constexpr const char* CMD_MANUF = "ATE1 +GMI";
constexpr const char* CMD_MODEL = "ATE1 +GMM";
constexpr const char* CMD_FWVER = "ATE1 +CGMR";
// The first part selects the long text form of the operator name, the second asks for it;
// parse_operator then finds the name in quotes.
constexpr const char* CMD_OPERATOR = "ATE1 +COPS=3,0;+COPS?";
constexpr const char* CMD_FLOW = "ATE1 ^DSFLOWQRY";

// Indexed by field 6 of the ^SYSINFO reply, so the order matters; the last entry stands for values
// above 7.
constexpr const char* MODE_NAMES[] = {"NO CONN", "GSM", "GPRS", "EDGE", "WCDMA", "HSDPA", "HSUPA", "HSPA", "UNKNOWN"};

constexpr int READ_WAIT_MS = 100;  // the port's read timeout (VTIME 1)
constexpr int LINE_ATTEMPTS = 4;
// The echo, the answer and the closing OK. With up to 400 ms per line, reading one exchange can
// hold the daemon for about 1.2 seconds.
constexpr int EXCHANGE_LINES = 3;
constexpr int REFRESH_MS = 100;

// The open port; close() gives the result of the close for the messages.
struct Port {
    int fd = -1;
    Port() = default;
    // A copy would close the same descriptor a second time, perhaps after it had been given to
    // another file.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() { close(); }
    bool is_open() const { return fd >= 0; }
    int close() {
        if (fd < 0) return 0;
        const int result = serial_close(fd);
        // The descriptor is forgotten even when the close fails, so a second call, or the
        // destructor, does nothing and returns 0.
        fd = -1;
        return result;
    }
};

// The values index State::stamps, so QUERY_COUNT must stay last.
enum Query { Q_QUALITY, Q_MODE, Q_MODEL, Q_MANUF, Q_FWVER, Q_OPERATOR, Q_FLOW, QUERY_COUNT };

struct State {
    std::string port_path = DEFAULT_PORT;
    // The HUAWEI_PORT value last announced; none yet, so that an empty value is announced too.
    std::optional<std::string> reported_env;
    int presence = -1;         // -1 unchecked, 0 absent, 1 present and configured
    // Becomes 1 once the modem has answered CMD_INIT with OK, and goes back to 0 when it is
    // removed; queries are sent while it is 1.
    int ready = 0;
    // A read or write on the port failed: the modem went in mid-exchange, whatever the
    // node says; the next check treats it as removed.
    bool broken = false;
    // The raw +CSQ figure. my_quality converts values up to 31 and takes higher ones as no
    // reading.
    std::uint32_t signal = 0;
    std::uint32_t error_rate = 0;
    std::uint32_t sysinfo[7] = {};
    char manufacturer[MODEM_TEXT_SIZE] = "";
    char model[MODEM_TEXT_SIZE] = "";
    char firmware[MODEM_TEXT_SIZE] = "";
    char operator_name[MODEM_OPERATOR_SIZE] = "";
    ModemFlow flow;
    // The last result of my_quality, given again while the signal has no usable value.
    double quality_result = 0;
    timeval stamps[QUERY_COUNT] = {};
};

State state;
// Kept outside State because a Port cannot be copied, while plugin_init_huawei resets State by
// assignment.
Port port;
char line[256];   // the last line read
// modem_command returns a pointer to this buffer, so an answer must be parsed before the next
// command is sent.
char reply[256];  // the result of the last exchange

long long elapsed_ms(const timeval& stamp) {
    timeval now;
    cache_now(&now);
    // The microsecond part may be negative and is then made up by the seconds: from 10.950 s to
    // 11.020 s is 1000 - 930 = 70 ms. A clock that was set back gives a negative result, which
    // refresh_due allows for.
    return (static_cast<long long>(now.tv_sec) - stamp.tv_sec) * 1000 +
           (static_cast<long long>(now.tv_usec) - stamp.tv_usec) / 1000;
}

int is_char_device(const char* path) {
    struct stat info;
    // stat follows symbolic links, so a link to the device counts. A path that cannot be looked
    // at, or that leads to an ordinary file, counts as no modem.
    return stat(path, &info) == 0 && S_ISCHR(info.st_mode) ? 1 : 0;
}

// ---- port

void modem_select_port() {
    // Read anew at every modem_check, while the message below appears when the value differs from
    // the one last announced.
    const char* env = std::getenv("HUAWEI_PORT");
    if (!env) {
        state.port_path = DEFAULT_PORT;
        return;
    }
    if (!state.reported_env || *state.reported_env != env) {
        log_info("%s: Using HUAWEI_PORT=%s from env variable for user interface device", SOURCE, env);
        state.reported_env = env;
    }
    state.port_path = env;
}

int modem_open_port() {
    const char* path = state.port_path.c_str();
    // Blocking again once set up, bounded by the terminal's read timeout (VTIME 1); the line's
    // framing stays as the port has it.
    SerialLine line;
    // This local line hides the reply buffer of the same name within the function.
    line.speed = B38400;
    line.blocking = true;
    line.read_tenths = 1;
    line.set_8n1 = false;
    SerialFailure failed;
    const int fd = serial_open(path, line, &failed);
    if (fd >= 0) return fd;
    // One message for the step that failed. modem_check logs the failure as well and leaves the
    // presence unchanged, so the next check tries to open the port again.
    switch (failed.step) {
    case SerialStep::open:
        log_error("%s: ERROR: Problem opening %s. "
                  "Try using the HUAWEI_PORT env variable (export HUAWEI_PORT=/dev/ttyUSB*)",
                  SOURCE, path);
        break;
    case SerialStep::status_flags:
        log_error("%s: ERROR: Problem setting file descriptor status flags %i", SOURCE, failed.fd);
        break;
    case SerialStep::get_attributes:
        log_error("%s: ERROR: Problem getting terminal attributes %s", SOURCE, path);
        break;
    case SerialStep::input_speed:
        log_error("%s: ERROR: Problem setting input baud rate %s", SOURCE, path);
        break;
    case SerialStep::output_speed:
        log_error("%s: ERROR: Problem setting output baud rate %s", SOURCE, path);
        break;
    case SerialStep::set_attributes:
        log_error("%s: ERROR: Problem setting terminal attributes %s", SOURCE, path);
        break;
    case SerialStep::flush:
    case SerialStep::none:
        log_error("%s: ERROR: Problem flushing input and output buffers %s", SOURCE, path);
        break;
    }
    return -1;
}

// ---- exchange

int modem_send(const char* command) {
    char buffer[132];
    const int length = fmt_bounded(buffer, sizeof buffer, "%s\r", command);
    // A port that takes nothing (a wedged modem) would block the daemon in write: the same
    // wait as for a read, then the write counts as refused.
    ssize_t written = -1;
    // Set beforehand so that a wait that merely times out, leaving written at -1, is not taken for
    // a write failure below: it is reported as a partial write and the port is not marked broken.
    errno = EAGAIN;
    if (serial_wait(port.fd, POLLOUT, READ_WAIT_MS) > 0) written = serial_write(port.fd, buffer, static_cast<std::size_t>(length));
    if (written < 0 && errno != EAGAIN) {
        log_error("%s: ERROR: Writing to device %s failed: %s", SOURCE, state.port_path.c_str(), std::strerror(errno));
        state.broken = true;
        return -1;
    }
    // Part of a command may have gone out. The caller gets a failure, but the port stays open for
    // the next exchange.
    if (written != length) {
        log_error("%s: ERROR: Partial write when writing to device %s", SOURCE, state.port_path.c_str());
        return -1;
    }
    // The length without the carriage return; modem_command takes any positive result as sent.
    return length - 1;
}

// Milliseconds to wait for the next byte: the port's read timeout, cut to what is left of
// the line's budget.
int wait_ms(std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // 0 means that the line's budget is used up. With 250 ms left the wait is 100, with 37 ms left
    // it is 37; less than a whole millisecond rounds down to 0.
    if (left.count() <= 0) return 0;
    return left.count() < READ_WAIT_MS ? static_cast<int>(left.count()) : READ_WAIT_MS;
}

// One reply line into `line`; 0, or -1 after a failed read. The empty lines of CR LF line
// ends are skipped by the attempts. A line costs at most the four attempts' timeouts, even
// when bytes keep trickling in without a line end.
int modem_read_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LINE_ATTEMPTS * READ_WAIT_MS);
    std::size_t length = 0;
    // An attempt that ends without a character is repeated. After an answer ended by CR the input
    // may continue LF, CR, LF, "OK": three attempts meet a lone line end and the fourth reads OK,
    // so fewer attempts would miss it.
    for (int attempt = 0; attempt < LINE_ATTEMPTS && length == 0; ++attempt) {
        // One byte is kept for the terminator. The rest of a longer line stays in the port and is
        // read as the next line.
        while (length < sizeof line - 1) {
            const int wait = wait_ms(deadline);
            // This ends the attempt, not the function. If characters have already arrived, they
            // are returned as the line even without a line end.
            if (wait == 0 || serial_wait(port.fd, POLLIN, wait) <= 0) break;
            char c;
            const ssize_t n = serial_read(port.fd, &c, 1);
            if (n < 0 && errno != EAGAIN) {
                log_error("%s: ERROR: Reading from device %s failed: %s", SOURCE, state.port_path.c_str(),
                          std::strerror(errno));
                if (errno != EINTR) state.broken = true;
                // Emptied so that the text of an earlier line cannot pass for this one.
                line[0] = 0;
                return -1;
            }
            if (n <= 0 || c == '\n' || c == '\r') break;
            line[length++] = c;
        }
        // With the budget spent, further attempts could not read anything; the line is returned as
        // it stands, possibly empty, with result 0.
        if (wait_ms(deadline) == 0) break;
    }
    line[length] = 0;
    return 0;
}

void copy_reply() { fmt_bounded(reply, sizeof reply, "%s", line); }

// The reply line that matters: the answer, the "OK" or error line, or the empty text. The
// modem echoes each command first, so lines before the echo are leftovers and ignored.
const char* modem_command(const char* command) {
    // Cleared first, so a refused write, a failed read or a missing echo all give the caller an
    // empty text, never the previous answer.
    reply[0] = 0;
    if (modem_send(command) <= 0) return reply;
    // CMD_INIT has no answer line of its own, so for it the OK is the reply and not just the end
    // of the exchange.
    const bool init = std::strcmp(command, CMD_INIT) == 0;
    int stage = 0;  // 0 waiting for the echo, 1 for the answer, 2 for the closing OK
    for (int n = 0; n < EXCHANGE_LINES; ++n) {
        // A failed read means the modem is going; more reads would only repeat the failure.
        if (modem_read_line() < 0) break;
        if (stage == 0) {
            // A line that is not the echo is dropped but still uses up one of the three reads.
            if (starts_with(line, command)) stage = 1;
        } else if (stage == 1) {
            // An error line is copied as well, so that the callers can reject it and show it in
            // the log.
            if (modem_is_error(line) || (init && starts_with(line, "OK"))) {
                copy_reply();
                break;
            }
            // An empty line here means that nothing arrived in time; the stage stays, and the next
            // read may still bring the answer.
            if (!init && line[0]) {
                copy_reply();
                stage = 2;
            }
        } else if (starts_with(line, "OK")) {
            // Reading the OK now keeps it from being a leftover line in the next exchange.
            break;
        }
    }
    return reply;
}

void forget_values() {
    state.signal = 0;
    // Index 0 of the mode names, so the text form shows "NO CONN" while the modem is away.
    state.sysinfo[6] = 0;
    state.flow.connection_time = 0;
    state.flow.total_time = 0;
    state.flow.connection_tx = 0;
    state.flow.connection_rx = 0;
    state.flow.tx_rate = 0;
    state.flow.rx_rate = 0;
    state.manufacturer[0] = 0;
    state.model[0] = 0;
    state.firmware[0] = 0;
    state.operator_name[0] = 0;
    state.ready = 0;
}

void report_invalid(const char* answer, const char* command) {
    log_error("%s: ERROR: Invalid or empty response: '%s' received for: '%s'", SOURCE, answer, command);
}

int modem_check() {
    modem_select_port();
    const char* path = state.port_path.c_str();
    // After a failed read or write the modem counts as absent for one check, even if its node is
    // still there. That check closes the port and clears the mark, so the next one can open it
    // again.
    const bool present = is_char_device(path) && !state.broken;
    // A presence of -1 passes too, so a modem missing from the start is reported once.
    if (!present && state.presence != 0) {
        log_info("%s: Modem doesn't exists or has been removed, device %s is to be closed", SOURCE, path);
        if (port.is_open()) {
            const int result = port.close();
            if (result != 0)
                log_error("%s: ERROR: Error when closing device %s after modem removal, ret=%i", SOURCE, path, result);
        }
        state.broken = false;
        state.presence = 0;
    } else if (present && state.presence != 1) {
        log_info("%s: Modem has been inserted, device %s will be opened", SOURCE, path);
        if (!port.is_open()) port.fd = modem_open_port();
        if (port.is_open())
            state.presence = 1;
        else
            log_error("%s: ERROR: Device %s configuring failure->retrying..., ret=%i", SOURCE, path, -1);
    }
    // Done before the initialization below, since it also clears ready: a modem that comes back
    // must be initialized again before it is queried.
    if (state.presence == 0) forget_values();
    // Repeated at each check until the modem answers OK. An open port alone does not make the
    // modem ready.
    if (state.presence == 1 && state.ready != 1) {
        const char* answer = modem_command(CMD_INIT);
        if (starts_with(answer, "OK")) {
            state.ready = 1;
            log_info("%s: Modem user inerface successfully initialized to: '%s'", SOURCE, CMD_INIT);
        } else {
            state.ready = 0;
            report_invalid(answer, CMD_INIT);
        }
    }
    return state.ready;
}

// The refresh rule: at most one exchange per function and 100 ms, and only with a ready modem.
bool refresh_due(Query query) {
    const long long age = elapsed_ms(state.stamps[query]);
    // A negative age means that the clock was set back; refreshing then avoids holding old values
    // until the clock has caught up.
    if (age >= 0 && age < REFRESH_MS) return false;
    // Stamped before the check, so an attempt that fails also counts and a missing modem is not
    // looked for again at once.
    cache_now(&state.stamps[query]);
    return modem_check() == 1;
}

// ---- queries

void report_parse(ReplyStatus status, const char* answer, const char* command, const char* what) {
    if (status == ReplyStatus::rejected)
        report_invalid(answer, command);
    else if (status == ReplyStatus::incomplete)
        log_error("%s: ERROR: Cannot parse all %s data fields, some data may be wrong or missing", SOURCE, what);
}

void query_quality() {
    const char* answer = modem_command(CMD_QUALITY);
    report_parse(parse_csq(answer, &state.signal, &state.error_rate), answer, CMD_QUALITY, "+CSQ:");
}

void query_sysinfo() {
    const char* answer = modem_command(CMD_SYSINFO);
    report_parse(parse_sysinfo(answer, state.sysinfo), answer, CMD_SYSINFO, "^SYSINFO:");
}

void query_identity(const char* command, char (&text)[MODEM_TEXT_SIZE]) {
    const char* answer = modem_command(command);
    // A rejected answer leaves the earlier text in place, so a single failed exchange does not
    // blank the display.
    if (parse_identity(answer, text) == ReplyStatus::rejected) report_invalid(answer, command);
}

void query_operator() {
    const char* answer = modem_command(CMD_OPERATOR);
    if (parse_operator(answer, state.operator_name) == ReplyStatus::rejected) report_invalid(answer, CMD_OPERATOR);
}

void query_flow() {
    const char* answer = modem_command(CMD_FLOW);
    report_parse(parse_flow(answer, &state.flow), answer, CMD_FLOW, "^DSFLOWQRY:");
}

// ---- functions

void my_quality(ExprValue* result, ExprValue* argument) {
    // Whether or not an exchange takes place, the result comes from the stored signal. A signal of
    // 17 gives about 54.8 for "%", 34 - 113 = -79 for "dbm" and 17 for "rssi".
    if (refresh_due(Q_QUALITY)) query_quality();
    // "%" is known by its first character, the words by their whole text as a prefix.
    const char* form = arg_string(argument);
    const std::uint32_t signal = state.signal;
    double value;
    if (form[0] == '%')
        value = signal >= 32 ? state.quality_result : signal * 100.0 / 31;
    else if (starts_with(form, "dbm"))
        value = signal >= 32 ? state.quality_result : 2.0 * signal - 113;
    else if (starts_with(form, "rssi"))
        value = signal >= 32 ? state.quality_result : signal;
    else {
        log_error("%s: ERROR: Argument for huawei::quality() is missing, give: '%%'|'dbm'|'rssi'", SOURCE);
        value = 0;
    }
    state.quality_result = value;
    expr_set_number(result, value);
}

void my_mode(ExprValue* result, ExprValue* argument) {
    if (refresh_due(Q_MODE)) query_sysinfo();
    const char* form = arg_string(argument);
    if (starts_with(form, "text")) {
        const std::uint32_t sub_mode = state.sysinfo[6];
        // A value of 5 gives "HSDPA", while 12 is above 7 and gives "UNKNOWN"; without this limit
        // the index could run past the table.
        expr_set_string(result, MODE_NAMES[sub_mode > 7 ? 8 : sub_mode]);
    } else if (starts_with(form, "number")) {
        // The number comes from field 3 of the reply, the text above from field 6.
        expr_set_number(result, state.sysinfo[3]);
    } else {
        log_error("%s: ERROR: Argument for huawei::mode() is missing, give: 'text'|'number'", SOURCE);
        expr_set_number(result, 0);
    }
}

void my_model(ExprValue* result) {
    if (refresh_due(Q_MODEL)) query_identity(CMD_MODEL, state.model);
    expr_set_string(result, state.model);
}

void my_manuf(ExprValue* result) {
    if (refresh_due(Q_MANUF)) query_identity(CMD_MANUF, state.manufacturer);
    expr_set_string(result, state.manufacturer);
}

void my_fwver(ExprValue* result) {
    if (refresh_due(Q_FWVER)) query_identity(CMD_FWVER, state.firmware);
    expr_set_string(result, state.firmware);
}

void my_operator(ExprValue* result) {
    if (refresh_due(Q_OPERATOR)) query_operator();
    expr_set_string(result, state.operator_name);
}

void my_flowreport(ExprValue* result, ExprValue* argument) {
    if (refresh_due(Q_FLOW)) query_flow();
    const char* form = arg_string(argument);
    const ModemFlow& flow = state.flow;
    // Must be tested before "uptime", which is a prefix of it; in the other order this form would
    // return the formatted text.
    if (starts_with(form, "uptime_seconds")) {
        expr_set_number(result, flow.connection_time);
    } else if (starts_with(form, "uptime")) {
        // Large enough for the longest result: 4294967295 seconds give "49710 days 06:28:15", 19
        // characters.
        char text[32];
        format_connection_time(flow.connection_time, text, sizeof text);
        expr_set_string(result, text);
    } else if (starts_with(form, "tx_rate")) {
        expr_set_number(result, flow.tx_rate);
    } else if (starts_with(form, "rx_rate")) {
        expr_set_number(result, flow.rx_rate);
    } else if (starts_with(form, "total_tx")) {
        // A double holds whole numbers exactly up to 2^53; larger totals are rounded.
        expr_set_number(result, static_cast<double>(flow.total_tx));
    } else if (starts_with(form, "total_rx")) {
        expr_set_number(result, static_cast<double>(flow.total_rx));
    } else {
        log_error("%s: ERROR: Argument for huawei::flowreport() is missing, give: "
                  "'uptime'|'uptime_seconds'|'tx_rate'|'rx_rate'|'total_tx'|'total_rx')",
                  SOURCE);
        expr_set_number(result, 0);
    }
}

}  // namespace

// ---- init

int plugin_init_huawei() {
    // Closed before the reset, because modem_check would otherwise go on using the old descriptor,
    // even if HUAWEI_PORT now names another device. No port is opened here; the first query does
    // that.
    port.close();
    state = State{};
    expr_register_function("huawei::quality", 1, my_quality);
    expr_register_function("huawei::mode", 1, my_mode);
    expr_register_function("huawei::model", 0, my_model);
    expr_register_function("huawei::manuf", 0, my_manuf);
    expr_register_function("huawei::fwver", 0, my_fwver);
    expr_register_function("huawei::operator", 0, my_operator);
    expr_register_function("huawei::flowreport", 1, my_flowreport);
    return 0;
}

// ---- exit

void plugin_exit_huawei() {
    // Only the port is released. The rest of the state keeps its values until plugin_init_huawei
    // resets it, so that must run before the functions are used again.
    if (!port.is_open()) return;
    const int result = port.close();
    if (result != 0)
        log_error("%s: ERROR: Device %s closing failure on plugin_exit, %i", SOURCE, state.port_path.c_str(), result);
}
