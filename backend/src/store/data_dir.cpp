// The data directory, fixed once per process (tests may fix it again).
#include "data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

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

void create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int error = errno;
    if (error == EEXIST && fs::is_directory(dir, ec)) return;  // made by another thread meanwhile
    throw fs::filesystem_error("cannot create directory", dir, std::error_code(error, std::generic_category()));
  }
  ::chmod(dir.c_str(), 0700);  // the umask may have taken bits the mode asked for
}

void ensure_storage() {
  create_private_directories(raw_directory());
  const fs::path database = database_path();
  std::error_code ec;
  if (fs::exists(database, ec)) return;
  // A file that cannot be made here is left to SQLite to report.
  const int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

void make_library_private() {
  const fs::path root = data_directory();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  ::chmod(root.c_str(), 0700);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_type type = it->symlink_status(status_ec).type();
    // Without following a link that took the entry's place meanwhile.
    if (type == fs::file_type::directory) ::fchmodat(AT_FDCWD, it->path().c_str(), 0700, AT_SYMLINK_NOFOLLOW);
    if (type == fs::file_type::regular) ::fchmodat(AT_FDCWD, it->path().c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  }
}

}  // namespace carrel
