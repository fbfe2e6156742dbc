// Configuration store: a sorted, case-insensitive table of full keys and value texts.
// Values are expressions; cfg_lookup and cfg_lookup_number (expr/cfg_lookup.h) evaluate them.
#pragma once

#include <string>

// "key=value" from -c; stored with a priority the file cannot override. 0 or -1.
int cfg_override(const char* text);
// Security check, then parse. 0, or -1 with the reason reported.
int cfg_read_file(const char* path);
// The checks of cfg_read_file without storing anything: 0, or -1 with the reason reported.
int cfg_check_readable(const char* path);
// Path of the file read, "" before.
const char* cfg_file_path();
// After a message that a value is missing: the line that says why, when the store knows.
// The raw value was an expression whose result is empty (an unquoted word), or the section
// has no key at all (no such section).
void cfg_explain_missing(const char* section, const char* key);
// A number that changes whenever a file is read or the store released.
unsigned long cfg_generation();
// Where a key's text comes from, for messages: "file, section 'Widget:X', key 'y'".
std::string cfg_place(const char* section, const char* key);
// Stored text or defval; owned by the store. section may be nullptr or "" (top level).
const char* cfg_lookup_raw(const char* section, const char* key, const char* defval);
// Rest of every full key that starts with "section.", in table order, joined by '|'.
std::string cfg_list_keys(const char* section);
// 0, or -1 when the old key is missing or the new one exists.
int cfg_rename(const char* section, const char* old_key, const char* new_key);
void cfg_release();

// A key as the store names it: "section.key", or the key alone at the top level.
std::string cfg_full_key(const char* section, const char* key);
// True for a full key whose value is a secret (it contains "pass" in any case): messages
// show a mask instead of the value.
bool cfg_is_secret(const char* full_key);

// Name rules of keys (allow_leading_digit false) and sections (true).
bool cfg_valid_name(const char* name, bool allow_leading_digit);
