// Plugin 'uname': the fields of the system identification.
#include <strings.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/log.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state: none; the kernel is asked at every call.

// ---- functions

struct UnameField {
    const char* name;
    // Distance in bytes from the start of utsname to the field, so that one loop can serve every
    // name without a function for each.
    std::size_t offset;
};
constexpr UnameField FIELDS[] = {
    {"sysname", offsetof(utsname, sysname)}, {"nodename", offsetof(utsname, nodename)},
    {"release", offsetof(utsname, release)}, {"version", offsetof(utsname, version)},
    {"machine", offsetof(utsname, machine)}, {"domainname", offsetof(utsname, domainname)},
};

void my_uname(ExprValue* result, ExprValue* field_arg) {
    const char* field = arg_string(field_arg);
    utsname info;
    if (::uname(&info) != 0) {
        log_error("uname() failed: %s", std::strerror(errno));
        expr_set_string(result, "");
        return;
    }
    for (const auto& entry : FIELDS) {
        if (strcasecmp(entry.name, field) == 0) {
            // Each listed field is a char array inside the record itself, so the record's address
            // plus the offset is the address of its text.
            expr_set_string(result, reinterpret_cast<const char*>(&info) + entry.offset);
            return;
        }
    }
    log_error("uname: unknown field '%s'", field);
    // An unknown field gives the same empty text as a failed call; only the log tells them apart.
    expr_set_string(result, "");
}

}  // namespace

// ---- init

int plugin_init_uname() {
    expr_register_function("uname", 1, my_uname);
    return 0;
}

// ---- exit

void plugin_exit_uname() {}
