// Reply parsing of the modem plugin, kept free of the port so that any bytes can be fed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Text sizes with their terminator: manufacturer, model and firmware, and the operator name.
constexpr std::size_t MODEM_TEXT_SIZE = 32;
constexpr std::size_t MODEM_OPERATOR_SIZE = 64;

// Decimal numbers separated by commas into fields, in order; other characters are skipped,
// fields the text does not reach become 0. The number of fields when the text holds a comma,
// else 0. At most 1024 characters are scanned.
int parse_fields(const char* text, std::span<std::uint32_t> fields);

// 1 for an error reply line of the modem, else 0.
int modem_is_error(const char* line);

// The data-connection traffic report with the rates computed from consecutive reports.
struct ModemFlow {
    std::uint32_t connection_time = 0;  // seconds
    std::uint64_t connection_tx = 0;    // bytes
    std::uint64_t connection_rx = 0;
    std::uint32_t total_time = 0;
    std::uint64_t total_tx = 0;
    std::uint64_t total_rx = 0;
    double tx_rate = 0;  // bytes per second
    double rx_rate = 0;
    // The connection figures of the previous report.
    std::uint32_t previous_time = 0;
    std::uint64_t previous_tx = 0;
    std::uint64_t previous_rx = 0;
};

// What became of a reply: taken, refused (outputs untouched), or taken with fields missing.
enum class ReplyStatus { ok, rejected, incomplete };

// "+CSQ: signal,error rate".
ReplyStatus parse_csq(const char* reply, std::uint32_t* signal, std::uint32_t* error_rate);
// "^SYSINFO:" and seven fields.
ReplyStatus parse_sysinfo(const char* reply, std::span<std::uint32_t, 7> fields);
// Manufacturer, model or firmware: any reply but an empty or error one, cut to the text size.
ReplyStatus parse_identity(const char* reply, char (&text)[MODEM_TEXT_SIZE]);
// "+COPS:" with the quoted operator name.
ReplyStatus parse_operator(const char* reply, char (&text)[MODEM_OPERATOR_SIZE]);
// "^DSFLOWQRY:" and six hexadecimal fields; updates the rates and the previous report too.
ReplyStatus parse_flow(const char* reply, ModemFlow* flow);

// Connection seconds as "%u days %02u:%02u:%02u", or "%02u:%02u:%02u" below one day.
void format_connection_time(std::uint32_t seconds, char* text, std::size_t size);
