// Placeholder until this module is built.
#include "core/cfg.h"

int cfg_override(const char*) { return -1; }
int cfg_read_file(const char*) { return -1; }
const char* cfg_file_path() { return ""; }
const char* cfg_lookup_raw(const char*, const char*, const char* defval) { return defval; }
std::optional<std::string> cfg_lookup(const char*, const char*, const char* defval) {
    if (!defval) return std::nullopt;
    return std::string(defval);
}
int cfg_lookup_number(const char*, const char*, int defval, int, int, int* value) {
    *value = defval;
    return 0;
}
std::string cfg_list_keys(const char*) { return ""; }
int cfg_rename(const char*, const char*, const char*) { return -1; }
void cfg_release() {}
bool cfg_valid_name(const char*, bool) { return false; }
