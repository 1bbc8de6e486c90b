// Stored files of each reference below the raw folder: the PDF exactly as received and the
// extracted full text. Client-supplied names become safe names; removal never touches anything
// outside the raw folder, whatever paths the database holds. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace carrel {

// The longest stored file name, in bytes (folders take names of at most 255).
inline constexpr std::size_t kMaxStoredNameBytes = 200;

// The stored file name for a client-supplied name (possibly absent): last path component only,
// unusual characters replaced, at most kMaxStoredNameBytes, always ending in ".pdf".
std::string safe_filename(const std::optional<std::string>& name);

// A PDF on its way in (an upload being received, or the copy of a file to import): a private file
// in the staging folder, written piece by piece so that no PDF is ever held in memory whole. The
// file is removed when the object goes away, unless stage_reference_files took it. Movable, not
// copyable; one thread at a time.
struct Sha256State;

class IncomingPdf {
 public:
  // Creates the empty file. Throws std::filesystem::filesystem_error.
  IncomingPdf();
  ~IncomingPdf();
  IncomingPdf(IncomingPdf&& other) noexcept;
  IncomingPdf& operator=(IncomingPdf&& other) = delete;
  IncomingPdf(const IncomingPdf&) = delete;
  IncomingPdf& operator=(const IncomingPdf&) = delete;

  // Appends `bytes`. Throws std::filesystem::filesystem_error.
  void append(std::string_view bytes);
  // Closes the file once everything is written (appending is over). Throws on a failed close.
  void finish();
  // The SHA-256 of everything appended, as 64 lower-case hexadecimal digits (after finish()).
  const std::string& sha256() const { return sha256_; }

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  friend std::pair<std::string, std::string> stage_reference_files(const std::string&,
                                                                   const std::optional<std::string>&, IncomingPdf,
                                                                   std::string_view);
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::unique_ptr<Sha256State> digest_;
  std::string sha256_;
};

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal digits, read piece by piece.
// Throws std::filesystem::filesystem_error when it cannot be read.
std::string file_sha256(const std::filesystem::path& path);

// Moves the PDF and writes "fulltext.txt" into raw/<reference_id>/ and returns their absolute
// paths. Throws std::filesystem::filesystem_error or std::runtime_error on failure.
std::pair<std::string, std::string> save_reference_files(const std::string& reference_id,
                                                         const std::optional<std::string>& client_name, IncomingPdf pdf,
                                                         std::string_view full_text);

// Moves the PDF and writes "fulltext.txt" into the staging folder raw/.staging/<reference_id>/
// and returns the absolute paths they will have once published in raw/<reference_id>/.
std::pair<std::string, std::string> stage_reference_files(const std::string& reference_id,
                                                          const std::optional<std::string>& client_name,
                                                          IncomingPdf pdf, std::string_view full_text);
// Moves the staged folder of `reference_id` to raw/<reference_id> (one rename).
void publish_staged_files(const std::string& reference_id);
// Removes what is staged for `reference_id` (if anything).
void discard_staged_files(const std::string& reference_id);

// Removes what interrupted imports left: the staging folder, and reference folders (named by a
// reference id) that no stored reference names as its id or holds its files. Returns the paths
// removed. Call only while no import runs (at start).
std::vector<std::string> remove_import_leftovers();

// Deletes the two files when they lie inside the raw folder, then their folders when empty.
// Errors deleting a file go to the caller; errors removing folders are ignored.
void delete_reference_files(const std::string& pdf_path, const std::string& fulltext_path);

// True when `path`, resolved, is the raw folder or lies below it.
bool inside_raw_folder(const std::string& path);

}  // namespace carrel
