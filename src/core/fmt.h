// Bounded formatter (conversions %s %d %u %x with optional 0 flag and width) and colour parsing.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes at most size-1 characters and a terminator; returns the characters written.
// Arguments: %s const char*, %d int, %u and %x unsigned int.
int fmt_bounded(char* buffer, std::size_t size, const char* format, ...);

struct Rgba {
    std::uint8_t R;
    std::uint8_t G;
    std::uint8_t B;
    std::uint8_t A;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// RRGGBB or RRGGBBAA hexadecimal text; 0 and *out set, or -1 and *out unchanged.
int parse_rgba(const char* text, Rgba* out);

// Two integers joined by a separator, as in "120x32" or "4+1", read as sscanf's "%d" reads
// them (blanks before a number are skipped). The characters read, or -1 when either number
// is missing; what follows them is the caller's business.
int parse_pair(const char* text, char separator, int* first, int* second);
