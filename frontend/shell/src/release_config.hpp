// The release configuration file "release-config/release-config.json": a JSON object of string
// members that supplies the backend's AI settings in a packaged program. Reading never fails:
// unreadable candidates are skipped silently, invalid ones are reported on the given stream.
// Pure apart from file reads; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace carrel {

using ReleaseConfig = std::map<std::string, std::string>;

struct ReleaseConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the file's text: one JSON object whose members are all strings, optionally followed by
// white space. Throws ReleaseConfigError with the parser's message.
ReleaseConfig parse_release_config(const std::string& text);

// The candidate files in the order they are tried: the resource folder (the program folder of an
// installed program), the shell's project folder fixed at build time, the executable's folder.
// A folder that repeats an earlier one is left out.
std::vector<std::string> release_config_candidates(const std::optional<std::string>& program_dir);

// load_release_config: the first candidate that reads as valid UTF-8 and parses gives the result;
// each one that reads but does not parse is reported as
// "Ignored invalid Carrel release config {path}: {error}". Empty when none gives a map.
ReleaseConfig load_release_config(const std::vector<std::string>& candidates, std::ostream& log);

}  // namespace carrel
