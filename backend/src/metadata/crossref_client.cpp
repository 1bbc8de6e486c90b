// Crossref requests over libcurl.
#include "crossref_client.hpp"

#include <cmath>

#include "curl_handle.hpp"
#include "settings.hpp"

namespace carrel {
namespace {

using Json = nlohmann::ordered_json;

bool unreserved(char c, bool keep_slash) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || (keep_slash && c == '/');
}

std::string user_agent(const std::string& mailto) {
  std::string agent = std::string("Carrel/") + CARREL_VERSION;
  return mailto.empty() ? agent : agent + " (mailto:" + mailto + ")";
}

size_t append_body(char* data, size_t size, size_t count, void* body) noexcept {
  try {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;  // aborts the transfer
  }
}

// GETs `url` and returns the body of a 2xx answer; nullopt on any transfer failure.
std::optional<std::string> http_get(const std::string& url, const std::string& agent, double timeout_seconds) {
  auto curl = make_curl_easy();
  std::string body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::lround(timeout_seconds * 1000)));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) return std::nullopt;
  return body;
}

}  // namespace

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

std::optional<Json> crossref_message(const std::string& path, const std::string& query) noexcept {
  try {
    std::string url = settings::crossref_base_url() + path + (query.empty() ? "" : "?" + query);
    auto body = http_get(url, user_agent(settings::crossref_mailto()), settings::crossref_timeout_seconds());
    if (!body) return std::nullopt;
    Json reply = Json::parse(*body, nullptr, false);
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
