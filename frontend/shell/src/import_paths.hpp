// PDF paths handed to the page: the selection of path arguments and the list held from the first
// start until the page fetches it. import_path_from_arg is pure; PendingImportPaths is thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carrel {

// Whether a file name ends in ".pdf" (any ASCII case) with something before the dot.
bool is_pdf_name(std::string_view name);

// Turns one command-line argument into a path text, or nothing when it does not name a ".pdf" file
// (extension in any ASCII case). White space and then double quotes are removed from both ends;
// a relative path is joined to `base` when one is given. Bytes that are not UTF-8 become U+FFFD.
// Nothing is checked on disk. Uses this platform's path rules (an absolute path starts with "/").
std::optional<std::string> import_path_from_arg(std::string_view arg, const std::optional<std::string>& base);

// The same selection with Windows path rules: absolute means a drive with a root (C:\), a UNC share
// (\\server\share) or a verbatim prefix (\\?\); a rooted path without a drive takes the base
// folder's drive; a drive without a root replaces the base folder.
std::optional<std::string> import_path_from_arg_windows(std::string_view arg, const std::optional<std::string>& base);

// Converts every argument with import_path_from_arg; the path texts in argument order.
std::vector<std::string> import_paths_from_args(const std::vector<std::string>& args,
                                                const std::optional<std::string>& base);

// The paths of the first start, held until the page takes them. Filled once; only take() changes
// it, by emptying it. The lock is held for one move only.
class PendingImportPaths {
 public:
  explicit PendingImportPaths(std::vector<std::string> initial) : paths_(std::move(initial)) {}
  PendingImportPaths(const PendingImportPaths&) = delete;
  PendingImportPaths& operator=(const PendingImportPaths&) = delete;

  // take_pending_import_paths: the held list in its order; afterwards the held list is empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace carrel
