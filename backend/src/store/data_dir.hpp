// Where the library lives on disk: the data directory, the raw folder of stored files below it and
// the database file. The library is its user's alone: every folder in it is 0700 and every file
// 0600, whatever the umask. Thread-safe.
#pragma once

#include <filesystem>

namespace carrel {

// Fixes the data directory (made absolute, symbolic links resolved). Called once at service load;
// tests may call it again.
void set_data_directory(const std::filesystem::path& dir);
// The default when CARREL_DATA_DIR is absent: "data" beside the program's folder.
std::filesystem::path program_data_directory_default();
// Throws std::logic_error before set_data_directory was called.
std::filesystem::path data_directory();
std::filesystem::path raw_directory();
std::filesystem::path database_path();
// Creates the raw folder (and the data directory) when missing, and the database file (empty) so
// that SQLite's own files beside it (WAL, shared memory) take its mode 0600. Throws
// std::filesystem::filesystem_error when a folder cannot be made.
void ensure_storage();
// Creates `dir` and its missing parents, each new folder 0700. Throws
// std::filesystem::filesystem_error.
void create_private_directories(const std::filesystem::path& dir);
// Tightens a library made before it was private: the data directory and every folder below it
// become 0700, every file 0600 (symbolic links are not followed). What cannot be changed stays as
// it is. Call at start.
void make_library_private();

}  // namespace carrel
