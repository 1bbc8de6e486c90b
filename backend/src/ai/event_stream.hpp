// Server-sent events read from a byte stream as it arrives: lines "event: NAME" and "data: TEXT"
// (several data lines joined by line feeds), an event ended by an empty line; comment lines
// (":...") and other fields are skipped; "\r\n", "\r" and "\n" all end lines. Not thread-safe: one
// reader per stream.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace carrel {

struct ServerEvent {
  std::string event;  // "message" when the event names none
  std::string data;
};

class EventStreamReader {
 public:
  // Reads `bytes` and calls `on_event` for every event they complete.
  void feed(std::string_view bytes, const std::function<void(const ServerEvent&)>& on_event);

 private:
  void line(std::string_view text, const std::function<void(const ServerEvent&)>& on_event);

  std::string pending_;  // the start of a line not yet ended
  bool after_cr_ = false;
  ServerEvent event_;
  bool has_data_ = false;
};

}  // namespace carrel
