#include "core/fmt.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A number conversion never takes more than the widest int ("-2147483648"), fill included.
constexpr int kMaxNumberWidth = 11;

// Writes into the buffer until the limit; every write goes through here so nothing overruns.
struct BoundedWriter {
    char* buffer;
    std::size_t limit;  // size - 1
    std::size_t length = 0;

    bool full() const { return length >= limit; }
    void put(char c) {
        if (!full()) buffer[length++] = c;
    }
};

// Digits of magnitude in base 10 or 16, most significant first; returns their count.
int to_digits(std::uint32_t magnitude, unsigned base, char* out) {
    static constexpr char digits[] = "0123456789abcdef";
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

void put_number(BoundedWriter& out, std::uint32_t magnitude, bool negative, unsigned base, int width,
                bool zero_fill) {
    char digits[16];
    const int count = to_digits(magnitude, base, digits);
    const int body = count + (negative ? 1 : 0);
    if (width > kMaxNumberWidth) width = kMaxNumberWidth;
    const int fill = width > body ? width - body : 0;

    // With zeros the fill goes between the sign and the digits; with blanks before the sign.
    if (!zero_fill)
        for (int i = 0; i < fill; ++i) out.put(' ');
    if (negative) out.put('-');
    if (zero_fill)
        for (int i = 0; i < fill; ++i) out.put('0');
    for (int i = 0; i < count; ++i) out.put(digits[i]);
}

}  // namespace

int fmt_bounded(char* buffer, std::size_t size, const char* format, ...) {
    if (size == 0) return 0;
    BoundedWriter out{buffer, size - 1};

    va_list ap;
    va_start(ap, format);
    const char* p = format;
    while (*p && !out.full()) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        const char* q = p + 1;
        bool zero_fill = false;
        if (*q == '0') {
            zero_fill = true;
            ++q;
        }
        int width = 0;
        while (*q >= '0' && *q <= '9') {
            // Anything past the cap is cut anyway; stop growing so the int cannot overflow.
            if (width < 1000) width = width * 10 + (*q - '0');
            ++q;
        }
        switch (*q) {
        case 's': {
            const char* text = va_arg(ap, const char*);
            if (text)
                for (; *text && !out.full(); ++text) out.put(*text);
            p = q + 1;
            break;
        }
        case 'd': {
            const int value = va_arg(ap, int);
            const bool negative = value < 0;
            // Negate in unsigned arithmetic so INT_MIN has a magnitude too.
            const std::uint32_t magnitude =
                negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
            put_number(out, magnitude, negative, 10, width, zero_fill);
            p = q + 1;
            break;
        }
        case 'u':
            put_number(out, va_arg(ap, unsigned), false, 10, width, zero_fill);
            p = q + 1;
            break;
        case 'x':
            put_number(out, va_arg(ap, unsigned), false, 16, width, zero_fill);
            p = q + 1;
            break;
        default:
            // Not a conversion: a plain "%", and whatever followed flag and width is read again.
            out.put('%');
            p = q;
            break;
        }
    }
    va_end(ap);

    buffer[out.length] = 0;
    return static_cast<int>(out.length);
}

int parse_rgba(const char* text, Rgba* out) {
    if (text == nullptr || *text == 0) return -1;

    errno = 0;
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 16);
    if (end == text || *end != 0) return -1;

    // Colours are 32-bit values: anything the conversion cannot hold in 32 bits saturates
    // to all ones, and a negated value wraps in 32 bits, whatever the width of long here.
    const char* first = text;
    while (*first == ' ' || (*first >= '\t' && *first <= '\r')) ++first;
    std::uint32_t value;
    if (errno == ERANGE) {
        value = 0xffffffffu;
    } else if (*first == '-') {
        const unsigned long magnitude = 0ul - parsed;
        value = magnitude > 0xfffffffful ? 0xffffffffu : 0u - static_cast<std::uint32_t>(magnitude);
    } else {
        value = parsed > 0xfffffffful ? 0xffffffffu : static_cast<std::uint32_t>(parsed);
    }

    if (std::strlen(text) == 8) {
        *out = Rgba{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                    static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    } else {
        *out = Rgba{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value), 255};
    }
    return 0;
}

int parse_pair(const char* text, char separator, int* first, int* second) {
    char format[] = "%d?%d%n";
    format[2] = separator;
    int used = -1;
    if (std::sscanf(text, format, first, second, &used) != 2) return -1;
    return used;
}
