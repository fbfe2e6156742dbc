// Bounded reading of what other programs write (status files, a command's output): a huge or
// endless source costs one bounded read, and a FIFO without writer or a device never blocks.
#pragma once

#include <cstddef>
#include <string>

// Most that one call reads from a status file; the rest is left unread.
constexpr std::size_t STATUS_READ_LIMIT = 64 * 1024;

// Reads fd until its end, a read error, no data ready (non-blocking descriptors) or limit bytes.
std::string read_bounded(int fd, std::size_t limit);

// Opens path without blocking and reads at most limit bytes of it into text.
// false, with errno set, when it cannot be opened.
bool read_status_file(const char* path, std::string& text, std::size_t limit = STATUS_READ_LIMIT);
