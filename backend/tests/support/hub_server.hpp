// A loopback model hub for tests: serves the files under a folder as the hub does,
// GET/HEAD {endpoint}/{org}/{name}/resolve/{revision}/{path} for {root}/{org}/{name}/{path}, with
// X-Repo-Commit, ETag, X-Linked-Size and byte ranges. Faults can be injected per file: an HTTP
// status, a connection dropped after some bytes (once), or a body held after some bytes until
// released (once). Requests are recorded.
// Thread-safe; the server runs on its own thread until destruction.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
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
  // The next GET of a path ending in `suffix` sends `bytes` bytes of its body (counted from the
  // start of the range asked for), then waits for release() before sending the rest.
  void hold_once_after(const std::string& suffix, std::size_t bytes);
  void release();
  void clear_faults();

  struct Request {
    std::string method, path, range;
  };
  std::vector<Request> requests() const;

 private:
  // Opened by release(); a held body waits on its gate.
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
  };
  struct Hold {
    std::size_t bytes;
    std::shared_ptr<Gate> gate;
  };

  void serve(const httplib::Request& req, httplib::Response& res);

  std::filesystem::path root_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, int> statuses_;
  std::map<std::string, std::size_t> breaks_;
  std::map<std::string, Hold> holds_;
  std::vector<std::shared_ptr<Gate>> closed_gates_;
  std::vector<Request> requests_;
};

}  // namespace carrel::testing
