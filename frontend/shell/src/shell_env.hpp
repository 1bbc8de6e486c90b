// The shell's one place that reads its process environment. A variable counts as set when it
// exists and its value is valid UTF-8; anything else reads as unset. Thread-safe for readers
// (the shell never changes its own environment).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace carrel {

// Looks a variable up; the form that components take as a parameter so tests can supply a table.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment, as an EnvLookup.
std::optional<std::string> process_env(const std::string& name);

namespace shell_settings {

// CARREL_SHELL_DEV: "1" loads the page from the development server instead of the embedded assets.
bool development_run();
// The origin the page is served from: the development server's in a development run, else the
// embedded page's "carrel://localhost". The backend accepts calls from this origin only.
std::string page_origin();
// CARREL_SHELL_TRACE: "1" writes "carrel trace: …" lines about page loads and bridge events.
bool trace_enabled();
// CARREL_SHELL_PROBE: script body run in the page after each load (test builds only); empty when unset.
std::string probe_script();

}  // namespace shell_settings
}  // namespace carrel
