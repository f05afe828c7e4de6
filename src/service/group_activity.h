#pragma once

#include <sys/types.h>

namespace sorafuda {

// What the processes of one process group have done so far, as /proc tells:
// whether the lookup program, and the programs libproxy started under it, are
// at work or waiting on something outside them.
struct GroupActivity {
    // Processor time the group's processes have used (of its leader, its main
    // thread's alone), and that of the children they have waited for, in clock
    // ticks.
    unsigned long long cpu_ticks = 0;
    // Whether any of them is running, ready to run but waiting for a processor,
    // or waiting on a disk, at the moment of reading.
    bool working = false;
};

GroupActivity group_activity(pid_t group);

}  // namespace sorafuda
