// The keys each widget class reads, so that a mistyped key in a widget section is named
// instead of silently doing nothing.
#pragma once

#include <vector>

// Reports every key of the section Widget:<name> that its class does not read, once per key.
void widget_check_keys(const char* name, const char* class_name);
// True when the class reads the key (case-insensitive, as the store compares keys).
bool widget_knows_key(const char* class_name, const char* key);
// The classes whose keys are listed, in table order, and the keys each reads beyond the common
// ones (class, foreground, background): what the manual must describe.
std::vector<const char*> widget_key_classes();
std::vector<const char*> widget_class_keys(const char* class_name);
