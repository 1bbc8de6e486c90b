// File storage below the raw folder.
#include "storage.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "repository.hpp"

namespace carrel {
namespace fs = std::filesystem;

// Falls back to "reference.pdf" when the name is absent or empty. Example: "C:\docs\Ma été.PDF"
// keeps "Ma été.PDF" after the last separator; the two bytes of each "é" become one "_", giving
// "Ma _t_.PDF", whose ".PDF" already counts as the extension.
std::string safe_filename(const std::optional<std::string>& name) {
  std::string s = name && !name->empty() ? *name : "reference.pdf";
  // Last component under both Windows and POSIX rules, without a drive prefix.
  std::size_t cut = s.find_last_of("/\\");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) s = s.substr(2);

  std::string out;
  bool in_run = false;
  for (unsigned char c : s) {
    bool keep = std::isalnum(c) && c < 0x80;
    keep = keep || c == '.' || c == '_' || c == '-' || c == ' ';
    if (keep) {
      out += static_cast<char>(c);
      in_run = false;
    } else if (!in_run) {
      // A multi-byte UTF-8 character is one character: its bytes fall in the same run.
      out += '_';
      in_run = true;
    }
  }
  std::size_t b = out.find_first_not_of(" .");
  // Leading and trailing spaces and dots go, so names such as ".." or " . " end up empty and take
  // the default.
  out = b == std::string::npos ? std::string() : out.substr(b, out.find_last_not_of(" .") - b + 1);
  if (out.empty()) out = "reference.pdf";
  // The extension test ignores case; a name shorter than four bytes is compared whole, so "pdf"
  // becomes "pdf.pdf".
  std::string tail = out.size() >= 4 ? out.substr(out.size() - 4) : out;
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tail != ".pdf") out += ".pdf";
  return out;
}

namespace {

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked again after close, since buffered bytes that fail to reach the file are reported only
  // then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  // Symbolic links in the existing part of the path are resolved; on failure the absolute path is
  // only normalised lexically, which still removes "." and "..".
  fs::path canon = fs::weakly_canonical(fs::absolute(p), ec);
  return ec ? fs::absolute(p).lexically_normal() : canon;
}

// Component-wise prefix test: "raw2/x" is not within "raw", and the folder itself counts as
// within.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

bool inside_raw_folder(const std::string& path) {
  if (path.empty()) return false;
  return is_within(resolved(path), resolved(raw_directory()));
}

std::pair<std::string, std::string> save_reference_files(const std::string& reference_id,
                                                         const std::optional<std::string>& client_name,
                                                         std::string_view pdf_bytes, std::string_view full_text) {
  ensure_storage();
  fs::path folder = raw_directory() / reference_id;
  fs::create_directories(folder);
  fs::path pdf = folder / safe_filename(client_name);
  fs::path text = folder / "fulltext.txt";
  // The PDF is written before the text; an existing file of the same name is overwritten, and a
  // failing text write leaves the PDF in place.
  write_file(pdf, pdf_bytes);
  write_file(text, full_text);
  return {pdf.string(), text.string()};
}

void delete_reference_files(const std::string& pdf_path, const std::string& fulltext_path) {
  ensure_storage();
  fs::path raw = resolved(raw_directory());
  for (const std::string& p : {pdf_path, fulltext_path}) {
    if (p.empty()) continue;
    fs::path target = resolved(p);
    if (!is_within(target, raw)) continue;
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) fs::remove(target);  // throws on failure
  }
  // A second pass, after both files are gone, removes their folders; removing a folder that still
  // holds entries fails quietly through the error code.
  for (const std::string& p : {pdf_path, fulltext_path}) {
    if (p.empty()) continue;
    fs::path folder = resolved(fs::path(p).parent_path());
    std::error_code ec;
    if (is_within(folder, raw) && fs::is_directory(folder, ec)) fs::remove(folder, ec);  // only if empty
  }
}

}  // namespace carrel
