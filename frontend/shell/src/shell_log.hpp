// The shell's diagnostics: one line per event on standard error, written with a single call so
// lines from different sources never interleave. Thread-safe.
#pragma once

#include <string>

namespace carrel {

// Writes `line` and a line feed to standard error.
void log_line(const std::string& line);
// Writes "carrel trace: {line}" when CARREL_SHELL_TRACE is on.
void trace_line(const std::string& line);

}  // namespace carrel
