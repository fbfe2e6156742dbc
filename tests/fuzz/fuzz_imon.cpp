// The imon plugin's readers: the router monitor's answer, the telephone monitor's call
// message and the phone book. The input's first line is the call message; the whole input
// is the router monitor's answer, and the phone book in which the message's numbers are
// looked up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "plugins/plugin_imon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile book;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string value;
    if (imon_answer_value(input, &value))
        FUZZ_CHECK(value.size() <= input.size());
    else
        FUZZ_CHECK(value.empty());

    // A call message is one read of at most 127 bytes.
    const std::string_view message = input.substr(0, input.find('\n')).substr(0, 127);
    const TelmonCall call = telmon_parse(message);
    FUZZ_CHECK(call.time.size() <= 11);
    FUZZ_CHECK(call.date.size() <= 13);  // day.month.year from at most 11 characters

    if (!book.write(data, size)) return 0;
    std::string name;
    if (phonebook_lookup(book.path(), call.number, &name))
        FUZZ_CHECK(name.size() < 256 && name.find_first_of("\r\n,") == std::string::npos);
    if (phonebook_lookup(book.path(), call.msn, &name))
        FUZZ_CHECK(name.size() < 256 && name.find_first_of("\r\n,") == std::string::npos);
    return 0;
}
