// Plugin 'imon': values of a router's monitor daemon (asked over one connection kept open)
// and the latest call seen by its telephone monitor daemon (which sends it on every new
// connection), with caller and MSN looked up in a phone book.
#include "plugins/plugin_imon.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/fmt.h"
#include "core/log.h"
#include "expr/cfg_lookup.h"
#include "expr/sample_cache.h"
#include "expr/value.h"
#include "plugins/net_client.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

constexpr std::size_t MAX_SETTING = 255;
constexpr std::size_t MAX_ANSWER = 8192;
constexpr std::size_t MAX_CALL = 127;
constexpr std::size_t MAX_WORD = 27;          // words of rate and quantity answers
constexpr std::size_t MAX_DATE_TIME = 11;
constexpr int IMON_FRESH_MS = 500;
constexpr int TELMON_FRESH_MS = 1000;
// "pass " and a password of at most 35 characters.
constexpr std::size_t PASS_LINE = 41;

// Settings of one daemon, read at its first use: 0 not read, 1 valid, -1 invalid.
struct DaemonSettings {
    const char* section;
    const char* tag;
    const char* default_host;
    int default_port;
    const char* extra_key;  // Pass or Phonebook
    const char* extra_default;
    int state = 0;
    std::string host{};
    int port = 0;
    std::string extra{};
};

DaemonSettings imon{"Plugin:Imon", "[Imon]", "127.0.0.1", 5000, "Pass", ""};
DaemonSettings telmon{"Plugin:Telmon", "[Telmon]", "127.0.0.1", 5001, "Phonebook", "/etc/phonebook"};

// The router monitor connection; once failed or lost it is not opened again in this run.
enum class Link { closed, open, failed };
NetConnection imon_connection;
Link imon_link = Link::closed;
SampleCache imon_cache;

bool telmon_failed = false;
std::string previous_call;
SampleCache telmon_cache;

// ---- settings and connecting

std::string cut(std::string text) {
    if (text.size() > MAX_SETTING) text.resize(MAX_SETTING);
    return text;
}

// true when the settings are valid.
bool settings_valid(DaemonSettings& daemon) {
    if (daemon.state != 0) return daemon.state == 1;
    daemon.state = -1;
    daemon.host = cut(cfg_lookup(daemon.section, "Host", daemon.default_host).value_or(daemon.default_host));
    if (daemon.host.empty()) {
        log_error("%s empty 'Host' entry in %s", daemon.tag, cfg_file_path());
        return false;
    }
    if (cfg_lookup_number(daemon.section, "Port", daemon.default_port, 1, 65536, &daemon.port) < 0) {
        log_error("%s no valid port definition", daemon.tag);
        return false;
    }
    daemon.extra = cut(cfg_lookup(daemon.section, daemon.extra_key, daemon.extra_default).value_or(daemon.extra_default));
    daemon.state = 1;
    return true;
}

bool connect_to(const DaemonSettings& daemon, NetConnection& connection) {
    in_addr address{};
    const char* reason = nullptr;
    if (net_resolve(daemon.host.c_str(), &address, &reason) != 0) {
        log_error("%s: host not found\n", daemon.host.c_str());
        return false;
    }
    if (connection.create(true) != 0) {
        log_error("socket: %s", std::strerror(errno));
        return false;
    }
    if (connection.connect(address, daemon.port) != 0) {
        log_error("%s: %s", daemon.host.c_str(), std::strerror(errno));
        connection.close();
        return false;
    }
    return true;
}

void report_silence(const DaemonSettings& daemon) {
    if (errno == ETIMEDOUT)
        log_error("%s %s:%d did not answer within %d ms", daemon.tag, daemon.host.c_str(), daemon.port, net_wait_ms());
}

// ---- router monitor exchange

// A lost connection is not reopened; one whose answer did not come in time is dropped too,
// or its late answer would be read as the answer to the next command.
void drop_imon() {
    imon_connection.close();
    imon_link = Link::failed;
}

// Reads one answer: its length, or 0 when the exchange failed (the connection is dropped).
std::size_t imon_receive(std::vector<char>& buffer) {
    const long got = imon_connection.read_once(buffer.data(), buffer.size());
    if (got <= 0) {
        if (got < 0) report_silence(imon);
        drop_imon();
        return 0;
    }
    imon_connection.discard_pending();
    return static_cast<std::size_t>(got);
}

bool imon_open() {
    if (!settings_valid(imon) || imon_link == Link::failed) return false;
    if (imon_link == Link::open) return true;
    if (!connect_to(imon, imon_connection)) {
        imon_link = Link::failed;
        return false;
    }
    imon_link = Link::open;
    if (!imon.extra.empty()) {
        // The password goes to the daemon only; its answer is not looked at.
        char line[PASS_LINE];
        fmt_bounded(line, sizeof line, "pass %s", imon.extra.c_str());
        std::vector<char> answer(MAX_ANSWER);
        if (imon_connection.send_text(std::string(line) + "\r\n") != 0) {
            drop_imon();
            return false;
        }
        if (imon_receive(answer) == 0) return false;
    }
    return true;
}

// Sends command on the open connection; the answer's value, "" when the exchange failed.
bool imon_query(const std::string& command, std::string* value) {
    value->clear();
    if (imon_connection.send_text(command + "\r\n") != 0) {
        drop_imon();
        return false;
    }
    std::vector<char> answer(MAX_ANSWER);
    const std::size_t length = imon_receive(answer);
    if (length == 0) return false;
    return imon_answer_value(std::string_view(answer.data(), length), value);
}

std::vector<std::string> words_of(const std::string& text, std::size_t max_length) {
    std::vector<std::string> words;
    for (std::size_t at = text.find_first_not_of(" \t\r\n"); at != std::string::npos;) {
        const std::size_t end = text.find_first_of(" \t\r\n", at);
        words.push_back(text.substr(at, std::min(end, text.size()) - at).substr(0, max_length));
        at = text.find_first_not_of(" \t\r\n", end == std::string::npos ? text.size() : end);
    }
    return words;
}

bool fresh(const std::string& key) { return is_fresh(cache_age(&imon_cache, key.c_str()), IMON_FRESH_MS); }

void answer_stored(ExprValue* result, SampleCache* cache, const std::string& key, const char* otherwise) {
    const char* text = cache_get(cache, key.c_str(), nullptr);
    expr_set_string(result, text ? text : otherwise);
}

// ---- telephone monitor

void refresh_call() {
    if (is_fresh(cache_age(&telmon_cache, nullptr), TELMON_FRESH_MS) || telmon_failed) return;
    NetConnection connection;
    if (!connect_to(telmon, connection)) {
        telmon_failed = true;
        return;
    }
    char buffer[MAX_CALL];
    const long got = connection.read_once(buffer, sizeof buffer);
    if (got < 0) report_silence(telmon);
    if (got <= 0) return;
    const std::string message(buffer, static_cast<std::size_t>(got));
    if (message == previous_call) return;
    const TelmonCall call = telmon_parse(message);
    cache_put(&telmon_cache, "time", call.time.c_str());
    cache_put(&telmon_cache, "date", call.date.c_str());
    cache_put(&telmon_cache, "number", call.number.c_str());
    cache_put(&telmon_cache, "msn", call.msn.c_str());
    std::string name;
    if (!phonebook_lookup(telmon.extra.c_str(), call.number, &name)) name = call.number;
    cache_put(&telmon_cache, "name", name.c_str());
    if (!phonebook_lookup(telmon.extra.c_str(), call.msn, &name)) name = call.msn;
    cache_put(&telmon_cache, "msnname", name.c_str());
    previous_call = message;
}

// ---- functions

// imon(command): the daemon's answer to any command.
void my_imon(ExprValue* result, ExprValue* command_arg) {
    const std::string command = arg_string(command_arg);
    if (!fresh(command)) {
        if (!imon_open()) {
            expr_set_string(result, "");
            return;
        }
        std::string value;
        imon_query(command, &value);
        cache_put(&imon_cache, command.c_str(), value.c_str());
    }
    answer_stored(result, &imon_cache, command, "");
}

// imon::version(): asked once; the answer's text after its first blank.
void my_version(ExprValue* result) {
    if (!cache_get(&imon_cache, "version", nullptr)) {
        if (!imon_open()) {
            expr_set_string(result, "");
            return;
        }
        std::string value;
        imon_query("version", &value);
        const std::size_t blank = value.find(' ');
        cache_put(&imon_cache, "version", blank == std::string::npos ? "" : value.c_str() + blank + 1);
    }
    answer_stored(result, &imon_cache, "version", "");
}

// The rate and quantity answers: words_needed words, of which in_word and out_word (from 0)
// are stored under "<name> <channel> in" and "... out".
void channel_pair(ExprValue* result, const char* name, std::size_t words_needed, std::size_t in_word,
                  std::size_t out_word, ExprValue* channel_arg, ExprValue* direction_arg) {
    // The command ("rate ppp0") is also the front of its keys ("rate ppp0 in").
    const std::string command = std::string(name) + " " + arg_string(channel_arg);
    if (!fresh(command + " in")) {
        std::string value;
        std::vector<std::string> words;
        if (imon_open() && imon_query(command, &value)) words = words_of(value, MAX_WORD);
        if (words.size() < words_needed) {
            expr_set_string(result, "");
            return;
        }
        cache_put(&imon_cache, (command + " in").c_str(), words[in_word].c_str());
        cache_put(&imon_cache, (command + " out").c_str(), words[out_word].c_str());
    }
    answer_stored(result, &imon_cache, command + " " + arg_string(direction_arg), "");
}

// imon::rates(channel, "in" or "out")
void my_rates(ExprValue* result, ExprValue* channel, ExprValue* direction) {
    channel_pair(result, "rate", 2, 0, 1, channel, direction);
}

// imon::quantity(channel, "in" or "out")
void my_quantity(ExprValue* result, ExprValue* channel, ExprValue* direction) {
    channel_pair(result, "quantity", 4, 1, 3, channel, direction);
}

// imon::status(channel): "1" online, "0" not, "-1" failure.
void my_status(ExprValue* result, ExprValue* channel_arg) {
    const std::string key = std::string("status ") + arg_string(channel_arg);
    if (!settings_valid(imon)) {
        expr_set_string(result, "-1");
        return;
    }
    if (!fresh(key)) {
        std::string value;
        std::vector<std::string> words;
        if (imon_open() && imon_query(key, &value)) words = words_of(value, MAX_ANSWER);
        if (words.empty()) {
            expr_set_string(result, "-1");
            return;
        }
        cache_put(&imon_cache, key.c_str(), strcasecmp(words[0].c_str(), "Online") == 0 ? "1" : "0");
    }
    answer_stored(result, &imon_cache, key, "-1");
}

// imon::telmon(field): time, date, number, msn, name or msnname of the latest call.
void my_telmon(ExprValue* result, ExprValue* field) {
    if (!settings_valid(telmon)) {
        expr_set_string(result, "");
        return;
    }
    refresh_call();
    answer_stored(result, &telmon_cache, arg_string(field), "");
}

}  // namespace

// ---- reply readers

bool imon_answer_value(std::string_view answer, std::string* value) {
    while (answer.size() > 1 && (answer.back() == '\r' || answer.back() == '\n')) answer.remove_suffix(1);
    if (answer.starts_with("OK ")) {
        value->assign(answer.substr(3));
    } else if (answer.size() > 2 && answer.ends_with("OK")) {
        value->assign(answer.substr(0, answer.size() - 2));
    } else if (answer == "OK") {
        value->assign("OK");
    } else {
        value->clear();
        return false;
    }
    return true;
}

TelmonCall telmon_parse(std::string_view message) {
    TelmonCall call;
    std::string* targets[] = {&call.date, &call.time, &call.number, &call.msn};
    std::size_t at = 0;
    for (std::string* target : targets) {
        at = message.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos) break;
        std::size_t end = message.find_first_of(" \t\r\n", at);
        if (end == std::string_view::npos) end = message.size();
        target->assign(message.substr(at, end - at));
        at = end;
    }
    call.date.resize(std::min(call.date.size(), MAX_DATE_TIME));
    call.time.resize(std::min(call.time.size(), MAX_DATE_TIME));
    // year-month-day: the separators stand at 4 and 7; day.month.year.
    const std::string& date = call.date;
    const std::string year = date.substr(0, 4);
    const std::string month = date.size() > 5 ? date.substr(5, 2) : "";
    const std::string day = date.size() > 8 ? date.substr(8) : "";
    call.date = day + "." + month + "." + year;
    return call;
}

bool phonebook_lookup(const char* path, const std::string& number, std::string* name) {
    // An empty number (a caller without one) would match the first entry of the book.
    if (number.empty()) return false;
    ProcFile file(std::fopen(path, "r"));
    if (!file) return false;
    char line[256];
    while (read_line(file.get(), line, sizeof line)) {
        if (line[0] == '#' || std::strncmp(line, number.c_str(), number.size()) != 0) continue;
        const char* equals = std::strchr(line, '=');
        if (!equals) return false;
        std::string text(equals + 1);
        std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
        *name = text.substr(0, text.find(','));
        return true;
    }
    return false;
}

// ---- init

int plugin_init_imon() {
    cache_init(&imon_cache);
    cache_init(&telmon_cache);
    expr_register_function("imon", 1, my_imon);
    expr_register_function("imon::version", 0, my_version);
    expr_register_function("imon::rates", 2, my_rates);
    expr_register_function("imon::quantity", 2, my_quantity);
    expr_register_function("imon::status", 1, my_status);
    expr_register_function("imon::telmon", 1, my_telmon);
    return 0;
}

// ---- exit

void plugin_exit_imon() {
    if (imon_link == Link::open) imon_connection.send_text("quit\r\n");
    imon_connection.close();
    imon_link = Link::closed;
    imon.state = 0;
    telmon.state = 0;
    telmon_failed = false;
    previous_call.clear();
    cache_release(&imon_cache);
    cache_release(&telmon_cache);
}
