// PID file taken atomically through a private temporary file and a hard link.
#pragma once

// 0 when this process holds the file, the pid of a live holder, or -1 (reported).
int pidfile_acquire(const char* path);
void pidfile_release(const char* path);
