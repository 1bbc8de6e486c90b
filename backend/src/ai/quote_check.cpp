// Quote checks: finding quoted passages in an answer and looking them up in normalised source text.
#include "quote_check.hpp"

#include <array>

#include "text.hpp"

namespace carrel {
namespace {

constexpr std::size_t kMinWords = 6;
constexpr std::size_t kMinCjk = 10;
// How far after a closing mark its citation marker may stand ("…" (p. 5) [2]).
constexpr std::size_t kMarkerReach = 16;

bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool long_enough(std::u32string_view quote) {
  std::size_t words = 0, cjk = 0;
  bool in_word = false;
  for (char32_t c : quote) {
    if (is_cjk(c)) ++cjk;
    const bool word_char = !text::is_space(c) && !is_cjk(c);
    if (word_char && !in_word) ++words;
    in_word = word_char;
  }
  return words >= kMinWords || cjk >= kMinCjk;
}

// The number of the first "[n]" in `after` (n of at most 6 digits), when nothing but a short
// stretch of the same line comes before it.
std::optional<long long> following_marker(std::u32string_view after) {
  for (std::size_t i = 0; i < after.size() && i <= kMarkerReach; ++i) {
    if (after[i] == U'\n') return std::nullopt;
    if (after[i] != U'[') continue;
    long long number = 0;
    std::size_t j = i + 1;
    while (j < after.size() && j - i <= 6 && after[j] >= U'0' && after[j] <= U'9')
      number = number * 10 + (after[j++] - U'0');
    if (j > i + 1 && j < after.size() && (after[j] == U']' || after[j] == U',')) return number;
  }
  return std::nullopt;
}

// The form passages are compared in: compatibility-decomposed, lower-cased, curly quotes straight,
// soft hyphens dropped, a hyphen that ends a line (a letter, "-", white space) joined, and no white
// space at all (so that line breaks, doubled spaces and spaces between Chinese characters do not
// count).
std::u32string normalised(std::string_view utf8) {
  const std::u32string text = text::to_u32(text::lower(text::nfkd(utf8)));
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == U'\u00AD' || text::is_nonspacing_mark(c)) continue;
    if (c == U'\u2018' || c == U'\u2019') c = U'\'';
    if (c == U'\u201C' || c == U'\u201D') c = U'"';
    if ((c == U'-' || c == U'\u2010') && i > 0 && text::is_letter(text[i - 1]) && i + 1 < text.size() &&
        text::is_space(text[i + 1]))
      continue;
    if (text::is_space(c)) continue;
    out.push_back(c);
  }
  return out;
}

// The quote's pieces between elisions ("..." or "…"), normalised; blank pieces dropped.
std::vector<std::u32string> pieces(std::u32string_view quote) {
  std::vector<std::u32string> out;
  std::u32string piece;
  auto flush = [&] {
    std::u32string n = normalised(text::to_utf8(piece));
    if (!n.empty()) out.push_back(std::move(n));
    piece.clear();
  };
  for (std::size_t i = 0; i < quote.size(); ++i) {
    if (quote[i] == U'\u2026') {
      flush();
    } else if (quote.substr(i, 3) == U"...") {
      flush();
      i += 2;
    } else {
      piece.push_back(quote[i]);
    }
  }
  flush();
  return out;
}

bool stands_in(const std::vector<std::u32string>& quote, const std::u32string& source) {
  std::size_t from = 0;
  for (const std::u32string& piece : quote) {
    std::size_t at = source.find(piece, from);
    if (at == std::u32string::npos) return false;
    from = at + piece.size();
  }
  return !quote.empty();
}

}  // namespace

std::vector<QuoteCheck> check_quotes(std::string_view answer, const std::vector<RetrievedContext>& sources) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 3> kMarks = {
      std::pair{U'"', U'"'}, std::pair{U'\u201C', U'\u201D'}, std::pair{U'\u300C', U'\u300D'}};
  const std::u32string text = text::to_u32(answer);
  std::vector<std::u32string> normalised_sources;
  for (const RetrievedContext& source : sources) normalised_sources.push_back(normalised(source.text));

  std::vector<QuoteCheck> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t close = 0;
    for (const auto& [open, closing] : kMarks)
      if (text[i] == open) close = closing;
    if (!close) continue;
    std::size_t end = text.find(close, i + 1);
    if (end == std::u32string::npos) break;
    std::u32string_view quote = std::u32string_view(text).substr(i + 1, end - i - 1);
    if (!long_enough(quote)) {
      i = end;
      continue;
    }
    QuoteCheck check{text::trim(text::to_utf8(quote)), following_marker(std::u32string_view(text).substr(end + 1)),
                     false};
    const std::vector<std::u32string> wanted = pieces(quote);
    for (std::size_t s = 0; s < sources.size() && !check.found; ++s) {
      if (check.source && sources[s].context_index != *check.source) continue;
      check.found = stands_in(wanted, normalised_sources[s]);
    }
    out.push_back(std::move(check));
    i = end;
  }
  return out;
}

}  // namespace carrel
