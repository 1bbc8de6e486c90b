// The data directory, fixed once per process (tests may fix it again).
#include "data_dir.hpp"

#include <mutex>
#include <stdexcept>

#include "runtime.hpp"

namespace carrel {
namespace fs = std::filesystem;

namespace {

std::mutex paths_mutex;
fs::path g_data_dir;

fs::path resolve(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

}  // namespace

void set_data_directory(const fs::path& dir) {
  std::lock_guard lock(paths_mutex);
  g_data_dir = resolve(dir);
}

fs::path program_data_directory_default() { return program_dir().parent_path() / "data"; }

fs::path data_directory() {
  std::lock_guard lock(paths_mutex);
  if (g_data_dir.empty()) throw std::logic_error("data directory is not set");
  return g_data_dir;
}

fs::path raw_directory() { return data_directory() / "raw"; }
fs::path database_path() { return data_directory() / "carrel.db"; }

void ensure_storage() { fs::create_directories(raw_directory()); }

}  // namespace carrel
