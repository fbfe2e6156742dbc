// Sample cache: named text samples with time stamps, columns, rates per second and
// regular-expression sums. Each data plugin owns its caches as process-wide state.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// One sample. Seconds 0 marks an empty slot. A text buffer of the smallest capacity lives in
// the slot itself: most samples are short counters, and a store then writes one cache line
// instead of a slot and a separate allocation.
class SampleSlot {
public:
    static constexpr std::int32_t INLINE_CAPACITY = 16;

    std::int32_t capacity = 0;  // of the text buffer; 0 while there is none
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;

    SampleSlot() = default;
    SampleSlot(SampleSlot&& other) noexcept { take(other); }
    SampleSlot& operator=(SampleSlot&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    SampleSlot(const SampleSlot&) = delete;
    SampleSlot& operator=(const SampleSlot&) = delete;
    ~SampleSlot() { release(); }

    // The text, or nullptr when nothing was stored.
    const char* text() const { return capacity == 0 ? nullptr : capacity <= INLINE_CAPACITY ? small : big; }
    // A buffer of at least need bytes: the old one when it fits, else one of the given capacity.
    char* reserve(std::size_t need, std::int32_t grown) {
        if (capacity == 0 || need > static_cast<std::size_t>(capacity)) {
            release();
            if (grown > INLINE_CAPACITY) big = new char[static_cast<std::size_t>(grown)];
            capacity = grown;
        }
        return capacity <= INLINE_CAPACITY ? small : big;
    }

private:
    union {
        char small[INLINE_CAPACITY] = {};
        char* big;
    };
    void release() {
        if (capacity > INLINE_CAPACITY) delete[] big;
        capacity = 0;
    }
    void take(SampleSlot& other) {
        capacity = other.capacity;
        seconds = other.seconds;
        microseconds = other.microseconds;
        std::memcpy(small, other.small, sizeof small);  // the inline text or the pointer, whichever it holds
        other.capacity = 0;
    }
};

// The slots form a ring filled backwards: newest at index, the one before at index + 1, ...
struct SampleEntry {
    std::string key;
    std::int32_t index = 0;
    std::vector<SampleSlot> slots;  // 1 for plain entries, 64 for rate entries
    std::int32_t next_stored = -1;  // position of the entry stored after this one last time
    // Set by the sort: no entry before this one has the same key but for case.
    bool first_of_its_key = false;
    // The numbers last read from its samples: the calls of one refresh read the same two
    // samples, and the newest of one refresh is the older sample of the rates of the next.
    struct Parsed {
        std::int32_t slot = -1;  // -1: unused
        std::int32_t column = 0;
        double value = 0;
    };
    mutable Parsed parsed[2];
    mutable std::uint8_t parsed_next = 0;  // the one to replace
};

struct SampleColumn {
    std::string name;
    std::int32_t number = 0;
};

// Patterns of cache_get_regex, compiled once instead of at every call.
struct CompiledPatterns;
struct CompiledPatternsDeleter {
    void operator()(CompiledPatterns* patterns) const;
};

struct SampleCache {
    std::int32_t sorted = 0;
    timeval last_update{};
    // In the order of their first store, which is the order a source is read in, so that a
    // refresh walks them front to back; by_key orders them for searching while sorted is set.
    std::vector<SampleEntry> entries;
    std::vector<std::int32_t> by_key;
    std::vector<SampleColumn> columns;  // sorted by name, case-insensitively
    std::string delimiters = " \t\n";
    std::unique_ptr<CompiledPatterns, CompiledPatternsDeleter> patterns;
    std::int32_t last_stored = -1;  // position of the entry stored last
    std::uint64_t layout = 1;       // changes whenever entries are added or sorted
    // Keys found by the sorted search lately: an expression asks for the same few at every
    // refresh. An answer stands while the layout it was found in does.
    struct Found {
        std::string key;
        std::int32_t position = -1;
        std::uint64_t layout = 0;
    };
    static constexpr std::size_t FOUND_KEPT = 32;
    std::vector<Found> found;
};

constexpr int CACHE_DELTA_SLOTS = 64;

void cache_init(SampleCache* cache);
void cache_set_delimiters(SampleCache* cache, const char* delimiters);
void cache_set_column(SampleCache* cache, int number, const char* name);
SampleEntry* cache_put(SampleCache* cache, const char* key, const char* text);
SampleEntry* cache_put_delta(SampleCache* cache, const char* key, const char* text);
// Milliseconds since the newest sample of key (-1 if unknown), or since the last store (key null).
int cache_age(SampleCache* cache, const char* key);
// Newest sample of key, whole or one column (then in a shared buffer); nullptr if unknown.
const char* cache_get(SampleCache* cache, const char* key, const char* column);
// delay 0: the value itself; otherwise its rate per second over delay milliseconds.
double cache_get_delta(SampleCache* cache, const char* key, const char* column, int delay);
// Sum of cache_get_delta over every key matching a basic, case-insensitive regular expression.
double cache_get_regex(SampleCache* cache, const char* pattern, const char* column, int delay);
void cache_release(SampleCache* cache);

// The clock of every time stamp and age. Plugins with their own time stamps read it too,
// so that tests can set the time instead of sleeping.
using CacheClock = void (*)(timeval* now);
void cache_now(timeval* now);
// Test seam: nullptr restores gettimeofday.
void cache_set_clock(CacheClock clock);
// Milliseconds from then to now, as cache_age computes them (saturated to the int range).
int cache_elapsed_ms(const timeval& then, const timeval& now);
