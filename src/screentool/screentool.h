// The smart-screen tool: probe a USB serial smart screen, show a picture or a colour on it, set
// its brightness, so that a screen can be checked before a configuration is written. Built on
// the screens' wire formats, port discovery and the serial port module.
#pragma once

// The whole command line, as main gets it. Exit code: 0 done, 1 the screen or a file failed,
// 2 a usage error.
int screentool_main(int argc, char** argv);
