// Crossref requests through the HTTP client.
#include "crossref_client.hpp"

#include <cmath>

#include "http_client.hpp"
#include "settings.hpp"

namespace carrel {
namespace {

using Json = nlohmann::ordered_json;

// RFC 3986 unreserved characters pass through unescaped; with keep_slash a '/' also passes, so the
// prefix and suffix of a DOI path stay apart.
bool unreserved(char c, bool keep_slash) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || (keep_slash && c == '/');
}

std::string user_agent(const std::string& mailto) {
  std::string agent = std::string("Carrel/") + CARREL_VERSION;
  return mailto.empty() ? agent : agent + " (mailto:" + mailto + ")";
}

}  // namespace

// Each byte outside the kept set becomes "%" and two upper-case hex digits, so a multi-byte UTF-8
// character gives one escape per byte; "a b/c" gives "a+b%2Fc" as a form value and "a%20b/c" as a
// path.
std::string percent_encode(std::string_view s, bool form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (unreserved(c, !form)) {
      out += c;
    } else if (form && c == ' ') {
      out += '+';
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// The settings calls, the request and the parse all sit inside the try, so any exception ends in
// nullopt and the noexcept promise holds.
std::optional<Json> crossref_message(const std::string& path, const std::string& query) noexcept {
  try {
    HttpRequest request;
    request.url = settings::crossref_base_url() + path + (query.empty() ? "" : "?" + query);
    request.user_agent = user_agent(settings::crossref_mailto());
    request.follow_redirects = true;
    request.compressed = true;
    // The time-out setting is in seconds, possibly fractional, rounded to whole milliseconds: 2.5
    // gives 2500 ms.
    request.timeout = std::chrono::milliseconds(std::lround(settings::crossref_timeout_seconds() * 1000));
    HttpReply answer = http_request(request);
    if (answer.status < 200 || answer.status >= 300) return std::nullopt;
    // With exceptions off, malformed JSON gives a discarded value instead of throwing, which the
    // next line tests.
    Json reply = Json::parse(answer.body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("message")) return std::nullopt;
    return reply["message"];
  } catch (...) {
    return std::nullopt;
  }
}

std::string mailto_query(const std::string& mailto) {
  return mailto.empty() ? std::string() : "mailto=" + percent_encode(mailto, true);
}

}  // namespace carrel
