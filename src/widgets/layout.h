// Creates the widgets that a layout section places.
#pragma once

int layout_load(const char* layout);
// True when the section Layout:<layout> holds any key (an empty section stores nothing).
bool layout_exists(const char* layout);
// Loads the layout the top-level key 'Layout' names; 0, or 1 after saying what is missing.
int layout_load_configured();
