// Evaluated look-ups in the configuration store: the stored texts are expressions, evaluated
// when asked. (The store itself and its raw look-up are core/cfg.h.)
#pragma once

#include <optional>
#include <string>

// Evaluated string form; "" for an empty value; defval (or nullopt) when missing or failing.
std::optional<std::string> cfg_lookup(const char* section, const char* key, const char* defval);
// 1 valid, 0 missing or empty (defval), -1 failed (defval) or out of bounds (bound stored).
// A maximum of -1, or one not above the minimum, means no upper bound.
int cfg_lookup_number(const char* section, const char* key, int defval, int min, int max, int* value);
