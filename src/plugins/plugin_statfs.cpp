// Plugin 'statfs': capacity figures of the file system holding a path.
#include <strings.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state: none; the kernel is asked at every call.

// ---- functions

struct StatfsField {
    const char* name;
    // Every getter returns a double, so counts above 2^53 may be rounded.
    double (*get)(const struct statfs& s);
};
// type, bsize and namelen are signed in the kernel's record, the counts unsigned.
constexpr StatfsField FIELDS[] = {
    {"type", [](const struct statfs& s) { return static_cast<double>(static_cast<long long>(s.f_type)); }},
    {"bsize", [](const struct statfs& s) { return static_cast<double>(static_cast<long long>(s.f_bsize)); }},
    {"blocks", [](const struct statfs& s) { return static_cast<double>(static_cast<unsigned long long>(s.f_blocks)); }},
    {"bfree", [](const struct statfs& s) { return static_cast<double>(static_cast<unsigned long long>(s.f_bfree)); }},
    {"bavail", [](const struct statfs& s) { return static_cast<double>(static_cast<unsigned long long>(s.f_bavail)); }},
    {"files", [](const struct statfs& s) { return static_cast<double>(static_cast<unsigned long long>(s.f_files)); }},
    {"ffree", [](const struct statfs& s) { return static_cast<double>(static_cast<unsigned long long>(s.f_ffree)); }},
    {"namelen", [](const struct statfs& s) { return static_cast<double>(static_cast<long long>(s.f_namelen)); }},
};

void my_statfs(ExprValue* result, ExprValue* path_arg, ExprValue* field_arg) {
    const char* path = arg_string(path_arg);
    const char* field = arg_string(field_arg);
    // The word struct is needed here, because the function of the same name hides the type.
    struct statfs info;
    // The call comes before the field lookup, so a bad path is reported even when the field is
    // unknown too.
    if (::statfs(path, &info) != 0) {
        log_error("statfs(%s) failed: %s", path, std::strerror(errno));
        // A failed call answers with empty text, an unknown field with the number -1, so the two
        // can be told apart.
        expr_set_string(result, "");
        return;
    }
    for (const auto& entry : FIELDS) {
        // Letter case is ignored: "BFree" finds bfree. The figure is passed on as the kernel gives
        // it, so block counts are not multiplied by bsize.
        if (strcasecmp(entry.name, field) == 0) {
            expr_set_number(result, entry.get(info));
            return;
        }
    }
    // Reached only when no table entry matched.
    log_error("statfs: unknown field '%s'", field);
    expr_set_number(result, -1);
}

}  // namespace

// ---- init

int plugin_init_statfs() {
    expr_register_function("statfs", 2, my_statfs);
    return 0;
}

// ---- exit

void plugin_exit_statfs() {}
