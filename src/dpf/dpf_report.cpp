// Diagnostics of the photo-frame library and the texts of its results.
#include "dpf/dpf_report.h"

#include <cstdarg>
#include <cstring>

#include "dpf/dpf.h"

namespace {

bool quiet = false;

// Both printers end here, so one flag silences standard error and standard output alike.
void vprint(std::FILE* stream, const char* format, std::va_list args) {
    if (quiet) return;
    std::vfprintf(stream, format, args);
}

}  // namespace

void dpf_set_quiet(int on) { quiet = on != 0; }

bool dpf_quiet() { return quiet; }

void dpf_report(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vprint(stderr, format, args);
    va_end(args);
}

void dpf_announce(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vprint(stdout, format, args);
    va_end(args);
}

void dpf_report_transfer(const char* prefix, int result, int expected) {
    // A negative result becomes its error text; a short count prints both numbers, such as "5 of
    // 13 bytes".
    if (result < 0) dpf_report("%s: %s\n", prefix, dpf_result_text(result));
    else dpf_report("%s: %d of %d bytes\n", prefix, result, expected);
}

const char* dpf_result_text(int result) {
    // The library's codes overlap the errno numbers, so they must be matched before strerror gets
    // its turn: -12 is a short transfer here, while 12 is ENOMEM on Linux.
    switch (result) {
    case DPF_ERR_FILE_IO:
    case DPF_ERR_FILE_OPEN:
    case DPF_ERR_HEX_FILE:
    case DPF_ERR_CHECKSUM:
    case DPF_ERR_IO: return dpf_error_text(result);
    case DPF_ERR_NO_MEMORY: return "Out of memory";
    case DPF_ERR_ACK: return "No status from the frame";
    case -1: return "Command failed";  // the SG_IO ioctl's result; its errno is reported where it happens
    default: break;
    }
    // Success is not one value: a command gives 13 over USB and 0 over SCSI generic.
    if (result >= 0) return "Success";
    return std::strerror(-result);
}
