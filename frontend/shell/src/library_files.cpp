/*
 * Finds the backend's data folder from environment values, confirms that a path resolves to an
 * existing entry strictly under a root, and opens a path with the desktop's default handler
 * through GIO.
 */
#include "library_files.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <stdexcept>

#include "glib_owned.hpp"

namespace carrel {

namespace fs = std::filesystem;

std::string backend_data_dir(const EnvLookup& env) {
  auto non_empty = [&env](const char* name) {
    std::optional<std::string> v = env(name);
    return v && !v->empty() ? v : std::nullopt;
  };
  // CARREL_DATA_DIR wins outright, and an empty value counts as unset, so XDG_DATA_HOME="" falls
  // through to the HOME-based folder.
  if (auto dir = non_empty("CARREL_DATA_DIR")) return *dir;
  fs::path base = non_empty("XDG_DATA_HOME")
                      ? fs::path(*non_empty("XDG_DATA_HOME"))
                      : fs::path(non_empty("HOME").value_or(g_get_home_dir())) / ".local" / "share";
  return (base / "Carrel" / "data").string();
}

std::optional<std::string> path_inside(const std::string& path, const std::string& root) {
  std::error_code ec;
  if (path.empty() || !fs::path(path).is_absolute()) return std::nullopt;
  fs::path resolved_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  fs::path relative = resolved.lexically_relative(resolved_root);
  // canonical fails on a missing entry. A relative result of "." means `path` is the root itself,
  // and a leading ".." means it lies outside: root /a and path /a/b/../../c give /c, relative
  // "../c", so nullopt.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return resolved.string();
}

void open_with_default_handler(const std::string& path) {
  GErrorPtr error;
  // If the URI conversion fails, `uri` is null and the launch is skipped, so `error` holds the
  // conversion's failure.
  GFreePtr<> uri(g_filename_to_uri(path.c_str(), nullptr, out(error)));
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, out(error))) return;
  std::string reason = error ? error->message : "no handler";
  throw std::runtime_error("cannot open " + path + ": " + reason);
}

}  // namespace carrel
