// Where the backend lives on disk: the per-user data root and settings folder, the folder of the
// program's own files (and the source tree when it runs from its build), the settings files it
// reads, the environment defaults that the entry writes at start, and the system's time stamps.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace carrel {

// The per-user data root ".../Carrel", computed afresh at each call; nothing is created.
std::filesystem::path user_data_root();
// Writes CARREL_HOST, CARREL_PORT, CARREL_DATA_DIR, CARREL_MODEL_CACHE_DIR and
// CARREL_PRELOAD_EMBEDDINGS, each only when the variable is not present.
void configure_packaged_environment();
// The folder that holds the running program's own files.
std::filesystem::path program_dir();
// The per-user settings folder: $XDG_CONFIG_HOME/carrel (default ~/.config/carrel), %APPDATA%\Carrel
// on Windows. Computed afresh at each call; nothing is created.
std::filesystem::path user_config_dir();
// The source tree the program was built from, while it runs from that build (nothing once the
// program was installed or copied elsewhere).
std::optional<std::filesystem::path> source_tree();
// The ".env" settings files, first the one whose entries win: CARREL_ENV_FILE alone when set;
// otherwise ".env" beside the program, "backend/.env" of the source tree (when running from its
// build) and ".env" in the user's settings folder. The files need not exist.
std::vector<std::filesystem::path> settings_files();
// Keeps freed heap memory in the process instead of returning it to the system after every
// request: list answers of a large library allocate and free tens of megabytes each time, and
// faulting those pages in again costs more than building the answer.
void tune_memory_allocator();
// Current UTC time, or that many seconds before it, as YYYY-MM-DDTHH:MM:SS+00:00.
std::string utc_timestamp(std::time_t seconds_ago = 0);
// Names the calling thread (as seen in a debugger or the process list; Linux keeps 15 bytes).
void name_this_thread(const char* name);

}  // namespace carrel
