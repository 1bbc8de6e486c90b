// The card from the PDF's entries and its front matter.
#include "metadata_card.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include "doi.hpp"
#include "text.hpp"
#include "title_matching.hpp"

namespace carrel {
namespace {

// How much of the article's text stands in for page 1 when its layout could not be read.
constexpr std::size_t kFirstPageFallback = 4000;

// The order of names sets priority: the first name with a non-blank value wins, wherever it sits
// among the entries.
std::string metadata_value(const PdfMetadata& metadata, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    for (const auto& [key, value] : metadata)
      if (key == name && !text::is_blank(value)) return text::squash_whitespace(value);
  return {};
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string squashed = text::squash_whitespace(line);
  std::size_t start = 0;
  while (start < squashed.size()) {
    std::size_t end = std::min(squashed.find(' ', start), squashed.size());
    if (end > start) words.push_back(squashed.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Every separator match becomes a 0x1f mark and the text is cut there. Pieces are trimmed, empty
// ones are dropped, and looping while start <= size keeps the last piece.
std::vector<std::string> split(const std::string& value, const text::Regex& separators) {
  std::vector<std::string> parts;
  std::string marked = separators.replace_all(value, "\x1f");
  std::size_t start = 0;
  while (start <= marked.size()) {
    std::size_t end = std::min(marked.find('\x1f', start), marked.size());
    std::string part = text::trim(marked.substr(start, end - start));
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// A title an authoring program left behind rather than the article's ("Microsoft Word - x.docx").
bool plausible_title(const std::string& title) {
  static const text::Regex kJunk(R"(^(?:microsoft\s|untitled|pii\b|doi\b|10\.\d)|\.(?:docx?|pdf|tex|indd|rtf|qxd)$)",
                                 text::Regex::kCaseInsensitive);
  // A title needs at least three words and a text::length of at least 12. "Microsoft Word -
  // x.docx" fails the pattern, and "Deep learning" has too few words.
  return words_of(title).size() >= 3 && text::length(title) >= 12 && !kJunk.search(text::trim(title));
}

// A person's name as written in a byline or an author entry: two to five words, the first and
// last capitalised.
bool plausible_name(const std::vector<std::string>& words) {
  auto capital = [](const std::string& word) {
    std::u32string w = text::to_u32(word);
    // A first character counts as capital when upper-casing leaves it unchanged, so digits and
    // uncased letters pass while "van" fails. "John van Smith" passes because only the first and
    // last words are checked.
    return !w.empty() && text::upper(text::to_utf8(w[0])) == text::to_utf8(w[0]) && !text::is_punctuation(w[0]);
  };
  return words.size() >= 2 && words.size() <= 5 && capital(words.front()) && capital(words.back());
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The PDF's author entry as names, or nothing when it does not read as a list of people.
std::vector<std::string> metadata_authors(const std::string& value) {
  static const text::Regex kSemicolons(R"(\s*;\s*)");
  static const text::Regex kCommas(R"(\s*,\s*|\s+and\s+|\s*&\s*)");
  std::vector<std::string> names = split(value, kSemicolons);
  // Commas, "and" and "&" split only when semicolons give one piece. "Smith, John" splits into two
  // one-word names, which fail, so the whole list is dropped.
  if (names.size() == 1) names = split(value, kCommas);
  for (const std::string& name : names)
    if (!plausible_name(words_of(name))) return {};
  return names;
}

}  // namespace

std::vector<std::string> byline_authors(const std::vector<std::string>& byline) {
  static const text::Regex kSeparators(R"(\s*[,;&]\s*|\s+and\s+)", text::Regex::kCaseInsensitive);
  static const text::Regex kMarks(R"([0-9*†‡§¶#∗⁎✉|]+)");
  static const text::Regex kAffiliation(
      R"(\b(?:universit|department|hospital|institut|school|college|centre|center|faculty|division|laborator|clinic|foundation|ministry)|@)",
      text::Regex::kCaseInsensitive);
  static const std::set<std::string> kDegrees = {"MD",    "PhD",    "MPH",    "MSc",  "MS",    "BSc",     "BS",   "RN",
                                                 "MBBS",  "FRCP",   "FRCPC",  "FACC", "DPhil", "MBChB",   "DrPH", "MA",
                                                 "BA",    "PharmD", "DDS",    "DMD",  "Prof",  "Dr",      "MB",   "ChB",
                                                 "FRACP", "MRCP",   "PhD(c)", "MMed", "MBBCh", "BMedSci", "Jr"};
  std::string joined;
  // Lines are joined with ", ", so each line break also separates names.
  for (const std::string& line : byline) joined += (joined.empty() ? "" : ", ") + line;
  std::vector<std::string> names;
  for (const std::string& part : split(joined, kSeparators)) {
    // The first part naming an institution or holding "@" ends the reading, so names after an
    // affiliation line are not read.
    if (kAffiliation.search(part)) break;
    std::vector<std::string> words;
    // Marks become spaces. A leftover part such as "2*" from "Ann Lee1,2*" then has no words and
    // is skipped as implausible.
    for (std::string word : words_of(kMarks.replace_all(part, " "))) {
      while (!word.empty() && word.back() == '.' && word.size() > 2) word.pop_back();
      // Single lower-case letters are taken as affiliation marks such as "a" or "b".
      bool mark_letter = word.size() == 1 && word[0] >= 'a' && word[0] <= 'z';
      if (!mark_letter && !kDegrees.contains(word)) words.push_back(word);
    }
    if (plausible_name(words)) names.push_back(join_words(words));
  }
  return names;
}

std::optional<long long> latest_year(const std::string& text) {
  // The lookarounds keep 1900 to 2099 from matching inside longer numbers such as 12019.
  static const text::Regex kYearRe(R"((?<![0-9])(19[0-9]{2}|20[0-9]{2})(?![0-9]))");
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Years are capped at the next calendar year by the UTC clock. A page naming 1998 and 2003 gives
  // 2003.
  const long long next_year = utc.tm_year + 1900 + 1;
  std::optional<long long> latest;
  for (const auto& match : kYearRe.find_all(text)) {
    long long year = std::stoll(*match.groups[1]);
    if (year <= next_year && (!latest || year > *latest)) latest = year;
  }
  return latest;
}

InformationCard article_card(const ParsedPDF& parsed, const FrontMatter& front) {
  static const text::Regex kKeywordSeparators(R"(\s*[;,]\s*)");
  InformationCard card;
  std::string title = metadata_value(parsed.metadata, {"title", "xmp:title"});
  // A rejected metadata title leaves the card's title empty, so the front matter can supply it.
  if (plausible_title(title)) card.title = title;
  card.authors = metadata_authors(metadata_value(parsed.metadata, {"author", "xmp:creator"}));
  card.keywords = split(metadata_value(parsed.metadata, {"keywords", "xmp:Keywords"}), kKeywordSeparators);

  // The front matter stands in for what the entries lack, or for a title they do not print.
  if (!front.title.empty() &&
      (card.title.empty() || title_word_overlap(card.title, front.title) < kCrossrefAcceptWordOverlap))
    card.title = front.title;
  // Byline authors are used only when the metadata's author list was empty or rejected.
  if (card.authors.empty()) card.authors = byline_authors(front.byline);
  // The year always comes from page 1. Without a page-1 layout, the first kFirstPageFallback of
  // the article's text, as text::slice measures it, stands in.
  card.year =
      latest_year(front.first_page.empty() ? text::slice(parsed.text, 0, kFirstPageFallback) : front.first_page);
  return card;
}

}  // namespace carrel
