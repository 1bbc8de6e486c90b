// File storage below the raw folder.
#include "storage.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "data_dir.hpp"
#include "repository.hpp"

namespace carrel {
namespace fs = std::filesystem;

// Builds the stored name in stages. It keeps the text after the last slash or backslash, drops a
// drive prefix, and turns each run of rejected bytes into one underscore. It then trims spaces and
// dots from both ends, appends ".pdf" unless the name already ends in it in any case, and caps the
// length. For "C:\docs\Äbc.PDF" the cut leaves "Äbc.PDF", the two bytes of Ä become one "_", and
// ".PDF" already matches, so the result is "_bc.PDF".
std::string safe_filename(const std::optional<std::string>& name) {
  std::string s = name && !name->empty() ? *name : "reference.pdf";
  // Last component under both Windows and POSIX rules, without a drive prefix.
  std::size_t cut = s.find_last_of("/\\");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  // A drive prefix is still there at this point only when no separator followed it. For example,
  // "C:report.pdf" becomes "report.pdf".
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) s = s.substr(2);

  std::string out;
  bool in_run = false;
  for (unsigned char c : s) {
    // The c < 0x80 test keeps only ASCII letters and digits, whatever higher bytes the locale's
    // std::isalnum would accept.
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
  // Leading and trailing spaces and dots go, so " .x. " becomes "x". A name made only of them
  // becomes empty and takes the default on the next line.
  out = b == std::string::npos ? std::string() : out.substr(b, out.find_last_not_of(" .") - b + 1);
  if (out.empty()) out = "reference.pdf";
  // Only the last four bytes, or the whole name when it is shorter, are lower-cased, and only for
  // the comparison. So "a.PDF" is kept as it is, while "a.pdfx" becomes "a.pdfx.pdf".
  std::string tail = out.size() >= 4 ? out.substr(out.size() - 4) : out;
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tail != ".pdf") out += ".pdf";
  // A long name keeps its start and its ending.
  if (out.size() > kMaxStoredNameBytes) out = out.substr(0, kMaxStoredNameBytes - 4) + out.substr(out.size() - 4);
  // A longer name has kept its first 196 bytes and its last 4, which hold the ".pdf" ending in
  // some case. A 250-byte name therefore comes out at exactly 200.
  return out;
}

namespace {

// weakly_canonical resolves symbolic links along the part of the path that exists. When it reports
// an error, the path is only made absolute and lexically normalized, so the caller still gets a
// comparable path.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(fs::absolute(p), ec);
  return ec ? fs::absolute(p).lexically_normal() : canon;
}

// Compares whole components, not string prefixes, so "/data/raw2" is not within "/data/raw". A
// path equal to the folder counts as within it.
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

namespace {

// The staging folder lies inside the raw folder, so publishing is a rename within one tree. Its
// dot name never matches is_reference_id.
fs::path staging_directory() { return raw_directory() / ".staging"; }

// The staging folder goes once nothing is staged in it.
void remove_staging_if_empty() {
  std::error_code ec;
  // fs::remove fails on a folder that still holds entries, and that error is ignored. This is what
  // limits the removal to an empty folder.
  fs::remove(staging_directory(), ec);
}

// A folder name of the form of a reference id: 32 lower-case hexadecimal digits.
bool is_reference_id(const std::string& name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

namespace {

// Uses the generic category so that callers can compare the code with std::errc values, as
// in_staging_folder does.
[[noreturn]] void throw_file_error(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes all of `bytes` to the open file; false with errno set on a failure.
bool write_all(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so the loop continues from where it stopped. An
  // interrupted call is retried.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes a new private file (0600) at `path`.
void write_private_file(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_TRUNC empties an existing
  // file. The 0600 mode applies only on creation, which is why the fchmod below is needed for a
  // file that already exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw_file_error("cannot write", path, errno);
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes);
  const int error = errno;
  // errno was saved before close, which may overwrite it. A failed close is reported only after a
  // successful write; otherwise the write or fchmod error is the one thrown.
  if (::close(fd) != 0 && written) throw_file_error("cannot write", path, errno);
  if (!written) throw_file_error("cannot write", path, error);
}

// Runs `make`, which creates something directly below the staging folder, after creating that
// folder. Another import removes the folder the moment it empties, so a creation that loses that
// race is tried again.
template <class Make>
void in_staging_folder(Make make) {
  // Only a missing-folder error is retried, meaning the folder vanished between its creation and
  // `make`. A third such failure is rethrown, and any other error is rethrown at once.
  for (int attempt = 1;; ++attempt) {
    create_private_directories(staging_directory());
    try {
      make();
      return;
    } catch (const fs::filesystem_error& e) {
      if (e.code() != std::errc::no_such_file_or_directory || attempt == 3) throw;
    }
  }
}

std::string random_hex(std::size_t digits) {
  // Each thread has its own generator, seeded once. The 16 digits carry 64 random bits, and O_EXCL
  // in the constructor refuses a name that already exists.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += hex[generator() & 15];
  return out;
}

}  // namespace

// A running SHA-256 (libsodium's).
struct Sha256State {
  crypto_hash_sha256_state state;
  Sha256State() { crypto_hash_sha256_init(&state); }
  void update(std::string_view bytes) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  std::string hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char out[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(out, sizeof out, digest, sizeof digest);
    return out;
  }
};

std::string file_sha256(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_file_error("cannot read", path, errno);
  Sha256State digest;
  // Reads in 64 KiB pieces. On a failed read, the descriptor is closed before throwing the saved
  // error.
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw_file_error("cannot read", path, error);
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return digest.hex();
}

// The file is created inside in_staging_folder, so a staging folder just removed by another
// import's cleanup is made again and the open retried.
IncomingPdf::IncomingPdf() : digest_(std::make_unique<Sha256State>()) {
  ensure_storage();
  in_staging_folder([this] {
    path_ = staging_directory() / ("incoming-" + random_hex(16) + ".pdf");
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throw_file_error("cannot create", path_, errno);
  });
}

// The source is left with an empty path and descriptor -1, so its destructor neither closes nor
// deletes anything.
IncomingPdf::IncomingPdf(IncomingPdf&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      digest_(std::move(other.digest_)),
      sha256_(std::move(other.sha256_)) {}

// Deletes the file unless stage_reference_files cleared path_ after moving it. The staging folder
// also goes if this was its last entry.
IncomingPdf::~IncomingPdf() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove(path_, ec);
    remove_staging_if_empty();
  }
}

void IncomingPdf::append(std::string_view bytes) {
  // The digest and the size advance only after the whole piece is written.
  if (!write_all(fd_, bytes)) throw_file_error("cannot write", path_, errno);
  digest_->update(bytes);
  size_ += bytes.size();
}

void IncomingPdf::finish() {
  if (fd_ < 0) return;
  // A second call returned above, keeping the earlier hash. fd_ is cleared before a failed close
  // throws, so the destructor never closes the descriptor twice.
  sha256_ = digest_->hex();
  int result = ::close(fd_);
  fd_ = -1;
  if (result != 0) throw_file_error("cannot write", path_, errno);
}

// The order matters. finish closes the file and computes its hash, the folder is created with the
// staging retry, and the PDF is renamed into it. path_ is cleared at once so that `pdf`, destroyed
// when this function returns, does not delete the moved file.
std::pair<std::string, std::string> stage_reference_files(const std::string& reference_id,
                                                          const std::optional<std::string>& client_name,
                                                          IncomingPdf pdf, std::string_view full_text) {
  pdf.finish();
  fs::path staged = staging_directory() / reference_id;
  in_staging_folder([&] { create_private_directories(staged); });
  const std::string name = safe_filename(client_name);
  fs::rename(pdf.path_, staged / name);
  pdf.path_.clear();
  write_private_file(staged / "fulltext.txt", full_text);
  // These are the paths under raw/<reference_id>, which exist only after publish_staged_files.
  fs::path folder = raw_directory() / reference_id;
  return {(folder / name).string(), (folder / "fulltext.txt").string()};
}

void publish_staged_files(const std::string& reference_id) {
  fs::rename(staging_directory() / reference_id, raw_directory() / reference_id);
  remove_staging_if_empty();
}

void discard_staged_files(const std::string& reference_id) {
  fs::remove_all(staging_directory() / reference_id);
  remove_staging_if_empty();
}

std::pair<std::string, std::string> save_reference_files(const std::string& reference_id,
                                                         const std::optional<std::string>& client_name, IncomingPdf pdf,
                                                         std::string_view full_text) {
  auto paths = stage_reference_files(reference_id, client_name, std::move(pdf), full_text);
  publish_staged_files(reference_id);
  return paths;
}

// Removes the staging folder first. It then lists the folders still needed by stored references
// and scans the raw folder. A removal error is thrown, ending the scan.
std::vector<std::string> remove_import_leftovers() {
  ensure_storage();
  std::vector<std::string> removed;
  std::error_code ec;
  if (fs::exists(staging_directory(), ec)) {
    fs::remove_all(staging_directory());
    removed.push_back(staging_directory().string());
  }
  std::vector<fs::path> named;  // folders that a stored reference names or holds files in
  for (const StoredFiles& files : stored_files()) {
    // The folder raw/<id> is needed even when the reference's files lie elsewhere. The parents of
    // stored paths are needed whatever their names. All are resolved to compare with the resolved
    // scan entries.
    named.push_back(resolved(raw_directory() / files.id));
    for (const std::string& p : {files.pdf_path, files.fulltext_path}) {
      if (!p.empty()) named.push_back(resolved(fs::path(p).parent_path()));
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(raw_directory())) {
    // Symbolic links, plain files and folders not named like a reference id are left alone.
    if (entry.is_symlink() || !entry.is_directory() || !is_reference_id(entry.path().filename().string())) continue;
    const fs::path folder = resolved(entry.path());
    const bool in_use = std::any_of(named.begin(), named.end(),
                                    [&](const fs::path& n) { return is_within(n, folder) || is_within(folder, n); });
    if (in_use) continue;
    fs::remove_all(entry.path());
    removed.push_back(entry.path().string());
  }
  return removed;
}

void delete_reference_files(const std::string& pdf_path, const std::string& fulltext_path) {
  ensure_storage();
  fs::path raw = resolved(raw_directory());
  for (const std::string& p : {pdf_path, fulltext_path}) {
    if (p.empty()) continue;
    // Resolving first means a link pointing outside the raw folder is skipped. A missing file
    // fails is_regular_file and is skipped too.
    fs::path target = resolved(p);
    if (!is_within(target, raw)) continue;
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) fs::remove(target);  // throws on failure
  }
  // Folders are tried only after both files are gone, so a folder that held both is empty by then.
  for (const std::string& p : {pdf_path, fulltext_path}) {
    if (p.empty()) continue;
    fs::path folder = resolved(fs::path(p).parent_path());
    std::error_code ec;
    if (is_within(folder, raw) && fs::is_directory(folder, ec)) fs::remove(folder, ec);  // only if empty
  }
}

}  // namespace carrel
