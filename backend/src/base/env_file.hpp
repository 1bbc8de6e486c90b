// Reader of ".env" settings files in the common convention: NAME=VALUE lines, blank lines and
// "#" comments, an optional "export " prefix, single-quoted (literal) and double-quoted (escapes,
// may span lines) values, and unquoted values whose " #" starts a comment. Lines that do not read
// as an entry are skipped. No variable expansion. Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace carrel {

// The entries in file order; a later duplicate of a name replaces the earlier value.
std::vector<std::pair<std::string, std::string>> parse_env_file(const std::string& content);

// `content` with the named entries changed: a value replaces the entry's line (the first one; later
// lines of the same name go), nothing removes it, and names not yet there are appended. Other lines
// stay as they are. Values are written double-quoted, so any text reads back as written.
std::string update_env_text(const std::string& content,
                            const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// Lays the entries of the files over the environment (env_apply_file_entries); of two files naming
// one variable, the earlier wins. A missing file holds nothing; a file that exists but cannot be
// read throws std::runtime_error naming the path, and nothing is applied.
void merge_env_files(const std::vector<std::filesystem::path>& paths);

}  // namespace carrel
