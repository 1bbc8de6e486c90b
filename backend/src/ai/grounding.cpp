// Grounded answers: the history kept, the sources as the model reads them, and the answer's source
// markers turned into citations.
#include "grounding.hpp"

#include <algorithm>

#include "json_values.hpp"
#include "reference_json.hpp"
#include "text.hpp"

namespace carrel {

using ordered_json = nlohmann::ordered_json;

namespace {

const text::Regex& marker_pattern() {
  // Group 1 holds the digits, which marker_number converts code point by code point through
  // decimal_digit_value.
  static const text::Regex kPattern(R"(\[(\d+)\])");
  return kPattern;
}

const text::Regex& bold_heading_pattern() {
  // Matches a whole trimmed line such as "**Results**": 1 to 80 characters between the asterisk
  // pairs, none an asterisk or a line feed.
  static const text::Regex kPattern(R"(^\*\*[^*\n]{1,80}\*\*$)");
  return kPattern;
}

bool is_line_break(char32_t c) {
  // Besides "\n" and "\r", this covers vertical tab, form feed, 0x1C to 0x1E, NEL and the Unicode
  // line and paragraph separators.
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// The lines of `s`, split at every line break of is_line_break ("\r\n" is one break); a final break
// ends the last line and starts no empty one.
std::vector<std::u32string> split_lines(const std::u32string& s) {
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_line_break(s[i])) continue;
    lines.push_back(s.substr(start, i - start));
    // "a\r\nb\n" gives ["a", "b"], while "a\n\nb" gives ["a", "", "b"].
    if (s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

// The source number a marker's digits name; nullopt when it is too large to name any source.
std::optional<long long> marker_number(const std::string& digits) {
  long long value = 0;
  for (char32_t c : text::to_u32(digits)) {
    value = value * 10 + text::decimal_digit_value(c);
    // The check after each digit keeps the value at or below 10^12 before the next multiply, so it
    // cannot overflow. "1000000000000" passes, while "1000000000001" and anything longer return
    // nullopt.
    if (value > 1'000'000'000'000LL) return std::nullopt;
  }
  return value;
}

// "p. 5" for one page, "pp. 5–6" for several (an en dash); nothing when the pages are unknown.
std::optional<std::string> page_label(std::optional<long long> first, std::optional<long long> last) {
  if (!first) return std::nullopt;
  if (!last || *last == *first) return "p. " + std::to_string(*first);
  return "pp. " + std::to_string(*first) + "\u2013" + std::to_string(*last);
}

}  // namespace

ordered_json to_json(const ChatCitation& citation) {
  ordered_json out;
  out["reference_id"] = citation.reference_id;
  out["title"] = citation.title;
  out["authors"] = citation.authors;
  out["year"] = json_or_null(citation.year);
  out["score"] = citation.score;
  out["snippet"] = citation.snippet;
  out["chunk_index"] = citation.chunk_index;
  return out;
}

std::vector<ChatTurn> trim_history(const std::vector<ChatTurn>& history, std::size_t limit) {
  std::vector<ChatTurn> kept;
  // The window of the last `limit` turns is taken before filtering, so blank or system turns
  // inside it lower the count kept. A limit of 0 keeps nothing.
  std::size_t first = history.size() > limit ? history.size() - limit : 0;
  for (std::size_t i = first; i < history.size(); ++i) {
    std::string role = text::trim(history[i].role);
    std::string content = text::trim(history[i].content);
    if ((role != "user" && role != "assistant") || content.empty()) continue;
    // The cut counts code points, not bytes, so a multibyte character is never split.
    kept.push_back({role, text::slice(content, 0, 1500)});
  }
  return kept;
}

ordered_json source_for_prompt(const RetrievedContext& context) {
  ordered_json source;
  source["source_number"] = context.context_index;
  source["reference_id"] = context.reference_id;
  source["title"] = context.title;
  source["authors"] = context.authors;
  source["year"] = json_or_null(context.year);
  source["journal"] = context.journal;
  source["chunk_index"] = context.chunk_index;
  // Pages are null when the first page is unknown, even if the last is known.
  source["pages"] = json_or_null(page_label(context.chunk_page_start, context.chunk_page_end));
  // The key is omitted, not emptied, when there are no notices.
  if (!context.notices.empty()) source["notices"] = notices_json(context.notices);
  source["text"] = context.text;
  return source;
}

bool information_insufficient_answer(const std::string& answer) {
  // The Chinese phrase must match exactly; the English one is matched after lowercasing.
  return answer.find("資訊不足") != std::string::npos ||
         text::lower(answer).find("insufficient information") != std::string::npos;
}

std::string ensure_line_citations(const std::string& answer) {
  if (information_insufficient_answer(answer)) return answer;
  auto first = marker_pattern().find(answer);
  if (!first) return answer;
  // The whole first marker, such as "[3]", is what gets appended.
  const std::string& marker = *first->groups[0];
  std::string out;
  bool first_line = true;
  for (std::u32string& line : split_lines(text::to_u32(answer))) {
    std::string utf8 = text::to_utf8(line);
    std::string trimmed = text::trim(utf8);
    // A line is left alone when it is blank, "---", starts with "#", is a bold heading or already
    // has a marker. Example: "Intro [2]\nMore text" becomes "Intro [2]\nMore text [2]".
    bool keep = trimmed.empty() || trimmed == "---" || trimmed.rfind("#", 0) == 0 ||
                bold_heading_pattern().search(trimmed) || marker_pattern().search(utf8);
    if (!keep) {
      while (!line.empty() && text::is_space(line.back())) line.pop_back();
      utf8 = text::to_utf8(line) + " " + marker;
    }
    // Lines are rejoined with "\n" only, so "\r\n" and the other breaks become line feeds, and a
    // final trailing break is dropped.
    if (!first_line) out += "\n";
    out += utf8;
    first_line = false;
  }
  return out;
}

std::vector<ChatCitation> build_citations(const std::string& answer, const std::vector<RetrievedContext>& contexts) {
  std::vector<long long> numbers;
  for (const auto& match : marker_pattern().find_all(answer)) {
    auto number = marker_number(*match.groups[1]);
    // Numbers are kept once each, in order of first appearance; markers too large for
    // marker_number are dropped.
    if (number && std::find(numbers.begin(), numbers.end(), *number) == numbers.end()) numbers.push_back(*number);
  }
  std::vector<ChatCitation> citations;
  for (long long number : numbers) {
    // The first source with that number is taken.
    auto context = std::find_if(contexts.begin(), contexts.end(),
                                [&](const RetrievedContext& c) { return c.context_index == number; });
    if (context == contexts.end()) continue;
    // Only one citation per reference: with "[1] [2]" and both chunks from the same reference,
    // only source 1's chunk is cited.
    bool cited = std::any_of(citations.begin(), citations.end(),
                             [&](const ChatCitation& c) { return c.reference_id == context->reference_id; });
    if (cited) continue;
    citations.push_back({context->reference_id, context->title, context->authors, context->year, context->score,
                         context->snippet, context->chunk_index});
  }
  return citations;
}

}  // namespace carrel
