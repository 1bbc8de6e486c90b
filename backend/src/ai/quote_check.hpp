// Quotes checked against their sources: every passage an answer puts in quotation marks is looked
// up in the source it cites, so that a quote the model did not copy from the library never looks
// verified. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval.hpp"

namespace carrel {

struct QuoteCheck {
  std::string text;                 // the quoted passage as the answer writes it
  std::optional<long long> source;  // the source number it cites; none: every source was searched
  bool found = false;               // the passage stands in that source (or in one of all of them)
  bool operator==(const QuoteCheck&) const = default;
};

// The quoted passages of `answer`: text in "…", “…” or 「…」 of at least 6 words, or of at least 10
// Chinese, Japanese or Korean characters. A passage cites the first [n] marker that follows its
// closing mark on the same line within a few characters. It is found when, with case, white space,
// hyphenation at line ends, compatibility forms (ligatures, full-width letters) and curly quotes
// normalised, it stands in the cited source's text (a source number that names no source finds
// nothing), or in any source's when it cites none; "..." or "…" inside a quote skips text, the
// pieces found in order.
std::vector<QuoteCheck> check_quotes(std::string_view answer, const std::vector<RetrievedContext>& sources);

}  // namespace carrel
