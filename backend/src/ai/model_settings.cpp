// The user's model settings file.
#include "model_settings.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <vector>

#include "ai_client.hpp"
#include "env_file.hpp"
#include "runtime.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace carrel {
namespace fs = std::filesystem;
namespace {

SecretState secret_state(const char* name, const std::string& value) {
  SecretState state;
  if (value.empty()) return state;
  state.set = true;
  std::u32string code_points = text::to_u32(value);
  // Short secrets show nothing of themselves.
  if (code_points.size() >= 12) state.hint = "…" + text::to_utf8(code_points.substr(code_points.size() - 4));
  state.source = env_set_by_files(name) ? "settings_file" : "environment";
  return state;
}

std::string read_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SettingsFileError("The settings file " + path.string() + " cannot be read.");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

[[noreturn]] void cannot_write(const fs::path& path) {
  throw SettingsFileError("The settings file " + path.string() + " cannot be written.");
}

// Holds the settings file for one writer at a time: in this process by a mutex, among processes by
// an advisory lock on "<file>.lock" beside it (left in place; its presence means nothing).
class WriterLock {
 public:
  explicit WriterLock(const fs::path& file) : guard_(mutex()) {
    const fs::path lock_file = file.string() + ".lock";
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) cannot_write(file);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        cannot_write(file);
      }
    }
  }
  ~WriterLock() { ::close(fd_); }  // closing releases the lock
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// A new private file (0600) of a random name in `folder`, opened for writing; never an existing
// file or a link put in its place. Returns -1 when none can be made.
int create_temporary(const fs::path& folder, const std::string& stem, fs::path& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    path = folder / ("." + stem + "." + suffix + ".tmp");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes `content` to a new file beside `path` (mode 0600), flushed to disk, and renames it over
// `path`.
void replace_private_file(const fs::path& path, const std::string& content) {
  fs::path temporary;
  int fd = create_temporary(path.parent_path(), path.filename().string(), temporary);
  if (fd < 0) cannot_write(path);
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    ok = n > 0 || (n < 0 && errno == EINTR);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    cannot_write(path);
  }
}

}  // namespace

fs::path user_settings_file() { return settings_files().back(); }

ModelSettings read_model_settings() {
  load_ai_environment();
  ModelSettings out;
  out.ai_mode = settings::ai_mode() == "proxy" ? "proxy" : "direct";
  out.api_key = secret_state("ANTHROPIC_API_KEY", settings::anthropic_api_key());
  out.proxy_url = settings::proxy_url();
  out.proxy_token = secret_state("CARREL_PROXY_TOKEN", settings::proxy_token());
  out.settings_file = user_settings_file().string();
  return out;
}

void save_model_settings(const ModelSettingsChange& change) {
  const fs::path file = user_settings_file();
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    entries.emplace_back(name, value->empty() ? std::nullopt : value);
  };
  add("CARREL_AI_MODE", change.ai_mode);
  add("ANTHROPIC_API_KEY", change.api_key);
  add("CARREL_PROXY_URL", change.proxy_url);
  add("CARREL_PROXY_TOKEN", change.proxy_token);
  if (entries.empty()) return;
  // A settings folder made here is the user's alone; an existing one is left as it is.
  std::error_code ec;
  if (fs::create_directories(file.parent_path(), ec)) {
    fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  // The file is read and written under the lock, so that no other writer's change is lost.
  WriterLock lock(file);
  replace_private_file(file, update_env_text(read_text(file), entries));
}

}  // namespace carrel
