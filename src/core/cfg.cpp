#include "core/cfg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "core/log.h"

namespace {

struct ConfigEntry {
    std::string key;    // full key, in the case it was first stored with
    std::string value;  // exactly as stored; evaluated only by the lookups
    int priority;       // 0 from the file, 1 from -c
};

// Entries are held by pointer: callers keep the value texts cfg_lookup_raw hands out,
// and re-sorting must not move them.
std::vector<std::unique_ptr<ConfigEntry>> entries;
std::string file_path;
// Changes with every file read and every release: what was said about one configuration is
// news again for the next.
unsigned long generation = 0;

// The block language allows sections nested this deep, terminator included.
constexpr std::size_t kSectionSize = 256;
// A physical line longer than this is read as several lines.
constexpr int kLineSize = 256;

constexpr char kMask[] = "********";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Plain ASCII comparison, so the order does not depend on the locale.
int compare_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(lower(*a));
        const unsigned char y = static_cast<unsigned char>(lower(*b));
        if (x != y || x == 0) return x - y;
    }
}

bool starts_with_nocase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// Passwords (POP3 password%d, the router monitor's Pass, ...) never reach a message.
bool is_secret(const std::string& key) {
    std::string low(key);
    for (char& c : low) c = lower(c);
    return low.find("pass") != std::string::npos;
}

const char* shown_value(const std::string& key, const std::string& value) {
    return is_secret(key) ? kMask : value.c_str();
}


void sort_entries() {
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return compare_nocase(a->key.c_str(), b->key.c_str()) < 0; });
}

ConfigEntry* find_entry(const std::string& key) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key, [](const auto& entry, const std::string& k) {
        return compare_nocase(entry->key.c_str(), k.c_str()) < 0;
    });
    if (it == entries.end() || compare_nocase((*it)->key.c_str(), key.c_str()) != 0) return nullptr;
    return it->get();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cleans one line in place and returns its start: leading and trailing blanks go, a line feed
// outside quotes ends the text, and with comments on so does an unescaped "#".
char* cfg_strip(char* text, bool comments) {
    while (is_blank(*text)) ++text;
    char* p = text;
    while (*p) {
        if (*p == '"' || *p == '\'') {
            // Nothing inside quotes ends the line or starts a comment.
            const char quote = *p++;
            while (*p && *p != quote && *p != '\n' && *p != '\r') ++p;
            if (*p == quote) ++p;
            continue;
        }
        if (*p == '\n' || (comments && *p == '#' && (p == text || p[-1] != '\\'))) {
            *p = 0;
            break;
        }
        // The carriage return of a DOS line end.
        if (*p == '\r' && p[1] == '\n') *p = ' ';
        ++p;
    }
    std::size_t n = std::strlen(text);
    while (n > 0 && is_blank(text[n - 1])) text[--n] = 0;
    return text;
}

void cfg_add(const std::string& section, const char* key, const char* value, int priority) {
    const std::string full = cfg_full_key(section.c_str(), key);
    if (ConfigEntry* entry = find_entry(full)) {
        if (priority < entry->priority) return;
        log_debug("cfg: Warning: key <%s>: value <%s> overwritten with <%s>", full.c_str(),
                  shown_value(full, entry->value), is_secret(full) ? kMask : value);
        entry->value = value;
        return;
    }
    entries.push_back(std::make_unique<ConfigEntry>(ConfigEntry{full, value, priority}));
    sort_entries();
}

// The checks on a file's status; each failing one reports its message.
int check_status(const char* path, const struct stat& st) {
    // An empty configuration on purpose.
    if (S_ISCHR(st.st_mode) && std::strcmp(path, "/dev/null") == 0) return 0;

    int result = 0;
    if (!S_ISREG(st.st_mode)) {
        log_error("security error: '%s' is not a regular file", path);
        result = -1;
    }
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
        log_error("security error: owner and/or group of '%s' don't match", path);
        result = -1;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        log_error("security error: group or other have access to '%s'", path);
        result = -1;
    }
    return result;
}

// A file that cannot be opened is not read in any case; its status by name only finds the
// message that tells why.
void report_unopened(const char* path, int open_error) {
    struct stat st;
    if (stat(path, &st) != 0) {
        log_error("stat(%s) failed: %s", path, std::strerror(errno));
        return;
    }
    if (check_status(path, st) != 0) return;
    log_error("open(%s) failed: %s", path, std::strerror(open_error));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Parses the file behind the open descriptor (taken over); path names it in messages.
int cfg_parse_file(const char* path, int fd) {
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "r"));
    if (!file) {
        log_error("open(%s) failed: %s", path, std::strerror(errno));
        close(fd);
        return -1;
    }

    std::string section;
    // Where each level of the section path was opened, for the message of a block that is
    // never closed: the line and the block's head as written.
    struct Opened {
        int line;
        std::string head;
    };
    std::vector<Opened> opened;
    char buffer[kLineSize];
    int line = 0;
    while (std::fgets(buffer, sizeof buffer, file.get())) {
        ++line;
        char* key = cfg_strip(buffer, true);
        if (*key == 0) continue;

        char* value = key;
        while (*value && !is_blank(*value)) ++value;
        if (*value) *value++ = 0;
        value = cfg_strip(value, true);

        std::size_t length = std::strlen(value);
        const bool opens = length > 0 && value[length - 1] == '{';
        if (opens) {
            value[length - 1] = 0;
            value = cfg_strip(value, false);
        } else if (length > 0 && value[0] == '"' && value[length - 1] == '"') {
            // A lone '"' is both ends and becomes empty.
            value[length - 1] = 0;
            if (length > 1) ++value;
        }

        const bool closes = std::strcmp(key, "}") == 0;
        if (closes) *key = 0;

        if (closes && (opens || *value)) {
            log_error("error in config file '%s' line %d: garbage after '}'", path, line);
            return -1;
        }
        if (!cfg_valid_name(key, false)) {
            log_error("error in config file '%s' line %d: key '%s' is invalid", path, line, key);
            return -1;
        }
        if (opens && !cfg_valid_name(value, true)) {
            log_error("error in config file '%s' line %d: section '%s' is invalid", path, line, value);
            return -1;
        }

        if (opens) {
            std::string next = section;
            if (!next.empty()) next += '.';
            next += key;
            if (*value) {
                next += ':';
                next += value;
            }
            if (next.size() + 1 > kSectionSize) {
                log_error("error in config file '%s' line %d: section buffer overflow", path, line);
                return -1;
            }
            // A "." in the name is a level of its own when closing: one entry per level.
            const std::string head = *value ? std::string(key) + " " + value : std::string(key);
            for (std::size_t levels = std::count(next.begin() + static_cast<std::ptrdiff_t>(section.size()),
                                                 next.end(), '.') +
                                      (section.empty() ? 1 : 0);
                 levels > 0; --levels)
                opened.push_back({line, head});
            section = std::move(next);
            continue;
        }
        if (closes) {
            if (section.empty()) {
                log_error("error in config file '%s' line %d: unmatched closing brace", path, line);
                return -1;
            }
            // A "." inside a section name counts as a level here too.
            const std::size_t dot = section.rfind('.');
            section.erase(dot == std::string::npos ? 0 : dot);
            if (!opened.empty()) opened.pop_back();
            continue;
        }
        cfg_add(section, key, value, 0);
    }
    if (!section.empty()) {
        log_error("error in config file '%s' line %d: unbalanced braces", path, line);
        if (!opened.empty())
            log_error("  the block '%s {' of line %d is never closed", opened.back().head.c_str(), opened.back().line);
        return -1;
    }
    return 0;
}

void cfg_dump(const char* path) {
    int width = 1;
    for (const auto& entry : entries) width = std::max(width, static_cast<int>(entry->key.size()));
    log_info("Dump of %s:", path);
    for (const auto& entry : entries)
        log_info("  %-*s %s", width, entry->key.c_str(), shown_value(entry->key, entry->value));
    log_info(" ");
}

}  // namespace

std::string cfg_full_key(const char* section, const char* key) {
    std::string full;
    if (section && *section) {
        full = section;
        full += '.';
    }
    if (key) full += key;
    return full;
}

bool cfg_is_secret(const char* full_key) { return full_key != nullptr && is_secret(full_key); }

bool cfg_valid_name(const char* name, bool allow_leading_digit) {
    if (name == nullptr) return true;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool first = p == name;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') continue;
        if (c >= '0' && c <= '9' && (allow_leading_digit || !first)) continue;
        if ((c == '.' || c == '-') && !first) continue;
        return false;
    }
    return true;
}

int cfg_override(const char* text) {
    if (text == nullptr) return -1;
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    char* key = cfg_strip(copy.data(), false);
    char* equals = std::strchr(key, '=');
    if (equals == nullptr) return -1;
    *equals = 0;
    const char* value = equals + 1;
    if (*key == 0 || *value == 0 || !cfg_valid_name(key, false)) return -1;
    cfg_add("", key, value, 1);
    return 0;
}

namespace {

// Opens the file and checks it on the open descriptor, so the file read is the file checked
// (a name checked first could be replaced before it is opened). Without blocking: a FIFO
// there must not hang the start; it fails the check. The descriptor, or -1.
int open_checked(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report_unopened(path, errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        log_error("stat(%s) failed: %s", path, std::strerror(errno));
        close(fd);
        return -1;
    }
    // An insecure file is not read at all.
    if (check_status(path, st) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int cfg_read_file(const char* path) {
    const int fd = open_checked(path);
    if (fd < 0) return -1;
    if (cfg_parse_file(path, fd) != 0) return -1;
    file_path = path;
    ++generation;
    if (verbose_level >= 2) cfg_dump(path);
    return 0;
}

int cfg_check_readable(const char* path) {
    const int fd = open_checked(path);
    if (fd < 0) return -1;
    // Parsed into a scratch table: properties point into the stored texts, which stay put.
    std::vector<std::unique_ptr<ConfigEntry>> running;
    running.swap(entries);
    const int result = cfg_parse_file(path, fd);
    entries.swap(running);
    return result;
}

const char* cfg_file_path() { return file_path.c_str(); }

void cfg_explain_missing(const char* section, const char* key) {
    const char* raw = cfg_lookup_raw(section, key, nullptr);
    if (raw != nullptr && *raw != '\0') {
        // A string literal that is empty is meant so; anything else was meant as a value.
        const std::size_t length = std::strlen(raw);
        if ((raw[0] == '\'' || raw[0] == '"') && raw[length - 1] == raw[0]) return;
        const bool word = std::all_of(raw, raw + length, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (word)
            log_error("  the value %s is an expression (an unset variable) whose result is empty; "
                      "a word is written in quotes: '%s'", raw, raw);
        else
            log_error("  the value %s is an expression whose result is empty", raw);
        return;
    }
    if (section == nullptr || *section == '\0' || !cfg_list_keys(section).empty()) return;
    std::string head = section;
    std::replace(head.begin(), head.end(), ':', ' ');
    log_error("  there is no section '%s { ... }' in %s", head.c_str(), file_path.c_str());
}

unsigned long cfg_generation() { return generation; }

std::string cfg_place(const char* section, const char* key) {
    std::string place = file_path.empty() ? "" : file_path + ", ";
    if (section != nullptr && *section != '\0') place += std::string("section '") + section + "', ";
    place += std::string("key '") + (key ? key : "") + "'";
    return place;
}

const char* cfg_lookup_raw(const char* section, const char* key, const char* defval) {
    const ConfigEntry* entry = find_entry(cfg_full_key(section, key));
    return entry ? entry->value.c_str() : defval;
}

std::string cfg_list_keys(const char* section) {
    const std::string prefix = std::string(section ? section : "") + ".";
    std::string list;
    bool first = true;
    for (const auto& entry : entries) {
        if (!starts_with_nocase(entry->key, prefix)) continue;
        if (!first) list += '|';
        list.append(entry->key, prefix.size());
        first = false;
    }
    return list;
}

int cfg_rename(const char* section, const char* old_key, const char* new_key) {
    const char* s = section ? section : "";
    const char* o = old_key ? old_key : "";
    const char* k = new_key ? new_key : "";
    ConfigEntry* entry = find_entry(cfg_full_key(section, old_key));
    if (entry == nullptr) {
        log_error("internal error: cfg_rename(%s, %s, %s) failed: entry not found!", s, o, k);
        return -1;
    }
    const std::string renamed = cfg_full_key(section, new_key);
    if (find_entry(renamed)) {
        log_info("cfg_rename(%s, %s, %s) failed: entry already exists!", s, o, k);
        return -1;
    }
    entry->key = renamed;
    sort_entries();
    return 0;
}

void cfg_release() {
    ++generation;
    entries.clear();
    entries.shrink_to_fit();
    file_path.clear();
    file_path.shrink_to_fit();
}
