// The program's log (the "sidecar log" the desktop shell shows when the service fails to start):
// one line per message, appended by any thread.
#pragma once

#include <string>

namespace carrel {

// Appends "{time stamp} {message}\n" to the sidecar log (CARREL_SIDECAR_LOG, read at every line,
// default under the user data root). Creates the folder first. Never fails towards its caller.
void sidecar_log(const std::string& message);

}  // namespace carrel
