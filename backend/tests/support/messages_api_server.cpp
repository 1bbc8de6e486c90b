// Messages API stand-in.
#include "messages_api_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace carrel::testing {

using ordered_json = nlohmann::ordered_json;

// handle() stores header names in lower case, so look names up in lower case. An absent header
// gives an empty string.
std::string FakeMessagesApi::Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// Throws nlohmann's parse error when the body is not JSON.
ordered_json FakeMessagesApi::Request::json() const { return ordered_json::parse(body); }

// Wraps the blocks in a complete message with a fixed id and model, an end_turn stop reason, and
// usage of 1 token each way.
FakeMessagesApi::Reply FakeMessagesApi::content(const ordered_json& blocks) {
  ordered_json body;
  body["id"] = "msg_test";
  body["type"] = "message";
  body["role"] = "assistant";
  body["model"] = "test-model";
  body["content"] = blocks;
  body["stop_reason"] = "end_turn";
  body["usage"] = ordered_json{{"input_tokens", 1}, {"output_tokens", 1}};
  return {200, body.dump()};
}

FakeMessagesApi::Reply FakeMessagesApi::tool_use(const std::string& name, const ordered_json& input) {
  ordered_json block;
  block["type"] = "tool_use";
  block["id"] = "toolu_test";
  block["name"] = name;
  block["input"] = input;
  return content(ordered_json::array({block}));
}

FakeMessagesApi::Reply FakeMessagesApi::text(const std::vector<std::string>& texts) {
  ordered_json blocks = ordered_json::array();
  for (const auto& t : texts) blocks.push_back(ordered_json{{"type", "text"}, {"text", t}});
  return content(blocks);
}

FakeMessagesApi::Reply FakeMessagesApi::error(int status, const std::string& type, const std::string& message) {
  ordered_json body;
  body["type"] = "error";
  body["error"] = ordered_json{{"type", type}, {"message", message}};
  return {status, body.dump()};
}

FakeMessagesApi::Reply FakeMessagesApi::raw(int status, const std::string& body, const std::string& content_type) {
  // Reply is filled in field order: status, body, delay, content type, frames and frame pause. A
  // raw reply has no delay and no frames.
  return {status, body, 0, content_type, {}, 0};
}

FakeMessagesApi::Reply FakeMessagesApi::stream(std::vector<std::string> frames, double frame_seconds) {
  // With no frames, handle() sends an empty non-streamed body instead.
  return {200, "", 0, "text/event-stream", std::move(frames), frame_seconds};
}

std::string FakeMessagesApi::frame(const ordered_json& data) {
  // The event name is the data's "type", or "message" when it has none; the blank line ends the
  // event.
  return "event: " + data.value("type", std::string("message")) + "\ndata: " + data.dump() + "\n\n";
}

// Produces a full one-text-block stream. Pieces {"Hel", "lo"} give seven frames: start, block
// start, two deltas, block stop, message_delta and message_stop.
std::vector<std::string> FakeMessagesApi::text_frames(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  out.push_back(
      frame({{"type", "message_start"},
             {"message",
              {{"id", "msg_test"}, {"type", "message"}, {"role", "assistant"}, {"content", ordered_json::array()}}}}));
  out.push_back(
      frame({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
  for (const std::string& piece : pieces)
    out.push_back(
        frame({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}));
  out.push_back(frame({{"type", "content_block_stop"}, {"index", 0}}));
  out.push_back(
      frame({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 1}}}}));
  out.push_back(frame({{"type", "message_stop"}}));
  return out;
}

// Unscripted requests get a 500 api_error until set_fallback() replaces it. The route accepts any
// prefix before /v1/messages.
FakeMessagesApi::FakeMessagesApi() : fallback_(error(500, "api_error", "No reply was scripted for this request.")) {
  server_.Post(R"(.*/v1/messages)", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the Messages API stand-in cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only reaches a server that runs; the socket already queues connections meanwhile.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeMessagesApi::~FakeMessagesApi() { stop(); }

// stopping_ is set under the mutex and announced first, so delayed replies and paced streams stop
// waiting before the server is stopped. The joinable check lets the destructor call stop() again
// after an explicit stop().
void FakeMessagesApi::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeMessagesApi::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Scripted replies are consumed in order, one per request, before the fallback applies.
void FakeMessagesApi::push(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeMessagesApi::set_fallback(Reply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

std::vector<FakeMessagesApi::Request> FakeMessagesApi::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeMessagesApi::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t FakeMessagesApi::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

std::chrono::steady_clock::time_point FakeMessagesApi::last_abandoned() const {
  std::lock_guard lock(mutex_);
  return last_abandoned_;
}

std::vector<std::chrono::steady_clock::time_point> FakeMessagesApi::frame_times() const {
  std::lock_guard lock(mutex_);
  return frame_times_;
}

void FakeMessagesApi::record_abandoned() {
  std::lock_guard lock(mutex_);
  ++abandoned_;
  last_abandoned_ = std::chrono::steady_clock::now();
}

// The client is checked every 20 ms. The result is false only when the client has gone; a timeout
// or a stop gives true, so a stopped server still answers at once. The lock is dropped before
// record_abandoned(), which takes the same non-recursive mutex.
bool FakeMessagesApi::wait_for_client(const std::function<bool()>& client_gone, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock lock(mutex_);
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    stopping_cv_.wait_for(lock, std::chrono::milliseconds(20));
    if (client_gone()) {
      lock.unlock();
      record_abandoned();
      return false;
    }
  }
  return true;
}

void FakeMessagesApi::handle(const httplib::Request& req, httplib::Response& res) {
  // The request is recorded before any delay, so requests() lists it even if the client hangs up.
  Request recorded{req.path, {}, req.body};
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    recorded.headers[lower] = value;
  }
  Reply reply;
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(std::move(recorded));
    // The fallback is copied, not consumed, so it answers every unscripted request.
    if (queue_.empty()) {
      reply = fallback_;
    } else {
      reply = queue_.front();
      queue_.erase(queue_.begin());
    }
  }
  // If the client closes during the delay, the handler returns without filling in the response.
  if (reply.delay_seconds > 0 && !wait_for_client([&req] { return req.is_connection_closed(); }, reply.delay_seconds))
    return;
  res.status = reply.status;
  if (reply.frames.empty()) {
    res.set_content(reply.body, reply.content_type.c_str());
    return;
  }
  // The reply is captured by copy because the provider runs after handle() returns. frame_times_
  // is cleared at the start of each stream, so it holds only the latest streamed reply.
  res.set_chunked_content_provider(reply.content_type, [this, reply](std::size_t, httplib::DataSink& sink) {
    {
      std::lock_guard lock(mutex_);
      frame_times_.clear();
    }
    for (const std::string& frame : reply.frames) {
      // The pause comes before every frame, the first included. With frame_seconds 0 the wait
      // returns at once; with 0.1 and seven frames the stream takes about 0.7 s.
      if (!wait_for_client([&sink] { return !sink.is_writable(); }, reply.frame_seconds)) return false;
      // A failed write counts as an abandonment just as a vanished client does.
      if (!sink.write(frame.data(), frame.size())) {
        record_abandoned();
        return false;
      }
      std::lock_guard lock(mutex_);
      frame_times_.push_back(std::chrono::steady_clock::now());
    }
    // done() ends the chunked response only after every frame was written.
    sink.done();
    return true;
  });
}

}  // namespace carrel::testing
