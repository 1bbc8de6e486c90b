// The library's stored files as the shell may hand them to the desktop: only files under the raw
// folder of the backend's data folder (the one the launched backend chooses), after symbolic links
// and ".." are resolved. Opening goes through the desktop's default handler.
#pragma once

#include <optional>
#include <string>

#include "shell_env.hpp"

namespace carrel {

// The backend's data folder: CARREL_DATA_DIR when set and not empty, else
// $XDG_DATA_HOME/Carrel/data, else $HOME/.local/share/Carrel/data.
std::string backend_data_dir(const EnvLookup& env);

// `path` resolved, when it names an existing entry inside `root` (itself resolved, never `root`
// itself); nullopt otherwise.
std::optional<std::string> path_inside(const std::string& path, const std::string& root);

// Opens `path` (a file or folder) with the desktop's default handler; throws with the reason.
void open_with_default_handler(const std::string& path);

}  // namespace carrel
