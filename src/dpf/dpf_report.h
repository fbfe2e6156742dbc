// The library's own diagnostics: problems on standard error, the one success line of opening
// on standard output, both silenced by dpf_set_quiet.
#pragma once

#include <cstdio>

bool dpf_quiet();
void dpf_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dpf_announce(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "prefix: reason" for a transfer that moved another count than asked: the error of a negative
// result, or the counts of a short one (errno is not set by every libusb for either).
void dpf_report_transfer(const char* prefix, int result, int expected);
