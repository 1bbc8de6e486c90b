/*
 * Finds and reads the release configuration. Candidate paths are built from the program folder and
 * the build-time project folder. Each candidate is read whole and skipped unless it is valid
 * UTF-8. The first one that parses as a flat JSON object of strings becomes a name-to-value map.
 * Parse failures are written to the log stream, and the search moves on to the next candidate.
 */
#include "release_config.hpp"

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "glib_owned.hpp"

namespace carrel {
namespace {

constexpr const char* kRelativePath = "release-config/release-config.json";

// Names a JSON value's type for error messages; every remaining kind, the numeric ones among them,
// reports as "a number".
const char* json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::string:
      return "a string";
    default:
      return "a number";
  }
}

// Returns nothing both for an unreadable file and for bytes that are not UTF-8, so the caller
// skips either without a message. Building the string from the returned length keeps embedded NUL
// bytes, which g_utf8_validate then rejects.
std::optional<std::string> read_utf8_file(const std::string& path) {
  GFreePtr<> contents;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), out(contents), &length, nullptr)) return std::nullopt;
  std::string text(contents.get(), length);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

}  // namespace

ReleaseConfig parse_release_config(const std::string& text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);  // trailing space, tab, CR and LF are accepted, nothing else
  } catch (const nlohmann::json::parse_error& e) {
    throw ReleaseConfigError(e.what());
  }
  if (!doc.is_object()) throw ReleaseConfigError(std::string("expected a JSON object, found ") + json_kind(doc));
  ReleaseConfig config;
  for (const auto& [name, value] : doc.items()) {
    // Each member must be a string: {"a":"x","b":1} fails with "member b is a number, expected a
    // string", and a nested object is refused the same way.
    if (!value.is_string())
      throw ReleaseConfigError("member " + name + " is " + json_kind(value) + ", expected a string");
    config[name] = value.get<std::string>();
  }
  return config;
}

std::vector<std::string> release_config_candidates(const std::optional<std::string>& program_dir) {
  std::vector<std::string> folders;
  if (program_dir) folders.push_back(*program_dir);  // resource folder of the installed program
  folders.push_back(CARREL_SHELL_PROJECT_DIR);
  // With program_dir "/opt/carrel" the folders are /opt/carrel, the project folder, /opt/carrel;
  // the check below drops the repeat, leaving two candidates. Without program_dir only the project
  // folder's file is tried.
  if (program_dir) folders.push_back(*program_dir);
  std::vector<std::string> files;
  for (const auto& folder : folders) {
    std::string file = folder + "/" + kRelativePath;
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  }
  return files;
}

ReleaseConfig load_release_config(const std::vector<std::string>& candidates, std::ostream& log) {
  for (const auto& path : candidates) {
    auto text = read_utf8_file(path);
    if (!text) continue;
    try {
      // Returns from inside the loop on the first successful parse, so later candidates are never
      // read.
      return parse_release_config(*text);
    } catch (const ReleaseConfigError& e) {
      log << "Ignored invalid Carrel release config " << path << ": " << e.what() << "\n";
    }
  }
  return {};
}

}  // namespace carrel
