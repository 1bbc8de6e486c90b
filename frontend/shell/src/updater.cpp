/*
 * Updates the installed program. A release document fetched over HTTPS is compared by version with
 * the running build. The offered package is downloaded to a file and checked against its minisign
 * signature and the build's public key. A verified package is unpacked beside the program folder
 * and swapped into its place. The steps run in that order: check_for_update gives the offer,
 * download_update writes and verifies the package, install_update replaces the folder. Failures
 * raise UpdateError, and a failed download or install removes the files it made.
 */
#include "updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "glib_owned.hpp"
#include "minisign.hpp"

namespace carrel {
namespace {

namespace fs = std::filesystem;

// ---- versions -------------------------------------------------------------------------------

struct Version {
  // Always three after parse_version; compared as a vector, so 1.10.0 ranks above 1.9.0.
  std::vector<unsigned long long> numbers;  // major, minor, patch
  std::string pre_release;                  // empty for a release
};

Version parse_version(const std::string& text) {
  std::string s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  s = s.substr(0, s.find('+'));  // build metadata does not take part in the order
  Version v;
  // The first dash starts the pre-release, so later dashes belong to it: "1.0.0-a-b" has
  // pre-release "a-b".
  std::size_t dash = s.find('-');
  if (dash != std::string::npos) {
    v.pre_release = s.substr(dash + 1);
    s.resize(dash);
  }
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // At most 18 digits keeps stoull in range, since every 18-digit number is below 10^18.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 18)
      throw UpdateError("invalid version: " + text);
    v.numbers.push_back(std::stoull(part));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (v.numbers.size() != 3 || (dash != std::string::npos && v.pre_release.empty()))
    throw UpdateError("invalid version: " + text);
  return v;
}

// The bytes of Base64 `text`; GLib skips invalid characters.
std::string base64_decoded(const std::string& text) {
  gsize length = 0;
  GFreePtr<guchar> bytes(g_base64_decode(text.c_str(), &length));
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

// ---- HTTP -----------------------------------------------------------------------------------

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

Curl new_request(const std::string& url, const UpdateConfig& config) {
  // Initialised once per process through the static; if it failed, every later request fails too.
  static const bool kInitialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Curl curl(kInitialised ? curl_easy_init() : nullptr);
  if (!curl) throw UpdateError("the HTTP client cannot be started");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // HTTPS only, also after redirects, so a redirect cannot move the transfer to plain HTTP.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // HTTP statuses of 400 and above fail the transfer instead of delivering an error page as the
  // body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Aborts a transfer slower than 1 byte per second for 60 seconds; the download sets no overall
  // limit, so a slow but steady one may take as long as it needs.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // libcurl copies string options, so the temporary user-agent text may end after this call.
  curl_easy_setopt(c, CURLOPT_USERAGENT, ("carrel/" + config.current_version).c_str());
  if (!config.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file.c_str());
  return curl;
}

void perform(CURL* c, const std::string& what) {
  // curl writes its detailed message here; when the buffer stays empty, the generic text for the
  // code is used.
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return;
  std::string message = detail[0] ? detail : curl_easy_strerror(rc);
  if (rc == CURLE_PARTIAL_FILE) throw UpdateError(what + " was cut short: " + message);
  throw UpdateError(what + " failed: " + message);
}

// Taking fewer bytes than given would make curl abort, so all are taken.
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// ---- release document ------------------------------------------------------------------------

std::string text_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    throw UpdateError(std::string("the release document has no text \"") + name + "\"");
  return it->get<std::string>();
}

UpdateOffer read_release_document(const std::string& body, const UpdateConfig& config) {
  // With exceptions off, bad JSON yields a discarded value, reported with the same message as a
  // non-object.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) throw UpdateError("the release document is not a JSON object");
  UpdateOffer offer;
  // A present "version" that is not a string throws rather than falling back to "name".
  offer.version = doc.contains("version") ? text_member(doc, "version") : text_member(doc, "name");
  offer.current_version = config.current_version;
  if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) offer.notes = *notes;
  if (auto date = doc.find("pub_date"); date != doc.end() && date->is_string()) offer.date = *date;
  const nlohmann::json* source = &doc;
  // With a "platforms" object, url and signature come only from the entry for config.target;
  // without one they come from the top level.
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
    auto platform = platforms->find(config.target);
    if (platform == platforms->end() || !platform->is_object())
      throw UpdateError("the release document offers nothing for " + config.target);
    source = &*platform;
  }
  offer.url = text_member(*source, "url");
  offer.signature = text_member(*source, "signature");
  return offer;
}

// ---- package --------------------------------------------------------------------------------

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct ArchiveWriter {
  archive* a = archive_write_disk_new();
  ~ArchiveWriter() { archive_write_free(a); }
};

// A member name that stays inside the folder: relative, no "..", no empty name.
bool safe_member_name(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  std::size_t start = 0;
  // Running until start passes the end lets a trailing slash give an empty last part, which is
  // allowed: "a/../b" and ".." fail, "a/..b" and "a/b/" pass.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

void unpack(const std::string& package_path, const fs::path& dest) {
  ArchiveReader in;
  ArchiveWriter out;
  archive_read_support_filter_gzip(in.a);
  archive_read_support_format_tar(in.a);
  // Keeps stored times and permissions and has libarchive refuse ".." paths and writes through
  // symbolic links, in addition to the checks below.
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.a, package_path.c_str(), 1 << 16) != ARCHIVE_OK)
    throw UpdateError(std::string("the update package cannot be opened: ") + archive_error_string(in.a));
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(in.a, &entry)) == ARCHIVE_OK) {
    // Leading "./" prefixes are stripped, so "./bin/carrel" installs as "bin/carrel" and the bare
    // "./" entry becomes empty and is skipped.
    std::string name = archive_entry_pathname(entry);
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    if (name.empty()) continue;
    auto type = archive_entry_filetype(entry);
    // Only regular files, folders and symbolic links pass; a hard link or any other type stops the
    // whole unpack.
    if (!safe_member_name(name) || archive_entry_hardlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
      throw UpdateError("the update package holds a member that cannot be installed: " + name);
    // Places the member under dest, e.g. "bin/carrel" becomes "{staging}/bin/carrel".
    archive_entry_set_pathname(entry, (dest / name).c_str());
    if (archive_write_header(out.a, entry) != ARCHIVE_OK || archive_write_data_block(out.a, nullptr, 0, 0) < ARCHIVE_OK)
      throw UpdateError("the update package cannot be unpacked: " + std::string(archive_error_string(out.a)));
    const void* block;
    std::size_t size;
    la_int64_t offset;
    int data_rc;
    while ((data_rc = archive_read_data_block(in.a, &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out.a, block, size, offset) != ARCHIVE_OK)
        throw UpdateError("the update package cannot be unpacked: " + std::string(archive_error_string(out.a)));
    // The data loop must end at ARCHIVE_EOF; any other code means the member's data could not be
    // read.
    if (data_rc != ARCHIVE_EOF)
      throw UpdateError("the update package is damaged: " + std::string(archive_error_string(in.a)));
    if (archive_write_finish_entry(out.a) != ARCHIVE_OK)
      throw UpdateError("the update package cannot be unpacked: " + std::string(archive_error_string(out.a)));
  }
  if (rc != ARCHIVE_EOF) throw UpdateError("the update package is damaged: " + std::string(archive_error_string(in.a)));
}

void require_program(const fs::path& folder, const char* name) {
  struct stat st {};
  fs::path program = folder / name;
  // Needs a regular file with the owner's execute bit. stat follows symbolic links, so a link
  // passes when its target does.
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    throw UpdateError(std::string("the update package has no ") + name + " program");
}

// Swaps two folders in one step; where the file system cannot, renames the old one away first.
void swap_folders(const fs::path& fresh, const fs::path& installed) {
  // RENAME_EXCHANGE swaps both names in one step, so the program folder is never missing. EINVAL
  // or ENOSYS mean the kernel or file system lacks it, and the fallback runs.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS)
    throw UpdateError("the program folder cannot be replaced: " + std::string(std::strerror(errno)));
  // E.g. installed /opt/carrel and fresh /opt/carrel.update-Ab12Cd: the old folder goes to
  // /opt/carrel.update-Ab12Cd.old, fresh to /opt/carrel, then the old folder to
  // /opt/carrel.update-Ab12Cd.
  fs::path aside = fresh.string() + ".old";
  std::error_code ec;
  fs::rename(installed, aside, ec);
  if (ec) throw UpdateError("the program folder cannot be replaced: " + ec.message());
  fs::rename(fresh, installed, ec);
  if (ec) {
    // Puts the old folder back before reporting; this rename has no error-code argument and throws
    // on failure.
    fs::rename(aside, installed);
    throw UpdateError("the program folder cannot be replaced: " + ec.message());
  }
  // Leaves the old files at fresh's path, as the exchange would, for the caller to remove; a
  // failure here is ignored.
  fs::rename(aside, fresh, ec);
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
  Version va = parse_version(a), vb = parse_version(b);
  // Numbers decide first. Then a release ranks above any pre-release of the same numbers. Two
  // pre-releases compare as plain byte strings, e.g. 1.0.0-alpha < 1.0.0-beta < 1.0.0. An invalid
  // version throws UpdateError.
  if (va.numbers != vb.numbers) return va.numbers < vb.numbers ? -1 : 1;
  if (va.pre_release == vb.pre_release) return 0;
  if (va.pre_release.empty()) return 1;
  if (vb.pre_release.empty()) return -1;
  return va.pre_release < vb.pre_release ? -1 : 1;
}

std::optional<UpdateOffer> check_for_update(const UpdateConfig& config) {
  // Refuses before any network use when the build carries no endpoint or key.
  if (config.endpoint.empty() || config.public_key_base64.empty())
    throw UpdateError("updates are not configured in this build");
  Curl curl = new_request(config.endpoint, config);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  // The whole check, connection included, is limited to 60 seconds.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  perform(curl.get(), "the update check");
  UpdateOffer offer = read_release_document(body, config);
  // An offer equal to or older than the running version counts as no update.
  if (compare_versions(offer.version, config.current_version) <= 0) return std::nullopt;
  return offer;
}

void download_update(const UpdateConfig& config, const UpdateOffer& offer, const std::string& package_path,
                     const DownloadProgress& progress) {
  // Both are stored as Base64 and decode to minisign's text formats; skipped invalid characters
  // surface as parse errors below.
  std::string key_text = base64_decoded(config.public_key_base64);
  std::string sig_text = base64_decoded(offer.signature);

  // Writes the body to the package file while counting bytes and feeding the progress callbacks;
  // start() reports the announced length once, before the first chunk.
  struct Sink {
    std::ofstream file;
    CURL* curl;
    const DownloadProgress* progress;
    bool started = false;
    std::uint64_t received = 0;
    void start() {
      if (started) return;
      started = true;
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // A length of -1 means the server announced none, which is passed on as nullopt.
      if (progress->started) progress->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
      auto* self = static_cast<Sink*>(self_ptr);
      self->start();
      self->file.write(data, static_cast<std::streamsize>(size * count));
      // Returning 0 after a failed write makes curl abort the transfer with a write error.
      if (!self->file) return 0;
      self->received += size * count;
      if (self->progress->chunk) self->progress->chunk(size * count);
      return size * count;
    }
  };
  try {
    // Parsing key and signature before downloading makes a bad one fail without network use,
    // reported as a refusal.
    minisign::PublicKey key = minisign::parse_public_key(key_text);
    minisign::Signature signature = minisign::parse_signature(sig_text);
    Curl curl = new_request(offer.url, config);
    // std::ios::trunc replaces any earlier partial download at the same path.
    Sink sink{std::ofstream(package_path, std::ios::binary | std::ios::trunc), curl.get(), &progress};
    if (!sink.file) throw UpdateError("the update cannot be saved to " + package_path);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Sink::write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    perform(curl.get(), "the update download");
    // Needed for an empty body, where the write callback never ran, so started is reported once in
    // every completed download.
    sink.start();
    curl_off_t announced = -1;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // Compares bytes written with the announced length: 1000 announced but 900 received throws.
    if (announced >= 0 && static_cast<std::uint64_t>(announced) != sink.received)
      throw UpdateError("the update download was cut short");
    sink.file.close();
    // Closing flushes; a failure here means the file on disk is incomplete.
    if (!sink.file) throw UpdateError("the update cannot be saved to " + package_path);
    if (progress.finished) progress.finished();
    // The signature is checked only on the complete file; until it passes, the file is not a
    // verified package.
    minisign::verify_file(key, signature, package_path);
  } catch (const minisign::Error& e) {
    ::unlink(package_path.c_str());
    // Key and signature failures are rewrapped as refusals and any other failure passes on
    // unchanged; in both cases the package file is removed first.
    throw UpdateError(std::string("the update was refused: ") + e.what());
  } catch (...) {
    ::unlink(package_path.c_str());
    throw;
  }
}

void install_update(const std::string& package_path, const std::string& program_dir) {
  // After normalising, "/opt/carrel/" keeps its slash and has an empty filename, so parent_path
  // gives "/opt/carrel".
  fs::path installed = fs::path(program_dir).lexically_normal();
  if (installed.filename().empty()) installed = installed.parent_path();
  // The staging folder sits beside the program folder so the later rename stays on one file
  // system; mkdtemp replaces the six X's with a unique name.
  std::string pattern = installed.string() + ".update-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw UpdateError("the update cannot be unpacked beside " + installed.string() + ": " + std::strerror(errno));
  // mkdtemp creates the folder for its owner only, and the chmod below widens it to 0755 for the
  // future program folder.
  fs::path staging = pattern;
  std::error_code ignored;
  try {
    ::chmod(staging.c_str(), 0755);
    unpack(package_path, staging);
    // Both programs must be present before the swap, so a package without them never replaces the
    // installed folder.
    require_program(staging, "carrel");
    require_program(staging, "carrel-backend");
    swap_folders(staging, installed);
  } catch (...) {
    // Any failure removes the staging folder before the error is passed on.
    fs::remove_all(staging, ignored);
    throw;
  }
  fs::remove_all(staging, ignored);  // now the old program files
}

}  // namespace carrel
