// APA formatter: author names to "Family, I. I.", lists shortened past 20 authors, the source
// "Journal, volume(issue), pages" and the DOI as a resolver link.
#include "apa.hpp"

#include <vector>

#include "text.hpp"

namespace carrel {
namespace {

constexpr std::size_t kMaxListedAuthors = 20;
constexpr const char* kEllipsis = "...";

const text::Regex& resolver_prefix_re() {
  static const text::Regex re(R"(^https?://(?:dx\.)?doi\.org/)", text::Regex::kCaseInsensitive);
  return re;
}

// Any run of white space, periods or hyphens ends one given name. For example, "Jean-Paul" and
// "J.R." each split into two parts.
const text::Regex& initial_separator_re() {
  static const text::Regex re(R"([\s.\-]+)");
  return re;
}

// White space squashed, trimmed, trailing periods removed; letter case untouched.
std::string clean(const std::string& value) {
  std::string s = text::squash_whitespace(value);
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Each part between separators gives its first character, upper-cased and followed by a period.
// Parts are joined by single spaces, so "jean-paul" becomes "J. P.". Empty parts are skipped by
// the `end <= start` check, so leading or doubled separators add nothing.
std::string initials(const std::string& given_names) {
  std::string out;
  std::size_t from = 0;
  auto add = [&](std::size_t start, std::size_t end) {
    if (end <= start) return;
    if (!out.empty()) out += ' ';
    out += text::upper(text::slice(given_names, start, 1)) + ".";
  };
  for (const auto& separator : initial_separator_re().find_all(given_names)) {
    add(from, separator.start);
    from = separator.end;
  }
  // This adds the part after the last separator. If the name ends in a separator, this part is
  // empty and adds nothing.
  add(from, text::length(given_names));
  return out;
}

// With a comma, the text before the first comma is the family name. Without one, the last word is
// the family name. So "Smith, John" and "John Smith" both give "Smith, J.". One word is returned
// unchanged.
std::string format_author(const std::string& author) {
  std::string name = text::squash_whitespace(author);
  if (name.empty()) return {};
  std::string family, given;
  if (auto comma = name.find(','); comma != std::string::npos) {
    family = text::trim(name.substr(0, comma));
    given = text::trim(name.substr(comma + 1));
  } else {
    auto space = name.rfind(' ');
    if (space == std::string::npos) return name;  // an organisation, or a name in one word
    family = name.substr(space + 1);
    given = name.substr(0, space);
  }
  // Without given names this is "Smith, " trimmed to "Smith,". The loop below then drops the
  // trailing comma, leaving "Smith".
  std::string out = text::trim(family + ", " + initials(given));
  while (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

// The author part, and where its ellipsis (of a list shortened past 20 authors) starts.
struct AuthorPart {
  std::string text;
  std::size_t ellipsis = std::string::npos;  // byte offset
};

// Blank and unformattable names are dropped first, so all counts below refer to kept names. Two
// names give "A, & B" and three give "A, B, & C". With 25 names, names 1 to 19 are listed, then ",
// ... ", then name 25.
AuthorPart format_authors(const std::vector<std::string>& authors) {
  std::vector<std::string> names;
  for (const std::string& author : authors) {
    if (text::is_blank(author)) continue;
    std::string name = format_author(author);
    if (!name.empty()) names.push_back(name);
  }
  AuthorPart part;
  if (names.empty()) return part;
  if (names.size() == 1) {
    part.text = names.front();
    return part;
  }
  bool shortened = names.size() > kMaxListedAuthors;
  std::size_t listed = shortened ? kMaxListedAuthors - 1 : names.size() - 1;
  for (std::size_t i = 0; i < listed; ++i) part.text += (i ? ", " : "") + names[i];
  if (shortened) {
    part.text += ", ";
    // The offset is taken before "..." is appended, so it points at the first period. format_apa
    // uses it to keep these periods out of collapse_double_periods.
    part.ellipsis = part.text.size();
    part.text += std::string(kEllipsis) + " ";
  } else {
    part.text += ", & ";
  }
  part.text += names.back();
  return part;
}

// The source part is empty whenever the journal is empty, so volume, issue and pages alone are
// dropped. An issue without a volume gives "Journal, (3)". With everything present it gives
// "Journal, 12(3), 45-67".
std::string source_part(const ReferenceRecord& r) {
  std::string journal = clean(r.journal);
  if (journal.empty()) return {};
  std::string volume = clean(r.volume), issue = clean(r.issue), pages = clean(r.pages);
  std::string out = journal;
  if (!volume.empty()) out += ", " + volume + (issue.empty() ? "" : "(" + issue + ")");
  else if (!issue.empty()) out += ", (" + issue + ")";
  if (!pages.empty()) out += ", " + pages;
  return out;
}

std::string doi_link(const std::string& stored) {
  std::string doi = text::trim(stored);
  while (!doi.empty() && doi.back() == '.') doi.pop_back();
  if (auto prefix = resolver_prefix_re().find(doi)) doi = text::slice(doi, prefix->end);
  return doi.empty() ? std::string() : "https://doi.org/" + doi;
}

// Every ".." becomes ".", left to right without overlaps.
std::string collapse_double_periods(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '.' && i + 1 < s.size() && s[i + 1] == '.') ++i;
  }
  return out;
}

}  // namespace

std::string format_apa(const ReferenceRecord& r) {
  AuthorPart authors = format_authors(r.authors);
  // A missing year and a year of 0 both print as "n.d.".
  std::string year = r.year && *r.year != 0 ? std::to_string(*r.year) : "n.d.";
  std::string title = clean(r.title);
  if (title.empty()) title = "Untitled";

  std::vector<std::string> elements;
  if (!authors.text.empty()) {
    elements = {authors.text + ".", "(" + year + ").", title + "."};
  } else {
    // Without authors, the title takes the first place, as in "Title. (n.d.).".
    elements = {title + ".", "(" + year + ")."};
  }
  if (std::string source = source_part(r); !source.empty()) elements.push_back(source + ".");
  if (std::string link = doi_link(r.doi); !link.empty()) elements.push_back(link);

  std::string joined;
  for (const std::string& e : elements) joined += (joined.empty() ? "" : " ") + e;
  // The author part comes first, so its ellipsis keeps its offset in the joined text.
  if (authors.ellipsis == std::string::npos) return collapse_double_periods(joined);
  // The text before and after the ellipsis is collapsed separately, and "..." is put back between
  // them unchanged.
  std::size_t after = authors.ellipsis + std::string_view(kEllipsis).size();
  return collapse_double_periods(joined.substr(0, authors.ellipsis)) + kEllipsis +
         collapse_double_periods(joined.substr(after));
}

}  // namespace carrel
