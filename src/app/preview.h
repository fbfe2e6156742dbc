// --preview: the layout of a configuration drawn for a while with no device, then written as
// a picture of the composed screen.
#pragma once

struct PreviewOptions {
    const char* path = nullptr;  // the PNG to write; nullptr: no preview
    int width = 0;               // --size; 0 x 0: the driver's default
    int height = 0;
    double seconds = 3;          // how long timers and workers run before the picture
};

// "WxH" into options; false for anything else.
bool preview_parse_size(const char* text, PreviewOptions* options);
// A number of seconds, 0 or more (fractions allowed); false for anything else.
bool preview_parse_seconds(const char* text, PreviewOptions* options);
// Runs the layout named by the configuration with the driver's geometry and writes the
// picture. The exit code: 0, or 1 after the reason was reported.
int preview_run(const PreviewOptions& options, const char* section, const char* driver);
