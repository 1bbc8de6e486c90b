// Path selection. Both rule sets share the trimming and the extension test; they differ in what
// separates components, what counts as absolute and how a relative path joins its base folder.
#include "import_paths.hpp"

#include <glib.h>

#include <utility>

#include "shell_text.hpp"

namespace carrel {
namespace {

std::string strip_quotes(const std::string& s) {
  std::size_t begin = s.find_first_not_of('"');
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of('"') - begin + 1);
}

bool has_pdf_extension(const std::string& path, std::string_view separators) {
  std::size_t end = path.find_last_not_of(separators);
  if (end == std::string::npos) return false;
  std::size_t start = path.find_last_of(separators, end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string name = path.substr(start, end - start + 1);
  if (name == "..") return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return g_ascii_strcasecmp(name.c_str() + dot + 1, "pdf") == 0;
}

// Windows path prefixes: the length of a drive ("C:"), UNC ("\\server\share") or verbatim
// ("\\?\…") prefix. UNC and verbatim prefixes make a path absolute on their own.
struct WindowsPrefix {
  std::size_t length = 0;
  bool verbatim_or_unc = false;
};

bool is_sep(char c) { return c == '\\' || c == '/'; }

WindowsPrefix windows_prefix(const std::string& p) {
  if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\') return {4, true};
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    // \\server\share: the prefix runs to the end of the share name.
    std::size_t server_end = p.find_first_of("\\/", 2);
    if (server_end == std::string::npos) return {p.size(), true};
    std::size_t share_end = p.find_first_of("\\/", server_end + 1);
    return {share_end == std::string::npos ? p.size() : share_end, true};
  }
  if (p.size() >= 2 && g_ascii_isalpha(p[0]) && p[1] == ':') return {2, false};
  return {};
}

std::string join_windows(const std::string& base, const std::string& path) {
  WindowsPrefix prefix = windows_prefix(path);
  bool rooted = prefix.length < path.size() && is_sep(path[prefix.length]);
  if (prefix.verbatim_or_unc || (prefix.length > 0 && rooted)) return path;  // absolute
  if (prefix.length > 0) return path;                                        // drive, no root
  if (rooted) return base.substr(0, windows_prefix(base).length) + path;     // root, no drive
  if (base.empty() || is_sep(base.back())) return base + path;
  return base + '\\' + path;
}

std::string join_posix(const std::string& base, const std::string& path) {
  if (path.front() == '/') return path;
  if (base.empty() || base.back() == '/') return base + path;
  return base + '/' + path;
}

struct Rules {
  std::string_view separators;
  std::string (*join)(const std::string& base, const std::string& path);
};
constexpr Rules kPosix{"/", join_posix};
constexpr Rules kWindows{"\\/", join_windows};

std::optional<std::string> select(std::string_view arg, const std::optional<std::string>& base, const Rules& rules) {
  std::string path = strip_quotes(shell_text::trim(shell_text::valid_utf8(arg)));
  if (path.empty() || !has_pdf_extension(path, rules.separators)) return std::nullopt;
  if (!base) return path;
  return rules.join(*base, path);
}

}  // namespace

bool is_pdf_name(std::string_view name) { return has_pdf_extension(std::string(name), "/"); }

std::optional<std::string> import_path_from_arg(std::string_view arg, const std::optional<std::string>& base) {
  return select(arg, base, kPosix);
}

std::optional<std::string> import_path_from_arg_windows(std::string_view arg, const std::optional<std::string>& base) {
  return select(arg, base, kWindows);
}

std::vector<std::string> import_paths_from_args(const std::vector<std::string>& args,
                                                const std::optional<std::string>& base) {
  std::vector<std::string> out;
  for (const auto& arg : args)
    if (auto path = import_path_from_arg(arg, base)) out.push_back(std::move(*path));
  return out;
}

std::vector<std::string> PendingImportPaths::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(paths_, {});
}

}  // namespace carrel
