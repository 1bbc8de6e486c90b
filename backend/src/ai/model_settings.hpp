// The language-model settings a user chooses in the app (direct mode with an API key, or the relay
// with its address and token), kept in the user's own settings file: the one settings_files() reads
// last (CARREL_ENV_FILE when that is set), written whole by a rename, readable by the user alone.
// Writers take turns (a lock in the process and a lock file "<file>.lock" beside it among
// processes), each reading the file afresh, so that no change is lost to another.
// Secrets are never answered in full: only whether they are set, their last four characters, and
// whether the environment or the settings file gives them (the environment wins over the file).
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace carrel {

struct SecretState {
  bool set = false;
  std::string hint;    // "…" and the last four characters, or empty when unset
  std::string source;  // "environment", "settings_file", or empty when unset
};

struct ModelSettings {
  std::string ai_mode;  // "direct" or "proxy"
  SecretState api_key;
  std::string proxy_url;
  SecretState proxy_token;
  std::string settings_file;  // where save_model_settings writes
};

// A change: absent fields stay as they are; an empty text removes the entry from the file.
struct ModelSettingsChange {
  std::optional<std::string> ai_mode, api_key, proxy_url, proxy_token;
};

struct SettingsFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The settings in force now (the settings files read afresh).
ModelSettings read_model_settings();
// Writes the change into the user's settings file (created with its folder when missing). Throws
// SettingsFileError naming the file when it cannot be written; the file is then as it was.
void save_model_settings(const ModelSettingsChange& change);
// The file save_model_settings writes.
std::filesystem::path user_settings_file();

}  // namespace carrel
