// Dense runs of query words, over the keyword index's own word breaks.
#include "passage_span.hpp"

#include <unordered_set>

#include "keyword_tokens.hpp"
#include "text.hpp"

namespace carrel {

TextWindow densest_term_run(std::string_view text, const std::vector<std::string>& terms) {
  const std::unordered_set<std::string> wanted(terms.begin(), terms.end());
  std::vector<WordToken> matched;     // query words of the text, in order
  std::vector<std::size_t> position;  // their word numbers
  std::size_t words = 0;
  for (WordToken& token : word_tokens(text)) {
    if (wanted.contains(token.word)) {
      matched.push_back(std::move(token));
      position.push_back(words);
    }
    ++words;
  }
  if (matched.empty()) return {0, static_cast<long long>(text::length(text))};

  std::size_t best_first = 0, best_last = 0, first = 0;
  for (std::size_t last = 0; last < matched.size(); ++last) {
    while (position[last] - position[first] >= kDenseRunWords) ++first;
    if (last - first > best_last - best_first) {
      best_first = first;
      best_last = last;
    }
  }
  auto code_points = [&](std::size_t bytes) { return static_cast<long long>(text::length(text.substr(0, bytes))); };
  return {code_points(matched[best_first].begin), code_points(matched[best_last].end)};
}

}  // namespace carrel
