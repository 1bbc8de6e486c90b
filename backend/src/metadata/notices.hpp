// Notices of retraction, correction and concern from Crossref: the works whose `update-to` names
// a DOI (GET /works?filter=updates:{doi}), each read as the kind of update, the notice's own DOI
// and its date. Thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference.hpp"

namespace carrel {

// The notices among `items` (the `items` of a /works reply) that update `doi`; entries that
// update another DOI are ignored, and a notice listed twice counts once. By date, then DOI.
std::vector<Notice> notices_from_works(const nlohmann::ordered_json& items, std::string_view doi);

// Asks Crossref for the notices that update `doi`; nothing when Crossref cannot be asked or
// answers something else than a list of works (the caller keeps what it knew).
std::optional<std::vector<Notice>> fetch_notices(const std::string& doi);

}  // namespace carrel
