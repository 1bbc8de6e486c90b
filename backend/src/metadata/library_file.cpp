// Library files: reading, format detection and the search for each entry's PDF.
#include "library_file.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "library_bibtex.hpp"
#include "library_csl.hpp"
#include "library_ris.hpp"
#include "text.hpp"

namespace carrel {
namespace {

namespace fs = std::filesystem;

LibraryFileError failure(LibraryFailure kind, const std::string& message) { return {kind, message}; }

// Only "~" and "~/..." expand, and only when HOME is set; "~user/x" stays as written. For "~"
// alone, substr(1) is empty, giving the home folder itself.
fs::path expand_home(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home && (path == "~" || path.starts_with("~/")))
    return fs::path(home) / path.substr(std::min<std::size_t>(2, path.size()));
  return path;
}

// Status errors other than a missing file count as unreadable. The size is checked after each 64
// KiB chunk, so reading stops just past the limit instead of loading the whole file. The limit
// shifted right by 20 gives 256 for the message.
std::string read_whole(const std::string& path) {
  fs::path file = fs::absolute(expand_home(path));
  std::error_code ec;
  fs::file_status status = fs::status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw failure(LibraryFailure::unreadable, "The library file cannot be read: " + ec.message() + ".");
  if (!fs::exists(status)) throw failure(LibraryFailure::not_found, "No file at " + file.string() + ".");
  if (fs::is_directory(status))
    throw failure(LibraryFailure::unreadable, file.string() + " is a folder, not a library file.");
  // The unique_ptr closes the file on every throw below.
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in)
    throw failure(LibraryFailure::unreadable,
                  "The library file cannot be read: " + std::string(std::strerror(errno)) + ".");
  std::string bytes;
  char buffer[1 << 16];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get())) {
    bytes.append(buffer, n);
    if (bytes.size() > kLibraryFileLimit)
      throw failure(LibraryFailure::too_large,
                    "The library file is larger than " + std::to_string(kLibraryFileLimit >> 20) + " MiB.");
  }
  // fread returns 0 both at end of file and on error; ferror tells the two apart.
  if (std::ferror(in.get()))
    throw failure(LibraryFailure::unreadable,
                  "The library file cannot be read: " + std::string(std::strerror(errno)) + ".");
  return bytes;
}

// UTF-8 without a byte-order mark; bytes that are not UTF-8 read as Latin-1.
std::string as_utf8(std::string bytes) {
  // The byte-order mark is removed before the check. When any byte is invalid, the whole text is
  // reread byte by byte as Latin-1, so 0xE9 becomes "é".
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (text::is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (unsigned char c : bytes) out += text::to_utf8(static_cast<char32_t>(c));
  return out;
}

// The prefix must be given in lower case, since only the value is lowered.
bool starts_with_ascii_case(std::string_view value, std::string_view prefix) {
  return value.size() >= prefix.size() && text::lower(value.substr(0, prefix.size())) == prefix;
}

// "%41" escapes of a link decoded.
std::string percent_decoded(std::string_view value) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // An escape needs two hex digits after "%". "a%20b" gives "a b", and a trailing "%4" is kept
    // as written.
    if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) && hex(value[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Covers a drive letter ("C:...") and a network share ("\\server\...").
bool is_other_system_path(std::string_view path) {
  bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  return drive || path.starts_with("\\\\");
}

// The paths where a file named by `written` may be: nullopt when it names no local file (a link
// of another scheme), none when it names a file of another system.
std::optional<std::vector<fs::path>> local_paths(const std::string& written, const fs::path& folder) {
  std::string path = written;
  if (starts_with_ascii_case(path, "file://")) {
    path = percent_decoded(path.substr(7));
    if (starts_with_ascii_case(path, "localhost/")) path.erase(0, 9);
    if (!path.starts_with("/")) return std::vector<fs::path>{};  // a share on another machine
    if (is_other_system_path(std::string_view(path).substr(1))) path.erase(0, 1);
  } else {
    static const text::Regex kScheme(R"(^[A-Za-z][A-Za-z0-9+.\-]*://)");
    if (kScheme.search(path)) return std::nullopt;
  }
  if (is_other_system_path(path)) return std::vector<fs::path>{};
  fs::path local = expand_home(path);
  if (local.is_absolute()) return std::vector<fs::path>{local};
  // A relative path is tried in the library's folder first, then from the root.
  return std::vector<fs::path>{folder / local, fs::path("/") / local};
}

// A regular file named ".pdf" whose first KiB holds the PDF header.
bool is_pdf_file(const fs::path& path) {
  // The extension is compared case-insensitively. "%PDF-" may sit anywhere in the first 1024
  // bytes, not only at the start.
  if (!text::lower(path.extension().string()).ends_with(".pdf")) return false;
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) return false;
  char head[1024];
  std::size_t n = std::fread(head, 1, sizeof head, in.get());
  return std::string_view(head, n).find("%PDF-") != std::string_view::npos;
}

}  // namespace

LibraryFileError::LibraryFileError(LibraryFailure failure, const std::string& message)
    : std::runtime_error(message), failure(failure) {}

std::string_view library_format_name(LibraryFormat format) {
  switch (format) {
    case LibraryFormat::bibtex:
      return "bibtex";
    case LibraryFormat::ris:
      return "ris";
    case LibraryFormat::csl_json:
      break;
  }
  // csl_json, and any value outside the enum, reaches this return.
  return "csl-json";
}

std::string_view pdf_problem_name(PdfProblem problem) {
  switch (problem) {
    case PdfProblem::no_file:
      return "no_file";
    case PdfProblem::file_missing:
      return "file_missing";
    case PdfProblem::not_pdf:
      return "not_pdf";
    case PdfProblem::none:
      break;
  }
  return "";
}

FoundPdf find_entry_pdf(const std::vector<std::string>& files, const std::string& folder) {
  bool named = false, exists = false;
  for (const std::string& written : files) {
    auto paths = local_paths(written, folder);
    if (!paths) continue;
    named = true;
    for (const fs::path& path : *paths) {
      std::error_code ec;
      // The error_code overload skips paths whose status fails instead of throwing.
      if (!fs::is_regular_file(path, ec)) continue;
      exists = true;
      // lexically_normal turns "lib/../a.pdf" into "<folder>/a.pdf".
      if (is_pdf_file(path)) return {fs::absolute(path).lexically_normal().string(), PdfProblem::none};
    }
  }
  return {std::nullopt, exists ? PdfProblem::not_pdf : named ? PdfProblem::file_missing : PdfProblem::no_file};
}

LibraryFile read_library_file(const std::string& path) {
  std::string content = as_utf8(read_whole(path));
  std::string_view start = content;
  while (!start.empty() && std::isspace(static_cast<unsigned char>(start.front()))) start.remove_prefix(1);
  LibraryFile file;
  std::vector<LibraryEntry> entries;
  // Text never holds NUL bytes; a PDF or another binary file may hold anything else.
  if (content.find('\0') != std::string::npos) {
    // Detection order matters: NUL bytes, then JSON, then RIS, then BibTeX. Text that passes the
    // RIS check is never tried as BibTeX.
    throw failure(LibraryFailure::not_library, "This file is not a BibTeX, RIS or CSL-JSON library.");
  } else if (start.starts_with("[") || start.starts_with("{")) {
    auto items = read_csl_json(content);
    if (!items) throw failure(LibraryFailure::not_library, "This JSON file is not a CSL-JSON list of items.");
    file.format = LibraryFormat::csl_json;
    entries = std::move(*items);
  } else if (looks_like_ris(content)) {
    file.format = LibraryFormat::ris;
    entries = read_ris(content);
  } else if (looks_like_bibtex(content)) {
    file.format = LibraryFormat::bibtex;
    entries = read_bibtex(content);
    // Only BibTeX checks for emptiness here; RIS detection already requires a "TY" line, which
    // opens a record.
    if (entries.empty()) throw failure(LibraryFailure::not_library, "This BibTeX file holds no entries.");
  } else {
    throw failure(LibraryFailure::not_library, "This file is not a BibTeX, RIS or CSL-JSON library.");
  }
  // The folder is derived with the same home expansion as read_whole, so relative entry paths
  // resolve beside the file actually read.
  std::string folder = fs::absolute(expand_home(path)).parent_path().string();
  file.entries.reserve(entries.size());
  for (LibraryEntry& entry : entries) {
    FoundPdf found = find_entry_pdf(entry.files, folder);
    file.entries.push_back({std::move(entry), std::move(found)});
  }
  return file;
}

}  // namespace carrel
