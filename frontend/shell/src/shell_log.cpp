/*
 * Writes diagnostic lines to standard error, flushing each one; trace lines depend on a setting
 * read once.
 */
#include "shell_log.hpp"

#include <cstdio>

#include "shell_env.hpp"

namespace carrel {

void log_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void trace_line(const std::string& line) {
  // Read at the first call and kept for the rest of the run.
  static const bool kEnabled = shell_settings::trace_enabled();
  if (kEnabled) log_line("carrel trace: " + line);
}

}  // namespace carrel
