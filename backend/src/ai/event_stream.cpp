// Server-sent events, line by line.
#include "event_stream.hpp"

namespace carrel {

void EventStreamReader::feed(std::string_view bytes, const std::function<void(const ServerEvent&)>& on_event) {
  for (char c : bytes) {
    // after_cr_ outlives each call, so a "\r" at the end of one chunk still swallows a "\n" at the
    // start of the next.
    if (after_cr_ && c == '\n') {  // the "\n" of a "\r\n" already ended its line
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      line(pending_, on_event);
      pending_.clear();
    } else {
      pending_ += c;
    }
  }
}

void EventStreamReader::line(std::string_view text, const std::function<void(const ServerEvent&)>& on_event) {
  if (text.empty()) {
    // Only a block with at least one data line is dispatched; a block with only an event name is
    // dropped. State resets either way.
    if (has_data_) on_event(ServerEvent{event_.event.empty() ? "message" : event_.event, event_.data});
    event_ = {};
    has_data_ = false;
    return;
  }
  if (text.front() == ':') return;
  const std::size_t colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  // Exactly one leading space is dropped; further spaces belong to the value.
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "event") {
    event_.event = value;
  } else if (field == "data") {
    if (has_data_) event_.data += '\n';
    event_.data += value;
    has_data_ = true;
  }
}

}  // namespace carrel
