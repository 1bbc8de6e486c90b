// Where the library lives on disk: the data directory, the raw folder of stored files below it and
// the database file. Thread-safe.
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
// Creates the raw folder (and the data directory) when missing.
void ensure_storage();

}  // namespace carrel
