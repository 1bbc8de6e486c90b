/*
 * Reads the shell's settings from environment variables. A missing variable and one whose value is
 * not valid UTF-8 both count as unset.
 */
#include "shell_env.hpp"

#include <glib.h>

#include "assets.hpp"

namespace carrel {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = g_getenv(name.c_str());
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

namespace shell_settings {

// Only the exact value "1" turns the switch on; "true" or "yes" leave it off.
bool development_run() { return process_env("CARREL_SHELL_DEV").value_or("") == "1"; }

std::string page_origin() { return development_run() ? kDevelopmentPage : kPageOrigin; }

bool trace_enabled() { return process_env("CARREL_SHELL_TRACE").value_or("") == "1"; }

std::string probe_script() {
#ifdef CARREL_SHELL_TEST_HOOKS
  // Without the test hooks compiled in, the variable is never read.
  return process_env("CARREL_SHELL_PROBE").value_or("");
#else
  return {};
#endif
}

}  // namespace shell_settings
}  // namespace carrel
