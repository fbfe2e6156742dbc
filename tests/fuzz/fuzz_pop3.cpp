// The pop3 plugin's reply readers: any reply line, read as the login's and as STAT's answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "plugins/plugin_pop3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Up to the first zero byte, as the plugin hands its reply on.
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const int login = pop3_login_result(reply.c_str());
    FUZZ_CHECK(login == 0 || login == POP3_FAILED || login == POP3_LOCKED);
    const int count = pop3_stat_count(reply.c_str());
    FUZZ_CHECK(count >= 0 || count == POP3_FAILED);
    return 0;
}
