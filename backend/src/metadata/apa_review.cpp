// The checks of a reviewed citation, cheapest first; each failure names what it found.
#include "apa_review.hpp"

#include <vector>

#include "apa.hpp"
#include "person_names.hpp"
#include "text.hpp"

namespace carrel {
namespace {

constexpr const char* kNotUsed = "The reviewed citation was not used: ";
constexpr const char* kResolver = "https://doi.org/";

std::string rejected(const std::string& why) { return kNotUsed + why; }

// The reply with each web address (a word starting "http://", "https://" or "doi.org/") left out,
// so that marks inside an address are not read as markup.
std::u32string without_links(std::string_view reply) {
  std::u32string out;
  std::u32string text = text::to_u32(reply);
  for (std::size_t i = 0; i < text.size();) {
    bool word_start = i == 0 || text::is_space(text[i - 1]);
    std::string rest = word_start ? text::to_utf8(std::u32string_view(text).substr(i, 8)) : "";
    if (word_start && (rest.starts_with("http://") || rest.starts_with("https://") || rest.starts_with("doi.org/"))) {
      while (i < text.size() && !text::is_space(text[i])) ++i;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// Problems of layout: paragraphs, Markdown, HTML.
std::optional<std::string> markup_problem(std::string_view reply) {
  for (char32_t c : text::to_u32(reply)) {
    if (c == U'\n' || c == U'\r' || c == U'\u2028' || c == U'\u2029') return rejected("it is more than one paragraph.");
  }
  std::string plain = text::to_utf8(without_links(reply));
  if (plain.find("**") != std::string::npos || plain.find("__") != std::string::npos)
    return rejected("it uses Markdown emphasis (** or __).");
  static const text::Regex kMarkdown(R"(`|\]\(|^\s*(?:#|>|[-+*]\s|\d+[.)]\s))");
  static const text::Regex kHtml(R"(</?[A-Za-z][A-Za-z0-9]*(?:\s[^<>]*)?/?>)");
  if (kMarkdown.search(plain) || kHtml.search(plain)) return rejected("it holds Markdown or HTML markup.");
  return std::nullopt;
}

// What a citation of the reference begins with: the first author's name, as keys (letter_sort_key)
// that its beginning may match, or without authors its title.
struct Opening {
  std::vector<std::u32string> keys;
  std::string shown;    // for the message
  bool author = false;  // the first author's name, not the title
};

Opening opening(const ReferenceRecord& r) {
  Opening out;
  for (const std::string& author : r.authors) {
    ApaAuthor name = apa_author(author);
    if (name.family.empty()) continue;
    out.author = true;
    out.shown = name.family;
    out.keys.push_back(letter_sort_key(name.family));
    // "Lin Mei-Hua" is read as family "Mei-Hua": the model may rightly put "Lin" first.
    if (!parse_person_name(author).literal && author.find(',') == std::string::npos) {
      std::string words = text::squash_whitespace(author);
      for (std::size_t from = 0; from < words.size();) {
        std::size_t space = std::min(words.find(' ', from), words.size());
        std::u32string key = letter_sort_key(words.substr(from, space - from));
        if (key.size() >= 2) out.keys.push_back(key);
        from = space + 1;
      }
    }
    return out;
  }
  std::string title = text::squash_whitespace(r.title);
  if (letter_sort_key(title).empty()) title = "Untitled";
  out.shown = text::slice(title, 0, 30);
  out.keys.push_back(letter_sort_key(title).substr(0, 12));
  return out;
}

std::optional<std::string> lead_in_problem(const ReferenceRecord& r, std::string_view reply) {
  Opening open = opening(r);
  std::u32string text = text::to_u32(reply);
  bool opens_with_word = !text.empty() && (text::is_letter(text[0]) || text::decimal_digit_value(text[0]) >= 0);
  std::u32string key = letter_sort_key(reply);
  bool named = false;
  for (const std::u32string& k : open.keys) named = named || (opens_with_word && !k.empty() && key.starts_with(k));
  if (!named)
    return rejected("it does not begin with the first author (" + open.shown +
                    "), as a citation of this reference does.");
  // Authors' names hold no colon: one before the date ends a lead-in ("Smith and Lee, corrected:").
  static const text::Regex kDate(R"(\((?:\d{4}|n\.\s?d\.))");
  if (open.author) {
    auto first_date = kDate.find(reply);
    std::string before = text::slice(reply, 0, first_date ? first_date->start : std::string::npos);
    if (std::size_t colon = before.find(':'); colon != std::string::npos)
      return rejected("it begins with a lead-in (\"" + before.substr(0, colon + 1) + "\").");
  }
  return std::nullopt;
}

std::optional<std::string> date_problem(const ReferenceRecord& r, std::string_view reply) {
  bool dated = r.year && *r.year != 0;
  std::string year = dated ? std::to_string(*r.year) : "n.d.";
  const text::Regex own(dated ? R"(\()" + year + R"([a-z]?(?:,[^)]*)?\))" : R"(\(n\.\s?d\.(?:-[a-z])?\))");
  if (!own.search(reply)) return rejected("it does not give the year (" + year + ").");
  static const text::Regex kDate(R"(\((?:\d{4}[a-z]?|n\.\s?d\.(?:-[a-z])?)(?:,[^)]*)?\)\.)");
  if (kDate.find_all(reply).size() > 1) return rejected("it holds more than one citation.");
  return std::nullopt;
}

// Spans the reply sets in italics ("*...*" or "_..._", outside web addresses) must be the journal
// name, the volume, or both together.
std::optional<std::string> italics_problem(const ReferenceRecord& r, std::string_view reply) {
  std::u32string journal = letter_sort_key(r.journal), volume = letter_sort_key(r.volume);
  std::u32string plain = without_links(reply);
  char32_t open = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    char32_t c = plain[i];
    if (c != U'*' && c != U'_') continue;
    if (!open) {
      open = c;
      start = i + 1;
      continue;
    }
    if (c != open) return rejected("it holds Markdown or HTML markup.");
    std::string span = text::to_utf8(std::u32string_view(plain).substr(start, i - start));
    std::u32string key = letter_sort_key(span);
    bool allowed = !journal.empty() && !key.empty() && (key == journal || key == volume || key == journal + volume);
    if (!allowed)
      return rejected("it sets \"" + text::trim(span) + "\" in italics; APA sets only the journal name and volume so.");
    open = 0;
  }
  if (open) return rejected("it holds Markdown or HTML markup.");
  return std::nullopt;
}

// The last word of a text.
std::string last_word(std::string_view s) {
  std::string trimmed = text::trim(s);
  std::size_t at = trimmed.rfind(' ');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// The last word as letter_sort_key folds it (so "45-67." and "45–67" are alike).
std::u32string last_word_key(std::string_view s) { return letter_sort_key(last_word(s)); }

// The reply ends as the draft does: with its DOI link, or with its last word (the pages, the
// issue...), so that nothing runs on after the citation.
std::optional<std::string> ending_problem(std::string_view draft, std::string_view reply) {
  const std::string last = last_word(draft);
  if (last.starts_with(kResolver)) {
    std::string link = text::lower(last), end = text::lower(text::trim(reply));
    if (end.ends_with(link)) return std::nullopt;
    return rejected("it does not end with the DOI link (" + last + ").");
  }
  if (last_word_key(reply) == last_word_key(draft)) return std::nullopt;
  return rejected("something follows the citation, which ends with \"" + last + "\".");
}

}  // namespace

std::optional<std::string> reviewed_apa_problem(const ReferenceRecord& reference, std::string_view draft,
                                                std::string_view reply) {
  if (text::is_blank(reply)) return rejected("the reply is empty.");
  if (auto problem = markup_problem(reply)) return problem;
  if (auto problem = lead_in_problem(reference, reply)) return problem;
  if (auto problem = date_problem(reference, reply)) return problem;
  if (auto problem = italics_problem(reference, reply)) return problem;
  if (auto problem = ending_problem(draft, reply)) return problem;
  if (text::length(reply) > 2 * text::length(draft) + 80) return rejected("it is far longer than this citation.");
  return std::nullopt;
}

}  // namespace carrel
