// Test seam of the exec plugin: what its workers hold, to check that shutdown releases it.
#pragma once

#include <sys/types.h>

struct ExecWorkerResources {
    pid_t pid;
    int segment_id;  // the lock lies inside
};

// Resources of used worker record index; 0, or -1 past the used records.
int exec_worker_resources(int index, ExecWorkerResources* out);
