// Signed updates of the installed program: reading the release document from the configured HTTPS
// endpoint, downloading the package with progress notices, checking its minisign signature against
// the configured public key, and replacing the program folder with the package's content.
// The package is a gzip-compressed tar archive of the program folder's files (carrel,
// carrel-backend and what lies beside them) at its top level. Every function blocks: call them off
// the main thread. Not reentrant per program folder; failures throw UpdateError and leave the
// installed program unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace carrel {

struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UpdateConfig {
  std::string endpoint;           // HTTPS address of the release document; empty: updates are off
  std::string public_key_base64;  // Base64 of the minisign public-key file
  std::string current_version;
  std::string target;   // key under "platforms" in the release document
  std::string ca_file;  // extra trusted certificates (tests); empty: the system's
};

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

// Receives download notices in order: started once (total length when announced), a chunk per
// received piece, finished once the transfer completed.
struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Semantic version order (an optional leading "v"; a pre-release sorts before its release).
// Throws UpdateError for text that is not a version.
int compare_versions(const std::string& a, const std::string& b);

// Reads the release document; an offer when its version is newer than the current one.
std::optional<UpdateOffer> check_for_update(const UpdateConfig& config);

// Downloads the offer's package to `package_path` and verifies its signature. On any failure the
// file is removed and UpdateError says why (transfer error, cut-short download, wrong key,
// signature mismatch).
void download_update(const UpdateConfig& config, const UpdateOffer& offer, const std::string& package_path,
                     const DownloadProgress& progress);

// Unpacks a verified package beside `program_dir` and swaps it in with one atomic rename; the old
// files are removed afterwards. The package must hold a `carrel` and a `carrel-backend` program.
void install_update(const std::string& package_path, const std::string& program_dir);

}  // namespace carrel
