// A stand-in for the model provider's Messages API on 127.0.0.1 (a free port), for tests that run
// the real AI client, in process or inside the real backend program (proxy mode: set
// CARREL_PROXY_URL to base_url()).
//
// It answers POST requests to any path ending in "/v1/messages" with scripted replies, in the
// order they were queued; when the queue is empty it answers the fallback reply (by default a 500
// provider error saying that nothing was scripted). Every request is recorded with its path,
// headers (names lower-cased) and body bytes. Slow replies wait before answering and are cut
// short when the server stops. Streamed replies (server-sent events) are written a frame at a
// time. A client that goes away while a reply waits or streams is noticed and counted (abandoned()),
// with the moment it was noticed. Thread-safe; the server stops on destruction.
//
//   FakeMessagesApi api;
//   api.push(FakeMessagesApi::tool_use("save_information_card", {{"title", "A"}}));
//   DirectClaudeClient client("key", api.base_url());
//   ... client.extract_record(text) ...
//   EXPECT_EQ(api.requests().at(0).header("x-api-key"), "key");
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace carrel::testing {

class FakeMessagesApi {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    double delay_seconds = 0;  // wait this long before answering
    std::string content_type = "application/json";
    std::vector<std::string> frames;  // a streamed reply: these event frames, in order
    double frame_seconds = 0;         // the pause before each frame

    Reply delayed(double seconds) const {
      Reply r = *this;
      r.delay_seconds = seconds;
      return r;
    }
  };

  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // lower-cased names
    std::string body;

    std::string header(const std::string& lower_case_name) const;  // empty when absent
    nlohmann::ordered_json json() const;                           // the body parsed
  };

  // ---- Replies ----
  // A success reply holding these content blocks.
  static Reply content(const nlohmann::ordered_json& blocks);
  // One tool_use block calling `name` with `input`.
  static Reply tool_use(const std::string& name, const nlohmann::ordered_json& input);
  // One text block per text.
  static Reply text(const std::vector<std::string>& texts);
  // A provider error: {"type": "error", "error": {"type": ..., "message": ...}} with `status`.
  static Reply error(int status, const std::string& type, const std::string& message);
  // Any status and body bytes (for malformed replies).
  static Reply raw(int status, const std::string& body, const std::string& content_type = "application/json");
  // A streamed reply of these event frames, `frame_seconds` apart.
  static Reply stream(std::vector<std::string> frames, double frame_seconds = 0);
  // One frame: "event: <data's type>" and the data on one line.
  static std::string frame(const nlohmann::ordered_json& data);
  // The frames of a streamed text answer written in these pieces (message_start ... message_stop).
  static std::vector<std::string> text_frames(const std::vector<std::string>& pieces);

  FakeMessagesApi();
  ~FakeMessagesApi();
  FakeMessagesApi(const FakeMessagesApi&) = delete;
  FakeMessagesApi& operator=(const FakeMessagesApi&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  void push(Reply reply);
  void set_fallback(Reply reply);
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // How many replies lost their client before they were whole, and when the last loss was noticed.
  std::size_t abandoned() const;
  std::chrono::steady_clock::time_point last_abandoned() const;
  // When each frame of the latest streamed reply was written.
  std::vector<std::chrono::steady_clock::time_point> frame_times() const;
  void stop();

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  // Waits `seconds` or until stopping; false when the client went away meanwhile (recorded).
  bool wait_for_client(const std::function<bool()>& client_gone, double seconds);
  void record_abandoned();

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<Reply> queue_;
  Reply fallback_;
  std::vector<Request> requests_;
  std::size_t abandoned_ = 0;
  std::chrono::steady_clock::time_point last_abandoned_{};
  std::vector<std::chrono::steady_clock::time_point> frame_times_;
};

}  // namespace carrel::testing
