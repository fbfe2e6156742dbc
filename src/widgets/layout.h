// Creates the widgets that a layout section places.
#pragma once

int layout_load(const char* layout);
