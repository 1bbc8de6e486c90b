// The loopback model hub.
#include "hub_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "test_support.hpp"

namespace carrel::testing {
namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A blob id: FNV-1a of the content, as hex.
std::string blob_id(const std::string& content) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : content) h = (h ^ c) * 1099511628211ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

// Removes and returns the one-off fault whose suffix ends `path`.
template <typename Fault>
std::optional<Fault> take_once(std::map<std::string, Fault>& faults, const std::string& path) {
  // Suffixes are tried in the map's key order, so when several suffixes match, the smallest key
  // wins. The fault is erased on the first match, which is what makes it one-off, and the function
  // returns before the erased iterator would be used again.
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!ends_with(path, it->first)) continue;
    Fault fault = it->second;
    faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

}  // namespace

// Regex groups: 1 is the repository as org/name, 2 is the revision, which serve() ignores, and 3
// is the file path. The port is bound before the thread starts, so endpoint() is valid as soon as
// construction ends. Waiting for is_running() ensures the destructor's stop() reaches a running
// server.
HubServer::HubServer(std::filesystem::path root) : root_(std::move(root)) {
  server_.Get(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))",
              [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test hub cannot listen");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

HubServer::~HubServer() {
  release();  // a held body would keep its worker, and so stop(), waiting
  server_.stop();
  thread_.join();
}

void HubServer::answer_status(const std::string& suffix, int status) {
  std::lock_guard guard(lock_);
  statuses_[suffix] = status;
}

void HubServer::break_once_after(const std::string& suffix, std::size_t bytes) {
  std::lock_guard guard(lock_);
  breaks_[suffix] = bytes;
}

void HubServer::hold_once_after(const std::string& suffix, std::size_t bytes) {
  std::lock_guard guard(lock_);
  // emplace_back returns the new pointer, so the hold and closed_gates_ share one gate. release()
  // can then open it even after a request has taken the hold. A second hold on the same suffix
  // replaces the first, but its gate stays listed until release().
  holds_[suffix] = {bytes, closed_gates_.emplace_back(std::make_shared<Gate>())};
}

void HubServer::release() {
  std::vector<std::shared_ptr<Gate>> gates;
  {
    std::lock_guard guard(lock_);
    // The list is swapped out under the server lock and the gates are opened outside it. Holds
    // armed after this point get fresh, closed gates.
    gates.swap(closed_gates_);
  }
  for (const auto& gate : gates) {
    {
      // Setting the flag under the gate's own lock keeps a provider from missing the wakeup
      // between checking `open` and starting to wait.
      std::lock_guard guard(gate->lock);
      gate->open = true;
    }
    gate->opened.notify_all();
  }
}

void HubServer::clear_faults() {
  std::lock_guard guard(lock_);
  statuses_.clear();
  breaks_.clear();
  // Gates already taken by a request are not opened here; only release() opens them.
  holds_.clear();
}

std::vector<HubServer::Request> HubServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void HubServer::serve(const httplib::Request& req, httplib::Response& res) {
  const std::string repository = req.matches[1], path = req.matches[3];
  std::optional<std::size_t> break_after;
  std::optional<Hold> hold;
  {
    std::lock_guard guard(lock_);
    // Every request is recorded first, including ones that then get a status fault or a 404.
    requests_.push_back({req.method, req.path, req.get_header_value("Range")});
    // Status faults match GET and HEAD alike and are never used up. They take precedence over
    // breaks, holds and the file itself.
    for (const auto& [suffix, status] : statuses_) {
      if (ends_with(path, suffix)) {
        res.status = status;
        res.set_content("{\"error\": \"fault\"}", "application/json");
        return;
      }
    }
    // Only GET consumes a one-off fault, so a HEAD probe does not spend a break or hold meant for
    // the download.
    if (req.method == "GET") {
      break_after = take_once(breaks_, path);
      hold = take_once(holds_, path);
    }
  }
  const std::filesystem::path file = root_ / repository / path;
  // A path containing ".." is refused, so it cannot climb out of the root. A refused or missing
  // file gets 404 with the hub's EntryNotFound error code.
  if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
    res.status = 404;
    res.set_header("X-Error-Code", "EntryNotFound");
    res.set_content("Entry not found", "text/plain");
    return;
  }
  // The content is shared because the providers below run after serve() returns and must keep it
  // alive.
  auto content = std::make_shared<std::string>(read_file(file));
  res.set_header("X-Repo-Commit", kCommit);
  res.set_header("ETag", "\"" + blob_id(*content) + "\"");
  res.set_header("X-Linked-Size", std::to_string(content->size()));
  if (break_after) {
    // The cut point is clamped to the file size. For a 100-byte file with a break at 30, the first
    // call writes bytes 0 to 29. The next call arrives at offset 30, returns false, and the client
    // sees a short body.
    std::size_t cut = std::min(*break_after, content->size());
    res.set_content_provider(content->size(), "application/octet-stream",
                             [content, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= cut) return false;  // drops the connection
                               sink.write(content->data() + offset, cut - offset);
                               return true;
                             });
    return;
  }
  if (hold) {
    // The provider is called again after every write, from the start of the range on.
    auto pause_at = std::make_shared<std::optional<std::size_t>>();
    res.set_content_provider(
        content->size(), "application/octet-stream",
        [content, hold = *hold, pause_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // The pause point is fixed on the first call, relative to the first offset asked for.
          // For a range starting at 1000 with a hold of 200, it pauses at 1200.
          if (!*pause_at) *pause_at = offset + hold.bytes;
          if (offset < **pause_at) {
            // The write is capped so it stops exactly at the pause point and never overruns it.
            return sink.write(content->data() + offset, std::min(length, **pause_at - offset));
          }
          {
            // Once the gate opens, this and every later call fall through to a full write of the
            // requested length.
            std::unique_lock wait(hold.gate->lock);
            hold.gate->opened.wait(wait, [&] { return hold.gate->open; });
          }
          return sink.write(content->data() + offset, length);
        });
    return;
  }
  res.set_content(*content, "application/octet-stream");
}

}  // namespace carrel::testing
