// The Crossref REST API as this program asks it: GET requests below the configured base URL
// (settings::crossref_base_url), with the program's user agent and, when configured, the mailto of
// Crossref's polite pool, within the configured time-out. Requests never throw: any failure (no
// network, an error status, a reply that is not JSON) gives nothing. Thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace carrel {

// Sends one request (`path` below the base URL, `query` without its "?") and returns the reply's
// `message`; nothing on any failure, including a body that is not a JSON object with `message`.
std::optional<nlohmann::ordered_json> crossref_message(const std::string& path, const std::string& query) noexcept;

// Percent-encoding of a query value (`form`: spaces as "+") or of a path segment (slashes kept).
std::string percent_encode(std::string_view s, bool form);

// "mailto=<address>" for a query, or the empty text when no address is configured.
std::string mailto_query(const std::string& mailto);

}  // namespace carrel
