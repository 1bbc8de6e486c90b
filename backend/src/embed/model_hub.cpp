// Hub downloads through the HTTP client into the shared hub cache layout.
#include "model_hub.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "http_client.hpp"
#include "log.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "vectors.hpp"

namespace carrel {
namespace {
namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A request of the hub: redirects followed, 30 s to connect, and a stalled transfer (under 1 byte/s
// for a minute) failing instead of hanging the load.
HttpRequest hub_request(HttpMethod method, const std::string& url) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.follow_redirects = true;
  request.connect_timeout = std::chrono::seconds(30);
  request.stall_timeout = std::chrono::seconds(60);
  request.user_agent = "carrel/" CARREL_VERSION;
  return request;
}

std::string host_of(const std::string& url) {
  std::size_t begin = url.find("://");
  begin = begin == std::string::npos ? 0 : begin + 3;
  return url.substr(begin, url.find('/', begin) - begin);
}

// Names that come from the network (commits, ETags) become file names: only plain ones are used.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

// One file of one repository at one endpoint; knows how to describe itself in messages.
struct RemoteFile {
  std::string repository, path, url, host;

  [[noreturn]] void fail(const std::string& reason) const {
    throw EmbeddingError("cannot download " + path + " of " + repository + " from " + host + ": " + reason);
  }
  [[noreturn]] void fail_http(long status) const { fail("HTTP status " + std::to_string(status)); }

  // Sends `request`; a transfer failure fails the download.
  HttpReply send(const HttpRequest& request) const {
    try {
      return http_request(request);
    } catch (const HttpTransportError& e) {
      fail(e.what());
    }
  }
};

struct FileHead {
  long status = 0;
  std::string commit, etag;
  std::optional<std::uintmax_t> size;
};

std::string unquote_etag(std::string etag) {
  if (etag.rfind("W/", 0) == 0) etag.erase(0, 2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

FileHead head(const RemoteFile& file) {
  HttpRequest request = hub_request(HttpMethod::head, file.url);
  request.timeout = std::chrono::seconds(60);
  const HttpReply reply = file.send(request);
  // Of a redirect chain, the first answer (the hub's own) names the commit, the ETag and the size.
  FileHead result;
  result.status = reply.status;
  auto get = [&](const char* name) {
    auto it = reply.headers.find(name);
    return it == reply.headers.end() ? std::string() : it->second;
  };
  result.commit = get("x-repo-commit");
  result.etag = unquote_etag(get("x-linked-etag").empty() ? get("etag") : get("x-linked-etag"));
  std::string size = get("x-linked-size").empty() ? get("content-length") : get("x-linked-size");
  if (auto n = settings::parse_integer(size); n && *n >= 0) result.size = static_cast<std::uintmax_t>(*n);
  return result;
}

// The download in progress, for readers on any thread. `owner` is the transfer that wrote it
// last, so that a transfer ending never withdraws another one's record.
struct ProgressRecord {
  std::mutex lock;
  std::optional<DownloadProgress> current;
  const void* owner = nullptr;
};

ProgressRecord& progress_record() {
  static ProgressRecord record;
  return record;
}

// Publishes one transfer's progress while it lives and withdraws it when destroyed.
class PublishedProgress {
 public:
  PublishedProgress(std::string file, std::uintmax_t received, std::optional<std::uintmax_t> total)
      : progress_{std::move(file), received, total} {
    publish();
  }
  ~PublishedProgress() {
    ProgressRecord& record = progress_record();
    std::lock_guard guard(record.lock);
    if (record.owner != this) return;
    record.current.reset();
    record.owner = nullptr;
  }
  PublishedProgress(const PublishedProgress&) = delete;
  PublishedProgress& operator=(const PublishedProgress&) = delete;

  void received(std::uintmax_t bytes) {
    progress_.received = bytes;
    publish();
  }

 private:
  void publish() {
    ProgressRecord& record = progress_record();
    std::lock_guard guard(record.lock);
    record.current = progress_;
    record.owner = this;
  }

  DownloadProgress progress_;
};

// Receives a body into the temporary file: appended after a 206, from the start after a 200,
// refused for any other status.
struct Sink {
  const RemoteFile* file = nullptr;
  fs::path path;
  FileHandle out;
  std::uintmax_t have = 0, total = 0;
  int logged_tenths = 0;
  PublishedProgress* progress = nullptr;

  void receive(long status, std::string_view bytes) {
    if (!out) {
      if (status != 200 && status != 206) file->fail_http(status);
      if (status == 200) have = 0;
      out.reset(std::fopen(path.c_str(), status == 206 ? "ab" : "wb"));
      if (!out) file->fail("cannot write " + path.string());
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
      file->fail("cannot write " + path.string());
    have += bytes.size();
    progress->received(have);
    if (total > 0) {
      int tenths = static_cast<int>(have * 10 / total);
      if (tenths > logged_tenths && tenths < 10) {
        logged_tenths = tenths;
        sidecar_log("downloading " + file->path + " of " + file->repository + ": " + std::to_string(tenths * 10) + "%");
      }
    }
  }
};

// Downloads into `temp`, resuming from its current length. Returns the HTTP status when the
// server refused the range (416), so the caller can start over; throws on every other failure.
long download(const RemoteFile& file, const fs::path& temp, std::optional<std::uintmax_t> size) {
  HttpRequest request = hub_request(HttpMethod::get, file.url);
  Sink sink;
  sink.file = &file;
  sink.path = temp;
  sink.total = size.value_or(0);
  std::error_code ec;
  sink.have = fs::exists(temp, ec) ? fs::file_size(temp, ec) : 0;
  if (sink.have > 0) {
    request.range = std::to_string(sink.have) + "-";
    sidecar_log("resuming " + file.path + " of " + file.repository + " from " + file.host + " at byte " +
                std::to_string(sink.have));
  } else {
    sidecar_log("downloading " + file.path + " of " + file.repository + " from " + file.host +
                (size ? " (" + std::to_string(*size) + " bytes)" : std::string()));
  }
  PublishedProgress progress(file.path, sink.have, size);
  sink.progress = &progress;
  request.on_body = [&sink](long status, std::string_view bytes) { sink.receive(status, bytes); };
  const long status = file.send(request).status;
  sink.out.reset();
  if (status == 416 && sink.have > 0) return status;
  if (status != 200 && status != 206) file.fail_http(status);
  if (size && sink.have != *size) {
    file.fail("received " + std::to_string(sink.have) + " of " + std::to_string(*size) + " bytes");
  }
  return status;
}

void write_atomically(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw EmbeddingError("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

// Points snapshots/{commit}/{path} at the blob: a relative link, or a copy where links fail.
void link_into_snapshot(const fs::path& blob, const fs::path& link) {
  fs::create_directories(link.parent_path());
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_symlink(fs::relative(blob, link.parent_path()), link, ec);
  if (ec) fs::copy_file(blob, link, fs::copy_options::overwrite_existing);
}

std::optional<std::string> read_ref(const fs::path& ref) {
  std::ifstream in(ref);
  std::string commit;
  if (!in || !std::getline(in, commit)) return std::nullopt;
  commit = text::trim_ascii(commit);
  if (!plain_name(commit)) return std::nullopt;
  return commit;
}

bool snapshot_complete(const fs::path& repo_dir, const std::string& commit, const std::vector<HubFile>& files) {
  std::error_code ec;
  for (const auto& f : files) {
    if (fs::is_regular_file(repo_dir / "snapshots" / commit / f.path, ec)) continue;
    if (f.optional && fs::exists(repo_dir / ".no_exist" / commit / f.path, ec)) continue;
    return false;
  }
  return true;
}

struct FetchedFile {
  std::string commit;  // as the hub named it
  fs::path blob;
};

// Fetches one file's blob unless the cache holds it already; nullopt when an optional file does
// not exist on the hub.
std::optional<FetchedFile> fetch_file(const RemoteFile& remote, bool optional, const fs::path& repo_dir,
                                      const std::string& revision) {
  FileHead info = head(remote);
  if (info.status == 404 && optional) return std::nullopt;
  if (info.status < 200 || info.status >= 300) remote.fail_http(info.status);
  std::string commit = info.commit.empty() ? revision : info.commit;
  if (!plain_name(commit)) remote.fail("the hub named an unusable commit \"" + commit + "\"");
  if (!plain_name(info.etag)) remote.fail("the hub sent no usable ETag");

  fs::path blob = repo_dir / "blobs" / info.etag;
  std::error_code ec;
  if (!fs::is_regular_file(blob, ec) || (info.size && fs::file_size(blob, ec) != *info.size)) {
    fs::create_directories(blob.parent_path());
    fs::path temp = blob;
    temp += ".incomplete";
    if (download(remote, temp, info.size) == 416) {
      fs::remove(temp, ec);
      download(remote, temp, info.size);
    }
    fs::rename(temp, blob);
    sidecar_log("downloaded " + remote.path + " of " + remote.repository);
  }
  return FetchedFile{commit, blob};
}

}  // namespace

fs::path hub_repository_dir(const fs::path& cache_dir, const std::string& repository) {
  std::string name = "models--" + repository;
  for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at)) name.replace(at, 1, "--");
  return cache_dir / name;
}

std::optional<DownloadProgress> current_model_download() {
  ProgressRecord& record = progress_record();
  std::lock_guard guard(record.lock);
  return record.current;
}

HubSource configured_hub_source() { return {settings::hf_endpoint(), settings::hf_hub_offline()}; }

fs::path fetch_hub_files(const std::string& repository, const std::string& revision, const std::vector<HubFile>& files,
                         const fs::path& cache_dir, const HubSource& source) {
  const fs::path repo_dir = hub_repository_dir(cache_dir, repository);
  const fs::path ref = repo_dir / "refs" / revision;
  if (auto commit = read_ref(ref); commit && snapshot_complete(repo_dir, *commit, files)) {
    return repo_dir / "snapshots" / *commit;
  }
  if (source.offline) {
    throw EmbeddingError("the files of " + repository + " are not all in the model cache " + repo_dir.string() +
                         ", and HF_HUB_OFFLINE=1 forbids downloading them");
  }

  const std::string& endpoint = source.endpoint;
  std::optional<std::string> commit;
  std::vector<std::string> absent;
  try {
    for (const auto& f : files) {
      RemoteFile remote{repository, f.path, endpoint + "/" + repository + "/resolve/" + revision + "/" + f.path,
                        host_of(endpoint)};
      auto fetched = fetch_file(remote, f.optional, repo_dir, revision);
      if (!fetched) {
        absent.push_back(f.path);
        continue;
      }
      // One snapshot for the whole set: the commit of the first file found.
      if (!commit) commit = fetched->commit;
      link_into_snapshot(fetched->blob, repo_dir / "snapshots" / *commit / f.path);
    }
    if (!commit) throw EmbeddingError("the hub holds none of the files of " + repository);
    for (const auto& path : absent) write_atomically(repo_dir / ".no_exist" / *commit / path, "");
    write_atomically(ref, *commit + "\n");
  } catch (const fs::filesystem_error& e) {
    throw EmbeddingError("cannot store the files of " + repository + " in " + repo_dir.string() + ": " + e.what());
  }
  return repo_dir / "snapshots" / *commit;
}

}  // namespace carrel
