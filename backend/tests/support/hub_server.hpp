// A loopback model hub for tests: serves the files under a folder as the hub does,
// GET/HEAD {endpoint}/{org}/{name}/resolve/{revision}/{path} for {root}/{org}/{name}/{path}, with
// X-Repo-Commit, ETag, X-Linked-Size and byte ranges. Faults can be injected per file: an HTTP
// status, or a connection dropped after some bytes (once). Requests are recorded.
// Thread-safe; the server runs on its own thread until destruction.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace carrel::testing {

class HubServer {
 public:
  static constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

  explicit HubServer(std::filesystem::path root);
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every request for a path ending in `suffix` answers `status`.
  void answer_status(const std::string& suffix, int status);
  // The next GET of a path ending in `suffix` sends `bytes` bytes of the body and drops the connection.
  void break_once_after(const std::string& suffix, std::size_t bytes);
  void clear_faults();

  struct Request {
    std::string method, path, range;
  };
  std::vector<Request> requests() const;

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  std::filesystem::path root_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, int> statuses_;
  std::map<std::string, std::size_t> breaks_;
  std::vector<Request> requests_;
};

}  // namespace carrel::testing
