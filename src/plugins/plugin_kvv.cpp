// Plugin 'kvv': the next departures at a transit stop, scraped from the operator's web
// departure board by a worker process and kept in a shared block for the display.
#include "plugins/plugin_kvv.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/log.h"
#include "expr/cfg_lookup.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "sched/worker.h"

namespace {

constexpr const char* SECTION = "Plugin:KVV";
// Used in the request line and the Host header, also when a proxy carries the requests.
constexpr const char* SERVER = "departures.tablotron.github.io";
constexpr const char* USER_AGENT = "tablotron - KVV plugin (https://tablotron.github.io/plugins/kvv.html)";
constexpr const char* SERVER_ERROR_TEXT = "Die Daten konnten nicht abgefragt werden.";
constexpr const char* DEFAULT_STATION = "89";
constexpr int DEFAULT_PORT = 80;
constexpr int DEFAULT_REFRESH = 60;

constexpr std::size_t REQUEST_SIZE = 1024;
constexpr std::size_t REPLY_SIZE = 8192;  // one byte stays for the terminator
constexpr int FIRST_WAIT_S = 10;          // a board may take a while to start answering
constexpr int NEXT_WAIT_S = 1;            // a gap this long ends a reply that does not close
constexpr std::size_t CELL_LENGTH = 31;

struct KvvState {
    int state = 1;  // 1 not set up, 0 ready, -1 failed (not retried)
    std::string station = DEFAULT_STATION;
    std::string proxy;
    int port = DEFAULT_PORT;
    int refresh = DEFAULT_REFRESH;
    bool abbreviate = false;
    SharedMemBlock segment;
    WorkerProcess worker;
};

KvvState kvv;

// --- reading the pages ---

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at)
        if (starts_with_nocase(text.substr(at), needle)) return at;
    return std::string_view::npos;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at;
}

struct Tag {
    std::string_view attributes;
    std::size_t end;  // just after the closing '>'
};

// The next tag of this name that carries attributes ("<td class=...>", not "<td>").
std::optional<Tag> find_tag(std::string_view text, std::string_view name, std::size_t from) {
    for (std::size_t open = text.find('<', from); open != std::string_view::npos; open = text.find('<', open + 1)) {
        const std::size_t at = skip_blanks(text, open + 1);
        if (!starts_with_nocase(text.substr(at), name)) continue;
        const std::size_t after = at + name.size();
        if (after >= text.size() || !is_blank(text[after])) continue;
        const std::size_t close = text.find('>', after + 1);
        if (close == std::string_view::npos) return std::nullopt;  // cut off inside the tag
        return Tag{text.substr(after + 1, close - after - 1), close + 1};
    }
    return std::nullopt;
}

// The double-quoted value of an attribute: name, optional blanks, '=', optional blanks.
// The name must start the attribute text or follow a blank, so "class" is not found in
// "subclass".
std::optional<std::string_view> attribute(std::string_view attributes, std::string_view name) {
    for (std::size_t at = find_nocase(attributes, name, 0); at != std::string_view::npos;
         at = find_nocase(attributes, name, at + 1)) {
        if (at > 0 && !is_blank(attributes[at - 1])) continue;
        std::size_t p = skip_blanks(attributes, at + name.size());
        if (p >= attributes.size() || attributes[p] != '=') continue;
        p = skip_blanks(attributes, p + 1);
        if (p >= attributes.size() || attributes[p] != '"') continue;
        const std::size_t end = attributes.find('"', p + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return attributes.substr(p + 1, end - p - 1);
    }
    return std::nullopt;
}

// The text outside tags from start up to "</name", at most CELL_LENGTH characters.
std::string cell_text(std::string_view text, std::size_t start, std::string_view name) {
    std::string cell;
    std::size_t p = start;
    while (p < text.size() && cell.size() < CELL_LENGTH) {
        if (text[p] == '<') {
            if (p + 1 < text.size() && text[p + 1] == '/' && starts_with_nocase(text.substr(p + 2), name)) break;
            const std::size_t close = text.find('>', p + 1);
            if (close == std::string_view::npos) break;
            p = close + 1;
            continue;
        }
        cell += text[p++];
    }
    return cell;
}

// Minutes of a time cell: 0 for "sofort", else the number at its first digit, -1 without one.
int cell_minutes(std::string_view cell) {
    cell.remove_prefix(skip_blanks(cell, 0));
    if (starts_with_nocase(cell, "sofort")) return 0;
    std::size_t p = 0;
    while (p < cell.size() && (cell[p] < '0' || cell[p] > '9')) ++p;
    if (p == cell.size()) return -1;
    long long minutes = 0;
    for (; p < cell.size() && cell[p] >= '0' && cell[p] <= '9'; ++p) {
        minutes = minutes * 10 + (cell[p] - '0');
        if (minutes > INT_MAX) return INT_MAX;  // a run of digits is held at the end, not wrapped
    }
    return static_cast<int>(minutes);
}

// Copies text into a fixed field, cut to the field and always terminated.
template <std::size_t N>
void store(char (&field)[N], std::string_view text) {
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

struct Abbreviation {
    const char* text;
    const char* replacement;
};

// Applied in this order, each to its first occurrence.
constexpr Abbreviation ABBREVIATIONS[] = {
    {"Hauptbahnhof", "Hbf."},
    {"Bahnhof", "Bhf."},
    {"Karlsruhe", "KA"},
    {"Schienenersatzverkehr", "Ersatzv."},
    {"Marktplatz", "Marktpl."},
};

// The display's character generator has its own codes for these letters.
unsigned char display_code(unsigned char c) {
    switch (c) {
        case 228: return 225;  // ä
        case 223: return 226;  // ß
        case 246: return 239;  // ö
        case 252: return 245;  // ü
        default: return c;
    }
}

}  // namespace

std::string kvv_clean_station(std::string_view text, bool abbreviate) {
    // Two-byte UTF-8 sequences to single bytes: right for the Latin-1 range.
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xE0) != 0xC0) {
            bytes += static_cast<char>(c);
            continue;
        }
        if (i + 1 == text.size()) break;  // a lead byte that lost its second byte
        const auto next = static_cast<unsigned char>(text[++i]);
        bytes += static_cast<char>((c & 0x03) == 0 ? next : ((c & 0x03) << 6) | (next & 0x3F));
    }
    std::string clean;
    for (const char c : bytes) {
        if (is_blank(c)) {
            if (!clean.empty() && clean.back() != ' ') clean += ' ';
        } else {
            clean += static_cast<char>(display_code(static_cast<unsigned char>(c)));
        }
    }
    if (abbreviate) {
        for (const Abbreviation& a : ABBREVIATIONS) {
            const std::size_t at = clean.find(a.text);
            if (at != std::string::npos) clean.replace(at, std::strlen(a.text), a.replacement);
        }
    }
    return clean;
}

KvvDepartures kvv_parse_departures(std::string_view reply, bool abbreviate) {
    KvvDepartures block{};
    block.server_error = reply.find(SERVER_ERROR_TEXT) != std::string_view::npos ? 1 : 0;
    bool full = false;
    bool time_next = false;  // the cell after a destination holds its time
    std::size_t from = 0;
    while (const std::optional<Tag> tag = find_tag(reply, "td", from)) {
        from = tag->end;
        const std::string cell = cell_text(reply, tag->end, "td");
        // A destination before any line has no departure to go to.
        KvvDeparture* current = block.count > 0 && !full ? &block.departure[block.count - 1] : nullptr;
        if (time_next) {
            time_next = false;
            if (current) current->time = cell_minutes(cell);
        }
        const std::optional<std::string_view> kind = attribute(tag->attributes, "class");
        if (!kind) continue;
        if (starts_with_nocase(*kind, "lineNum")) {
            if (block.count == KVV_MAX_DEPARTURES) {
                full = true;
                continue;
            }
            KvvDeparture& next = block.departure[block.count++];
            store(next.line, cell);
            next.station[0] = '\0';
            next.time = -1;
        } else if (kind->starts_with("stopname")) {  // unlike the line class, matched exactly
            if (current) store(current->station, kvv_clean_station(cell, abbreviate));
            time_next = true;
        }
    }
    return block;
}

bool kvv_parse_form(std::string_view reply, KvvForm* out) {
    *out = KvvForm{};
    const std::size_t cookie = reply.find("Set-Cookie:");
    if (cookie != std::string_view::npos) {
        std::size_t p = cookie + std::strlen("Set-Cookie:");
        while (p < reply.size() && (reply[p] == ' ' || reply[p] == '\t')) ++p;
        // Never past the header line: the cookie is sent back in a header of our own.
        const std::size_t end = reply.find_first_of(";\r\n", p);
        out->cookie = reply.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    }
    const std::optional<Tag> input = find_tag(reply, "input", 0);
    if (!input) return false;
    std::string_view attributes = input->attributes;
    const std::size_t last_quote = attributes.rfind('"');
    attributes = attributes.substr(0, last_quote == std::string_view::npos ? 0 : last_quote + 1);
    out->name = attribute(attributes, "name").value_or("");
    out->value = attribute(attributes, "value").value_or("");
    return true;
}

std::string kvv_url_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0x0F];
        }
    }
    return encoded;
}

namespace {

// --- the worker ---

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A connected socket (-1 on failure, reported); why tells the reason.
int connect_to(const std::string& host, int port, std::string* why) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int failed = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (failed != 0 || !found) {
            log_error("[KVV] Unknown server: %s", host.c_str());
            *why = failed != 0 ? gai_strerror(failed) : "no address";
            return -1;
        }
        address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // select() can only watch descriptors below FD_SETSIZE.
    if (fd < 0 || fd >= FD_SETSIZE) {
        const int error = fd < 0 ? errno : EMFILE;
        if (fd >= 0) close(fd);
        *why = std::strerror(error);
        log_error("failed to create socket: %s", why->c_str());
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *why = std::strerror(errno);
        log_error("can't connect to server: %s", why->c_str());
        close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL: a peer that is already gone must not kill the worker.
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
}

struct Reception {
    std::size_t length = 0;
    int select_error = 0;  // errno of a failing select, 0 when none failed
};

// Receives until a wait times out, the peer closes or the buffer is full; terminated.
Reception receive_reply(int fd, std::vector<char>& buffer) {
    Reception got;
    int wait_s = FIRST_WAIT_S;
    while (got.length < buffer.size() - 1) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{wait_s, 0};
        const int ready = select(fd + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            got.select_error = errno;
            break;
        }
        if (ready == 0) break;
        const ssize_t n = recv(fd, buffer.data() + got.length, buffer.size() - 1 - got.length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.length += static_cast<std::size_t>(n);
        wait_s = NEXT_WAIT_S;
    }
    buffer[got.length] = '\0';
    return got;
}

// Formats a request into REQUEST_SIZE bytes, with the notice when it had to be cut.
template <typename... Args>
std::string build_request(const char* format, Args... args) {
    char request[REQUEST_SIZE];
    const int wanted = std::snprintf(request, sizeof request, format, args...);
    if (wanted < 0) return "";
    if (static_cast<std::size_t>(wanted) >= sizeof request) log_info("[KVV] Warning, request has been truncated!");
    return request;
}

// The received text: a NUL from the peer ends it, as it would end any header we build from it.
std::string_view reply_text(const std::vector<char>& buffer, const Reception& got) {
    return {buffer.data(), strnlen(buffer.data(), got.length)};
}

void publish(const KvvState& state, const KvvDepartures& block) {
    LockGuard hold(state.segment.lock());
    // A lock not had in time: the block keeps the last board until the next round.
    if (hold.held()) std::memcpy(state.segment.address(), &block, sizeof block);
}

// One GET and POST exchange; -1 when the first connection failed, which ends the worker.
int fetch_board(const KvvState& state, const std::string& target, std::vector<char>& buffer) {
    std::string why;
    Socket first(connect_to(target, state.port, &why));
    if (first.fd() < 0) {
        log_error("[KVV] Error accessing server/proxy: %s", why.c_str());
        return -1;
    }
    const std::string get = build_request(
        "GET http://%s/webfgi/StopInfoInplace.aspx?ID=%s HTTP/1.1\n"
        "Host: %s\n"
        "User-Agent: %s\n"
        "\n",
        SERVER, state.station.c_str(), SERVER, USER_AGENT);
    log_info("[KVV] Sending first (GET) request ...");
    send_all(first.fd(), get.data(), get.size());
    const Reception page = receive_reply(first.fd(), buffer);
    if (page.select_error != 0) {
        log_error("select: %s", std::strerror(page.select_error));
        _exit(1);
    }
    first.reset();
    if (page.length == 0) log_info("[KVV] empty/no reply");

    KvvForm form;
    if (!kvv_parse_form(reply_text(buffer, page), &form)) return 0;
    const std::string value = kvv_url_encode(form.value);

    Socket second(connect_to(target, state.port, &why));
    if (second.fd() < 0) return 0;
    const std::string post = build_request(
        "POST http://%s/webfgi/StopInfoInplace.aspx?ID=%s HTTP/1.1\n"
        "Host: %s\n"
        "User-Agent: %s\n"
        "Cookie: %s\n"
        "Content-Type: application/x-www-form-urlencoded\n"
        "Content-Length: %d\n"
        "\n"
        "%s=%s",
        SERVER, state.station.c_str(), SERVER, USER_AGENT, form.cookie.c_str(),
        static_cast<int>(form.name.size() + 1 + value.size()), form.name.c_str(), value.c_str());
    log_info("[KVV] Sending second (POST) request ...");
    send_all(second.fd(), post.data(), post.size());
    const Reception board = receive_reply(second.fd(), buffer);
    second.reset();
    if (board.length == 0) log_info("[KVV] empty/no reply");
    const std::string_view text = reply_text(buffer, board);
    if (text.empty()) return 0;

    const KvvDepartures block = kvv_parse_departures(text, state.abbreviate);
    if (block.server_error) log_info("[KVV] Server returned error!");
    publish(state, block);
    return 0;
}

void sleep_seconds(int seconds) {
    timespec left{seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Body of the worker process: fetches until a connection to the target fails.
void kvv_worker(void* data) {
    const KvvState& state = *static_cast<const KvvState*>(data);
    const std::string target = state.proxy.empty() ? SERVER : state.proxy;
    log_info("[KVV] Connecting to %s", target.c_str());
    std::vector<char> buffer(REPLY_SIZE);
    while (fetch_board(state, target, buffer) == 0) sleep_seconds(state.refresh);
}

// --- set-up ---

// A number setting: the configured value when it is valid, else the default.
int number_setting(const char* key, int defval, bool* configured) {
    int value = defval;
    *configured = cfg_lookup_number(SECTION, key, defval, 0, 65535, &value) == 1;
    return *configured ? value : defval;
}

void read_settings() {
    kvv.station = cfg_lookup(SECTION, "StationID", DEFAULT_STATION).value_or(DEFAULT_STATION);
    log_info("[KVV] Using station %s", kvv.station.c_str());

    const std::optional<std::string> proxy = cfg_lookup(SECTION, "Proxy", nullptr);
    kvv.proxy = proxy.value_or("");
    if (proxy) log_info("[KVV] Using proxy \"%s\"", kvv.proxy.c_str());

    bool configured = false;
    kvv.port = number_setting("Port", DEFAULT_PORT, &configured);
    if (configured)
        log_info("[KVV] Using port %d", kvv.port);
    else
        log_info("[KVV] Using default port %d", kvv.port);

    kvv.refresh = number_setting("Refresh", DEFAULT_REFRESH, &configured);
    if (configured)
        log_info("[KVV] Using %d seconds refresh interval", kvv.refresh);
    else
        log_info("[KVV] Using default refresh interval of %d seconds", kvv.refresh);

    kvv.abbreviate = number_setting("Abbreviate", 0, &configured) != 0;
    if (configured)
        log_info("[KVV] Abbreviation enabled: %s", kvv.abbreviate ? "on" : "off");
    else
        log_info("[KVV] Default abbreviation setting: %s", kvv.abbreviate ? "on" : "off");
}

int start_client() {
    log_info("[KVV] creating client thread");
    // A new segment is zero-filled: no departures, no server error.
    if (kvv.segment.create(sizeof(KvvDepartures)) != 0) {
        log_error("[KVV] Shared memory allocation failed!");
        return -1;
    }
    if (kvv.worker.start("plugin_kvv", kvv_worker, &kvv) != 0) {
        log_error("[KVV] Unable to fork client: %s", std::strerror(errno));
        return -1;
    }
    log_info("[KVV] forked client with pid %d", static_cast<int>(kvv.worker.pid()));
    return 0;
}

// Settings and worker on the first call; false once starting has failed.
bool ready() {
    if (kvv.state == 1) {
        read_settings();
        kvv.state = start_client() == 0 ? 0 : -1;
        if (kvv.state != 0) {
            kvv.segment.destroy();
        }
    }
    return kvv.state == 0;
}

int to_int(double number) {
    if (std::isnan(number)) return 0;
    return static_cast<int>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::trunc(number))));
}

struct Slot {
    bool present = false;
    bool server_error = false;
    KvvDeparture departure{};
};

// One departure copied out of the shared block under its lock.
Slot read_slot(int index) {
    Slot slot;
    LockGuard hold(kvv.segment.lock());
    // Never read the block unlocked: without the lock in time the departure shows empty.
    if (!hold.held()) return slot;
    const auto* block = static_cast<const KvvDepartures*>(kvv.segment.address());
    slot.server_error = block->server_error != 0;
    if (index >= 0 && index < block->count && index < KVV_MAX_DEPARTURES) {
        slot.present = true;
        slot.departure = block->departure[index];
    }
    slot.departure.line[KVV_LINE_LENGTH] = '\0';
    slot.departure.station[KVV_STATION_LENGTH] = '\0';
    return slot;
}

int index_of(ExprValue* index) { return to_int(expr_to_number(index)); }

// kvv::line(n): the line of departure n, "" if there is none.
void my_line(ExprValue* result, ExprValue* index) {
    const char* line = "";
    Slot slot;
    if (ready() && (slot = read_slot(index_of(index))).present) line = slot.departure.line;
    expr_set_string(result, line);
}

// kvv::station(n): the destination; "Server Err" at 0 after an error page.
void my_station(ExprValue* result, ExprValue* index_arg) {
    const char* station = "";
    Slot slot;
    if (ready()) {
        const int index = index_of(index_arg);
        slot = read_slot(index);
        if (slot.server_error && index == 0)
            station = "Server Err";
        else if (slot.present)
            station = slot.departure.station;
    }
    expr_set_string(result, station);
}

// kvv::time(n): minutes until departure n, -1 if there is none.
void my_time(ExprValue* result, ExprValue* index) {
    if (!ready()) {
        expr_set_string(result, "");
        return;
    }
    const Slot slot = read_slot(index_of(index));
    expr_set_number(result, slot.present ? slot.departure.time : -1);
}

// kvv::time_str(n): the same minutes as text, "" if there is none.
void my_time_str(ExprValue* result, ExprValue* index) {
    char text[16] = "";
    Slot slot;
    if (ready() && (slot = read_slot(index_of(index))).present) std::snprintf(text, sizeof text, "%d", slot.departure.time);
    expr_set_string(result, text);
}

}  // namespace

int kvv_resources(KvvResources* out) {
    if (kvv.state != 0) return -1;
    *out = {kvv.worker.pid(), kvv.segment.id()};
    return 0;
}

int plugin_init_kvv() {
    expr_register_function("kvv::line", 1, my_line);
    expr_register_function("kvv::station", 1, my_station);
    expr_register_function("kvv::time", 1, my_time);
    expr_register_function("kvv::time_str", 1, my_time_str);
    return 0;
}

void plugin_exit_kvv() {
    kvv.worker.stop();
    kvv.segment.destroy();
    kvv.station = DEFAULT_STATION;
    kvv.proxy.clear();
    kvv.proxy.shrink_to_fit();
    kvv.port = DEFAULT_PORT;
    kvv.refresh = DEFAULT_REFRESH;
    kvv.abbreviate = false;
    kvv.state = 1;
}
