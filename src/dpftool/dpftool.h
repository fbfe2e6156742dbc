// The frame tool: probe a photo frame, show a picture or a colour on it, read its flash. Built
// on the frame library alone.
#pragma once

// The whole command line, as main gets it. Exit code: 0 done, 1 the frame or a file failed,
// 2 a usage error.
int dpftool_main(int argc, char** argv);
