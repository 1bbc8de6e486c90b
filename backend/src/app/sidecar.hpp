// The backend program as a sidecar of the desktop shell: the start sequence and the parent
// watchdog that ends the service when the shell's process is gone.
#pragma once

#include <string>

namespace carrel {

// Reads CARREL_PARENT_PID and, when it names another process, starts the thread
// "carrel-parent-watchdog", which ends the process with status 0 once that process is gone.
void start_parent_watchdog();

// The whole program: environment defaults, watchdog, log, bind and serve. Returns the exit status
// when start-up fails; otherwise serves until the process ends.
int run_sidecar();

}  // namespace carrel
