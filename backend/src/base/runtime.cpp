// User data root and packaged environment defaults.
#include "runtime.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <ctime>
#include <system_error>

#include "settings.hpp"

namespace carrel {
namespace fs = std::filesystem;

namespace {

// An empty variable and an absent one both come back as empty text, so callers treat a blank value
// as unset.
std::string non_empty_env(const char* name) {
  auto v = env_get(name);
  return v ? *v : std::string();
}

// Without HOME the fallback is the filesystem root.
fs::path home_dir() {
  std::string home = non_empty_env("HOME");
  if (!home.empty()) return home;
  return fs::path("/");
}

}  // namespace

// On Windows, if neither LOCALAPPDATA nor APPDATA is set, control falls through to the XDG rule
// below. On Apple platforms the function returns before reaching it. On Linux with XDG_DATA_HOME
// unset and HOME=/home/u, the result is /home/u/.local/share/Carrel.
fs::path user_data_root() {
#ifdef _WIN32
  for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
    std::string base = non_empty_env(name);
    if (!base.empty()) return fs::path(base) / "Carrel";
  }
#elif defined(__APPLE__)
  return home_dir() / "Library" / "Application Support" / "Carrel";
#endif
  std::string xdg = non_empty_env("XDG_DATA_HOME");
  fs::path base = xdg.empty() ? home_dir() / ".local" / "share" : fs::path(xdg);
  return base / "Carrel";
}

// env_set_if_absent treats a variable set to empty text as present, so an empty CARREL_PORT is
// left as it is and does not become "8000".
void configure_packaged_environment() {
  fs::path root = user_data_root();
  env_set_if_absent("CARREL_HOST", "127.0.0.1");
  env_set_if_absent("CARREL_PORT", "8000");
  env_set_if_absent("CARREL_DATA_DIR", (root / "data").string());
  env_set_if_absent("CARREL_MODEL_CACHE_DIR", (root / "models").string());
  env_set_if_absent("CARREL_PRELOAD_EMBEDDINGS", "1");
}

fs::path program_dir() {
  std::error_code ec;
  // /proc/self/exe points at the running executable. Where it cannot be read, the working
  // directory is used instead.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

fs::path user_config_dir() {
#ifdef _WIN32
  std::string appdata = non_empty_env("APPDATA");
  if (!appdata.empty()) return fs::path(appdata) / "Carrel";
#endif
  std::string xdg = non_empty_env("XDG_CONFIG_HOME");
  fs::path base = xdg.empty() ? home_dir() / ".config" : fs::path(xdg);
  return base / "carrel";
}

std::optional<fs::path> source_tree() {
#if defined(CARREL_BUILD_TREE) && defined(CARREL_SOURCE_TREE)
  std::error_code ec;
  // The build tree and the program folder are resolved without requiring them to exist, so that
  // symlinks or ".." do not hide a match.
  const fs::path build = fs::weakly_canonical(CARREL_BUILD_TREE, ec);
  const fs::path program = fs::weakly_canonical(program_dir(), ec);
  // With four iterators, mismatch stops at the end of the shorter path. Reaching build.end() means
  // every component of the build tree is a prefix of the program's folder; for example, /src/build
  // matches /src/build/backend.
  auto [end, unused] = std::mismatch(build.begin(), build.end(), program.begin(), program.end());
  if (end == build.end()) return fs::path(CARREL_SOURCE_TREE);
#endif
  return std::nullopt;
}

std::vector<fs::path> settings_files() {
  // CARREL_ENV_FILE set to a non-empty value replaces the whole search list.
  if (auto chosen = settings::env_file()) return {fs::path(*chosen)};
  std::vector<fs::path> files = {program_dir() / ".env"};
  if (auto source = source_tree()) files.push_back(*source / "backend" / ".env");
  files.push_back(user_config_dir() / ".env");
  return files;
}

void tune_memory_allocator() {
#ifdef __GLIBC__
  // These amounts are 64, 128 and 32 MiB. In glibc, setting M_MMAP_THRESHOLD by hand also turns
  // off its automatic adjustment of that threshold.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 32 << 20);
#endif
}

std::string utc_timestamp(std::time_t seconds_ago) {
  std::time_t now = std::time(nullptr) - seconds_ago;
  std::tm tm{};
  // gmtime_r writes into a local tm, unlike gmtime's shared buffer. The 25-character result fits
  // the 32-byte buffer.
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

void name_this_thread(const char* name) {
#ifndef _WIN32
  // Linux names hold 15 bytes plus the terminator, and a longer name makes the call fail.
  // "carrel-parent-watchdog" is therefore cut to "carrel-parent-w".
  pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
#endif
}

}  // namespace carrel
