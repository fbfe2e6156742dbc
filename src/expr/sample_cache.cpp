#include "expr/sample_cache.h"

#include <regex.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

CacheClock clock_override = nullptr;

// Column extraction shares one result buffer; callers copy what they keep.
char column_buffer[256];

constexpr int NO_COLUMN = -1;

bool key_less(const SampleEntry& a, const SampleEntry& b) { return strcasecmp(a.key.c_str(), b.key.c_str()) < 0; }

void sort_entries(SampleCache* cache) {
    auto& entries = cache->entries;
    auto& order = cache->by_key;
    order.resize(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    // Stable, so that keys equal but for case keep their store order.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return key_less(entries[static_cast<std::size_t>(a)], entries[static_cast<std::size_t>(b)]);
    });
    ++cache->layout;
    for (std::size_t k = 0; k < order.size(); ++k)
        entries[static_cast<std::size_t>(order[k])].first_of_its_key =
            k == 0 || strcasecmp(entries[static_cast<std::size_t>(order[k - 1])].key.c_str(),
                                 entries[static_cast<std::size_t>(order[k])].key.c_str()) != 0;
    cache->sorted = 1;
}

SampleCache::Found& found_slot(SampleCache* cache, const char* key) {
    if (cache->found.empty()) cache->found.resize(SampleCache::FOUND_KEPT);
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* p = key; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    return cache->found[hash % SampleCache::FOUND_KEPT];
}

SampleEntry* find_entry(SampleCache* cache, const char* key, bool sort) {
    if (!key) return nullptr;
    auto& entries = cache->entries;
    if (sort && !cache->sorted) sort_entries(cache);
    if (cache->sorted) {
        SampleCache::Found& found = found_slot(cache, key);
        if (found.layout == cache->layout && found.key == key) return &entries[static_cast<std::size_t>(found.position)];
        const auto& order = cache->by_key;
        auto it = std::lower_bound(order.begin(), order.end(), key, [&](std::int32_t i, const char* k) {
            return strcasecmp(entries[static_cast<std::size_t>(i)].key.c_str(), k) < 0;
        });
        if (it != order.end() && strcasecmp(entries[static_cast<std::size_t>(*it)].key.c_str(), key) == 0) {
            found = {key, *it, cache->layout};
            return &entries[static_cast<std::size_t>(*it)];
        }
    }
    // No two entries have exactly the same key, so the order of this scan does not matter.
    for (auto& entry : entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

int find_column(const SampleCache* cache, const char* name) {
    if (!name || !*name) return NO_COLUMN;
    const auto& columns = cache->columns;
    auto it = std::lower_bound(columns.begin(), columns.end(), name, [](const SampleColumn& c, const char* n) {
        return strcasecmp(c.name.c_str(), n) < 0;
    });
    if (it != columns.end() && strcasecmp(it->name.c_str(), name) == 0) return it->number;
    return NO_COLUMN;
}

const char* slot_text(const SampleSlot& slot) {
    const char* text = slot.text();
    return text ? text : "";
}

// Field number of text, fields separated by runs of delimiters, into the shared buffer.
const char* extract_column(const char* text, int number, const char* delimiters) {
    if (number == NO_COLUMN) return text;
    const char* p = text;
    for (int field = 0;; ++field) {
        p += std::strspn(p, delimiters);
        if (!*p) break;
        std::size_t length = std::strcspn(p, delimiters);
        if (field == number) {
            length = std::min(length, sizeof column_buffer - 1);
            std::memcpy(column_buffer, p, length);
            column_buffer[length] = 0;
            return column_buffer;
        }
        p += length;
    }
    column_buffer[0] = 0;
    return column_buffer;
}

// The number in a column of the sample at a slot, parsed once per sample and column.
double slot_value(const SampleCache* cache, const SampleEntry& entry, int position, int column) {
    for (const auto& p : entry.parsed)
        if (p.slot == position && p.column == column) return p.value;
    const double value =
        std::atof(extract_column(slot_text(entry.slots[static_cast<std::size_t>(position)]), column, cache->delimiters.c_str()));
    auto& memo = entry.parsed[entry.parsed_next];
    entry.parsed_next ^= 1;
    memo = {position, column, value};
    return value;
}

void forget_parsed(const SampleEntry& entry, int position) {
    for (auto& p : entry.parsed)
        if (p.slot == position) p.slot = -1;
}

bool older_than(const SampleSlot& slot, long long seconds, long long microseconds) {
    return slot.seconds < seconds || (slot.seconds == seconds && slot.microseconds < microseconds);
}

double entry_delta(const SampleCache* cache, const SampleEntry& entry, int column, int delay) {
    const int count = static_cast<int>(entry.slots.size());
    const SampleSlot& newest = entry.slots[entry.index];
    if (delay == 0) return slot_value(cache, entry, entry.index, column);

    // Target time: the newest sample's time minus the delay, normalised.
    long long target_us = static_cast<long long>(newest.microseconds) - static_cast<long long>(delay) * 1000;
    long long target_s = newest.seconds + target_us / 1000000;
    target_us %= 1000000;
    if (target_us < 0) {
        target_us += 1000000;
        --target_s;
    }

    int i = 1;
    for (; i < count; ++i) {
        const SampleSlot& slot = entry.slots[(entry.index + i) % count];
        if (slot.seconds == 0) {
            --i;  // empty: the sample one step newer is the oldest there is
            break;
        }
        if (older_than(slot, target_s, target_us)) break;
    }
    if (i >= count) i = count - 1;  // the whole history is younger than the target: take the oldest
    if (i == 0) return 0;

    const int position = (entry.index + i) % count;
    const SampleSlot& reference = entry.slots[static_cast<std::size_t>(position)];
    double dv = slot_value(cache, entry, entry.index, column) - slot_value(cache, entry, position, column);
    double dt = (newest.seconds - reference.seconds) + (newest.microseconds - reference.microseconds) / 1000000.0;
    // A counter that went backwards (reset or wrap) reads 0 for one interval.
    if (dt > 0 && dv >= 0) return dv / dt;
    return 0;
}

// A file is read in the same order every time, so the key stored after the last one is
// usually the one that followed it before. The guess stands only where the sorted search would
// land: on a key equal to this one, with no key before it that equals it but for case.
SampleEntry* next_in_store_order(SampleCache* cache, const char* key) {
    auto& entries = cache->entries;
    if (!cache->sorted || cache->last_stored < 0 || static_cast<std::size_t>(cache->last_stored) >= entries.size())
        return nullptr;
    const std::int32_t guess = entries[static_cast<std::size_t>(cache->last_stored)].next_stored;
    if (guess < 0 || static_cast<std::size_t>(guess) >= entries.size()) return nullptr;
    const auto at = static_cast<std::size_t>(guess);
    if (!entries[at].first_of_its_key || entries[at].key != key) return nullptr;
    return &entries[at];
}

SampleEntry* store(SampleCache* cache, const char* key, const char* text, int slot_count) {
    if (!key || !text) return nullptr;
    SampleEntry* entry = next_in_store_order(cache, key);
    if (!entry) entry = find_entry(cache, key, false);
    if (!entry) {
        cache->sorted = 0;
        ++cache->layout;
        entry = &cache->entries.emplace_back();
        entry->key = key;
        entry->index = 0;
        entry->slots.resize(slot_count);
    } else if (static_cast<int>(entry->slots.size()) < slot_count) {
        entry->slots.resize(slot_count);
    }

    const auto position = static_cast<std::int32_t>(entry - cache->entries.data());
    if (cache->last_stored >= 0 && static_cast<std::size_t>(cache->last_stored) < cache->entries.size())
        cache->entries[static_cast<std::size_t>(cache->last_stored)].next_stored = position;
    cache->last_stored = position;

    const int count = static_cast<int>(entry->slots.size());
    if (count > 1) entry->index = entry->index == 0 ? count - 1 : entry->index - 1;

    SampleSlot& slot = entry->slots[entry->index];
    forget_parsed(*entry, entry->index);
    const std::size_t length = std::strlen(text);
    // Grows in steps of 16 bytes, so that a steady stream of samples does not allocate.
    const auto grown = static_cast<std::int32_t>(((length + 1) / 16 + 1) * 16);
    std::memcpy(slot.reserve(length + 1, grown), text, length + 1);

    cache_now(&cache->last_update);
    slot.seconds = static_cast<std::int32_t>(cache->last_update.tv_sec);
    slot.microseconds = static_cast<std::int32_t>(cache->last_update.tv_usec);
    return entry;
}

}  // namespace

void cache_now(timeval* now) {
    if (clock_override)
        clock_override(now);
    else
        gettimeofday(now, nullptr);
}

void cache_set_clock(CacheClock clock) { clock_override = clock; }

int cache_elapsed_ms(const timeval& then, const timeval& now) {
    // 64-bit arithmetic: the age of a never-set stamp is the current time in milliseconds,
    // which does not fit 32 bits; it saturates instead of wrapping into a small age.
    long long ms = (static_cast<long long>(now.tv_sec) - then.tv_sec) * 1000 +
                   (static_cast<long long>(now.tv_usec) - then.tv_usec) / 1000;
    return static_cast<int>(std::clamp<long long>(ms, INT_MIN, INT_MAX));
}

void cache_init(SampleCache* cache) {
    cache->sorted = 0;
    cache->last_update = {};
    cache->patterns.reset();
    cache->last_stored = -1;
    cache->entries.clear();
    cache->by_key.clear();
    ++cache->layout;
    cache->columns.clear();
    cache->delimiters = " \t\n";
}

void cache_set_delimiters(SampleCache* cache, const char* delimiters) {
    cache->delimiters = delimiters;
    // Columns split differently now.
    for (const auto& entry : cache->entries)
        for (auto& p : entry.parsed) p.slot = -1;
}

void cache_set_column(SampleCache* cache, int number, const char* name) {
    cache->columns.push_back({name, number});
    std::stable_sort(cache->columns.begin(), cache->columns.end(), [](const SampleColumn& a, const SampleColumn& b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
}

SampleEntry* cache_put(SampleCache* cache, const char* key, const char* text) { return store(cache, key, text, 1); }

SampleEntry* cache_put_delta(SampleCache* cache, const char* key, const char* text) {
    return store(cache, key, text, CACHE_DELTA_SLOTS);
}

int cache_age(SampleCache* cache, const char* key) {
    timeval now;
    cache_now(&now);
    if (!key) return cache_elapsed_ms(cache->last_update, now);
    const SampleEntry* entry = find_entry(cache, key, true);
    if (!entry) return -1;
    const SampleSlot& newest = entry->slots[entry->index];
    return cache_elapsed_ms({newest.seconds, newest.microseconds}, now);
}

const char* cache_get(SampleCache* cache, const char* key, const char* column) {
    const SampleEntry* entry = find_entry(cache, key, true);
    if (!entry) return nullptr;
    return extract_column(slot_text(entry->slots[entry->index]), find_column(cache, column), cache->delimiters.c_str());
}

double cache_get_delta(SampleCache* cache, const char* key, const char* column, int delay) {
    const SampleEntry* entry = find_entry(cache, key, true);
    if (!entry) return 0;
    return entry_delta(cache, *entry, find_column(cache, column), delay);
}

// A few patterns per cache: the dashboards ask the same ones at every refresh.
struct CompiledPatterns {
    static constexpr std::size_t MAX = 4;
    struct Entry {
        std::string text;
        regex_t regex;
        // Positions of the matching entries, valid while the cache's layout is the same.
        std::vector<std::int32_t> matches;
        std::uint64_t layout = 0;
    };
    std::vector<std::unique_ptr<Entry>> entries;
    ~CompiledPatterns() {
        for (auto& e : entries) regfree(&e->regex);
    }
};

void CompiledPatternsDeleter::operator()(CompiledPatterns* patterns) const { delete patterns; }

namespace {

// The compiled pattern, or nullptr after reporting why it does not compile (reported again at
// every call, as a pattern that is not kept).
CompiledPatterns::Entry* compiled_pattern(SampleCache* cache, const char* pattern) {
    if (!cache->patterns) cache->patterns.reset(new CompiledPatterns);
    auto& entries = cache->patterns->entries;
    for (const auto& e : entries)
        if (e->text == pattern) return e.get();
    auto entry = std::make_unique<CompiledPatterns::Entry>();
    const int status = regcomp(&entry->regex, pattern, REG_ICASE | REG_NOSUB);
    if (status != 0) {
        char reason[32];
        regerror(status, &entry->regex, reason, sizeof reason);
        log_error("error in regular expression: %s", reason);
        return nullptr;
    }
    entry->text = pattern;
    // The oldest makes room; a dashboard with more patterns per cache compiles some again.
    if (entries.size() == CompiledPatterns::MAX) {
        regfree(&entries.front()->regex);
        entries.erase(entries.begin());
    }
    entries.push_back(std::move(entry));
    return entries.back().get();
}

}  // namespace

double cache_get_regex(SampleCache* cache, const char* pattern, const char* column, int delay) {
    if (!pattern) return 0;
    CompiledPatterns::Entry* compiled = compiled_pattern(cache, pattern);
    if (!compiled) return 0;
    if (!cache->sorted) sort_entries(cache);
    // Keys are matched again only when entries came or moved.
    if (compiled->layout != cache->layout) {
        compiled->matches.clear();
        for (const std::int32_t i : cache->by_key)
            if (regexec(&compiled->regex, cache->entries[static_cast<std::size_t>(i)].key.c_str(), 0, nullptr, 0) == 0)
                compiled->matches.push_back(i);
        compiled->layout = cache->layout;
    }
    // The rate of each matching entry is taken from the entry itself rather than by a second
    // lookup, which could land on another key that differs only in case.
    const int number = find_column(cache, column);
    double sum = 0;
    for (const std::int32_t i : compiled->matches) sum += entry_delta(cache, cache->entries[static_cast<std::size_t>(i)], number, delay);
    return sum;
}

void cache_release(SampleCache* cache) {
    cache->entries.clear();
    cache->entries.shrink_to_fit();
    cache->by_key.clear();
    cache->by_key.shrink_to_fit();
    cache->found.clear();
    cache->found.shrink_to_fit();
    ++cache->layout;
    cache->columns.clear();
    cache->columns.shrink_to_fit();
    cache->sorted = 0;
    cache->last_update = {};
    cache->patterns.reset();
    cache->last_stored = -1;
}
