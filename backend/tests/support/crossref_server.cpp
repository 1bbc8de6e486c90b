// Crossref stand-in on cpp-httplib.
#include "crossref_server.hpp"

#include <chrono>
#include <stdexcept>

#include "text.hpp"

namespace carrel::testing {

// Registers one catch-all GET handler, binds any free loopback port and runs the accept loop on
// its own thread. It throws when no port can be bound.
CrossrefServer::CrossrefServer() {
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("Crossref test server cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Setting stopping_ under the lock and notifying first wakes any handler waiting out a delay. That
// lets stop() and join() finish without sitting through the delay.
CrossrefServer::~CrossrefServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.stop();
  thread_.join();
}

// A redirect has an empty body; the target travels only in the Location header.
CrossrefServer::Reply CrossrefServer::Reply::redirect(int status, std::string location) {
  Reply reply(status, "", "text/plain");
  reply.location = std::move(location);
  return reply;
}

// Returns a changed copy, leaving the original reply as scripted.
CrossrefServer::Reply CrossrefServer::Reply::delayed(double seconds) const {
  Reply reply = *this;
  reply.delay_seconds = seconds;
  return reply;
}

CrossrefServer::Reply CrossrefServer::Reply::cut_after(std::size_t bytes) const {
  Reply reply = *this;
  reply.cut_after_bytes = bytes;
  return reply;
}

std::string CrossrefServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The variables that point the backend's Crossref calls at this server.
std::map<std::string, std::string> CrossrefServer::env() const { return {{"CARREL_CROSSREF_BASE_URL", base_url()}}; }

void CrossrefServer::on_search(Reply reply) {
  std::lock_guard lock(mutex_);
  search_reply_ = std::move(reply);
  search_scripted_ = true;
}

void CrossrefServer::on_work(const std::string& doi, Reply reply) {
  std::lock_guard lock(mutex_);
  // DOIs are stored lowercased, and answer() lowercases the DOI it looks up, so matching ignores
  // case.
  work_replies_[text::lower(doi)] = std::move(reply);
}

void CrossrefServer::on_updates(const std::string& doi, Reply reply) {
  std::lock_guard lock(mutex_);
  updates_replies_[text::lower(doi)] = std::move(reply);
}

void CrossrefServer::on_path(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  path_replies_[path] = std::move(reply);
}

// Wraps items in a work-list envelope whose total-results equals the item count.
std::string CrossrefServer::search_body(const nlohmann::json& items) {
  return nlohmann::json{
      {"status", "ok"}, {"message-type", "work-list"}, {"message", {{"total-results", items.size()}, {"items", items}}}}
      .dump();
}

std::string CrossrefServer::work_body(const nlohmann::json& work) {
  return nlohmann::json{{"status", "ok"}, {"message-type", "work"}, {"message", work}}.dump();
}

// Year 0 leaves out "issued" and an empty journal leaves out "container-title". The title goes in
// as a one-element array.
nlohmann::json CrossrefServer::work(const std::string& doi, const std::string& title, int year,
                                    const std::string& journal) {
  nlohmann::json w{{"DOI", doi}, {"title", {title}}};
  if (year) w["issued"] = {{"date-parts", {{year}}}};
  if (!journal.empty()) w["container-title"] = {journal};
  return w;
}

std::vector<CrossrefServer::Request> CrossrefServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<CrossrefServer::Request> CrossrefServer::searches() const {
  std::vector<Request> out;
  // requests() returns a copy taken under the lock, so filtering here needs no lock.
  for (Request& r : requests())
    if (r.path == "/works" && r.params.contains("query.bibliographic")) out.push_back(std::move(r));
  return out;
}

std::size_t CrossrefServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void CrossrefServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Records every request before choosing a reply. Lookup order is an exact path, then /works with
// an "updates:" filter, then a /works search, then /works/<doi>, else 404. Unscripted updates and
// searches get an empty 200 list. For example, "filter=updates:10.1/ABC" looks up "10.1/abc",
// since substr(8) skips "updates:". The reply is copied under the lock, so later scripting cannot
// change an answer already chosen.
void CrossrefServer::answer(const httplib::Request& req, httplib::Response& res) {
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    Request seen{req.target, req.path, {}, req.get_header_value("User-Agent"), req.headers};
    for (const auto& [name, value] : req.params) seen.params.emplace(name, value);
    requests_.push_back(std::move(seen));

    const std::string works = "/works/";
    if (auto it = path_replies_.find(req.path); it != path_replies_.end()) {
      reply = it->second;
    } else if (const std::string filter = req.get_param_value("filter");
               req.path == "/works" && filter.rfind("updates:", 0) == 0) {
      auto u = updates_replies_.find(text::lower(filter.substr(8)));
      reply = u != updates_replies_.end() ? u->second : Reply(200, search_body(nlohmann::json::array()));
    } else if (req.path == "/works") {
      reply = search_scripted_ ? search_reply_ : Reply(200, search_body(nlohmann::json::array()));
    } else if (auto w = req.path.rfind(works, 0) == 0 ? work_replies_.find(text::lower(req.path.substr(works.size())))
                                                      : work_replies_.end();
               w != work_replies_.end()) {
      reply = w->second;
    } else {
      reply = Reply(404, "Resource not found.", "text/plain");
    }
  }
  // The delay waits on the condition variable, so shutdown ends it early.
  if (reply.delay_seconds > 0) {
    std::unique_lock lock(mutex_);
    stopping_cv_.wait_for(lock, std::chrono::duration<double>(reply.delay_seconds), [this] { return stopping_; });
  }
  send(reply, res);
}

// npos sends the whole body. Otherwise the full size is declared but only the first cut bytes are
// written. For example, a 100-byte body cut at 40 announces 100 bytes and sends 40. The body is
// copied into the provider because the reply does not outlive this call.
void CrossrefServer::send(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  if (reply.cut_after_bytes == std::string::npos) {
    res.set_content(reply.body, reply.content_type.c_str());
    return;
  }
  std::string body = reply.body;
  std::size_t cut = std::min(reply.cut_after_bytes, body.size());
  res.set_content_provider(body.size(), reply.content_type,
                           [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < cut) sink.write(body.data() + offset, cut - offset);
                             return false;  // closes the connection before the declared length
                           });
}

}  // namespace carrel::testing
