// Folder walking with std::filesystem, error codes throughout: a folder that vanishes or cannot be
// read mid-walk ends its own walk, never the drop.
#include "import_folders.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "import_paths.hpp"

namespace carrel {
namespace {

namespace fs = std::filesystem;

// Adds the PDFs under `folder` to `out` in path order and counts what is left out.
void walk_folder(const fs::path& folder, WalkedPaths& out) {
  std::vector<std::string> found;
  std::error_code error;
  auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(folder, options, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code status_error;
    bool is_folder = it->is_directory(status_error);
    if (name.front() == '.') {
      if (is_folder) it.disable_recursion_pending();
      ++out.skipped;
    } else if (is_folder) {
      continue;  // entered by the walk itself unless it is a link
    } else if (is_pdf_name(name)) {
      found.push_back(it->path().string());
    } else {
      ++out.skipped;
    }
  }
  std::sort(found.begin(), found.end());
  out.paths.insert(out.paths.end(), found.begin(), found.end());
}

}  // namespace

WalkedPaths walk_import_paths(const std::vector<std::string>& paths) {
  WalkedPaths out;
  for (const auto& path : paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      ++out.folders;
      walk_folder(path, out);
    } else {
      out.paths.push_back(path);
    }
  }
  return out;
}

}  // namespace carrel
