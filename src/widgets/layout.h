// Creates the widgets that a layout section places.
#pragma once

int layout_load(const char* layout);
// True when the section Layout:<layout> holds any key (an empty section stores nothing).
bool layout_exists(const char* layout);
