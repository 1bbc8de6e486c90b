// APA formatter: author names (split by person_names) to "Family, I. I." or an organisation's name
// as it stands, lists shortened past 20 authors, the source "Journal, volume(issue), pages" with
// page ranges in en dashes, and the DOI as a resolver link.
#include "apa.hpp"

#include <algorithm>
#include <vector>

#include "person_names.hpp"
#include "text.hpp"

namespace carrel {
namespace {

constexpr std::size_t kMaxListedAuthors = 20;
constexpr const char* kEllipsis = "...";

const text::Regex& resolver_prefix_re() {
  static const text::Regex kRe(R"(^https?://(?:dx\.)?doi\.org/)", text::Regex::kCaseInsensitive);
  return kRe;
}

const text::Regex& initials_run_re() {
  static const text::Regex kRe(R"(^[A-Z]{2,3}$)");
  return kRe;
}

// White space squashed, trimmed, trailing periods removed; letter case untouched.
std::string clean(const std::string& value) {
  std::string s = text::squash_whitespace(value);
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Each name of given names and what joins it to the name before: parts are cut at white space,
// periods and hyphens; `hyphened` when a hyphen stands between the part and the one before.
struct GivenPart {
  std::string text;
  bool hyphened = false;
};

std::vector<GivenPart> given_parts(const std::string& given_names) {
  std::vector<GivenPart> parts;
  bool in_part = false;
  bool hyphen = false;  // a hyphen since the last part, with no space after it
  for (char32_t c : text::to_u32(given_names)) {
    bool is_hyphen = c == U'-' || c == U'\u2010' || c == U'\u2011';
    if (is_hyphen || c == U'.' || text::is_space(c)) {
      in_part = false;
      if (is_hyphen) hyphen = true;
      if (text::is_space(c)) hyphen = false;
      continue;
    }
    if (!in_part) parts.push_back(GivenPart{"", hyphen && !parts.empty()});
    in_part = true;
    hyphen = false;
    parts.back().text += text::to_utf8(c);
  }
  return parts;
}

bool starts_lower_case(const std::string& word) {
  std::string first = text::slice(word, 0, 1);
  return text::lower(first) == first && text::upper(first) != first;
}

// "Jean-Paul" gives "J.-P.", "J.-P." and "J-P" the same; a lower-case part after a hyphen is part
// of the name before it ("Ji-won" gives "J."); "JA" as databases write initials gives "J. A.".
std::string initials(const std::string& given_names) {
  std::string out;
  for (const GivenPart& part : given_parts(given_names)) {
    if (part.hyphened && starts_lower_case(part.text)) continue;
    // "JA" as databases write initials gives two of them.
    std::size_t count = initials_run_re().search(part.text) ? text::length(part.text) : 1;
    for (std::size_t i = 0; i < count; ++i) {
      if (!out.empty()) out += i == 0 && part.hyphened ? "-" : " ";
      out += text::upper(text::slice(part.text, i, 1)) + ".";
    }
  }
  return out;
}

std::string format_author(const std::string& author) {
  ApaAuthor name = apa_author(author);
  if (name.initials.empty()) return name.family;  // an organisation, or a name in one part
  return name.family + ", " + name.initials;
}

// The author part, and where its ellipsis (of a list shortened past 20 authors) starts.
struct AuthorPart {
  std::string text;
  std::size_t ellipsis = std::string::npos;  // byte offset
};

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
    part.ellipsis = part.text.size();
    part.text += std::string(kEllipsis) + " ";
  } else {
    part.text += ", & ";
  }
  part.text += names.back();
  return part;
}

// "45-67", "45--67", "45 – 67" or "45—67" as "45–67" (an en dash), each range of a list "1-3, 5-7";
// a shortened last page ("1234-9") written in full ("1234–1239"). Anything else as it stands.
std::string page_ranges(const std::string& pages) {
  static const text::Regex kRange(R"(^([^\s\-–—‐‑]+)\s*(?:-{1,2}|–|—|‐|‑)\s*([^\s\-–—‐‑]+)$)");
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string out;
  for (std::size_t from = 0; from <= pages.size();) {
    std::size_t comma = std::min(pages.find(',', from), pages.size());
    std::string item = text::trim(pages.substr(from, comma - from));
    from = comma + 1;
    if (auto match = kRange.find(item)) {
      std::string first = *match->groups[1], last = *match->groups[2];
      if (digits(first) && digits(last) && last.size() < first.size() && first.size() <= 9) {
        std::string full = first.substr(0, first.size() - last.size()) + last;
        if (std::stoull(full) > std::stoull(first)) last = full;
      }
      item = first + "\u2013" + last;
    }
    if (!item.empty()) out += (out.empty() ? "" : ", ") + item;
  }
  return out;
}

// The source "Journal, volume(issue), pages" and the length of its italic start (journal, volume).
struct SourcePart {
  std::string text;
  std::size_t italic_length = 0;
};

SourcePart source_part(const ReferenceRecord& r) {
  std::string journal = clean(r.journal);
  if (journal.empty()) return {};
  std::string volume = clean(r.volume), issue = clean(r.issue), pages = page_ranges(clean(r.pages));
  SourcePart out{journal};
  if (!volume.empty()) out.text += ", " + volume;
  out.italic_length = out.text.size();
  if (!volume.empty() && !issue.empty())
    out.text += "(" + issue + ")";
  else if (!issue.empty())
    out.text += ", (" + issue + ")";
  if (!pages.empty()) out.text += ", " + pages;
  return out;
}

std::string doi_link(const std::string& stored) {
  std::string doi = text::trim(stored);
  while (!doi.empty() && doi.back() == '.') doi.pop_back();
  if (auto prefix = resolver_prefix_re().find(doi)) doi = text::slice(doi, prefix->end);
  return doi.empty() ? std::string() : "https://doi.org/" + doi;
}

// `element` closed by a period, unless it already ends in a question or exclamation mark.
std::string closed(const std::string& element) {
  if (!element.empty() && (element.back() == '?' || element.back() == '!')) return element;
  for (std::string_view mark : {"？", "！"}) {
    if (element.ends_with(mark)) return element;
  }
  return element + ".";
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

ApaAuthor apa_author(const std::string& author) {
  PersonName name = parse_person_name(author);
  if (name.literal || name.given.empty()) return {name.family, ""};
  return {name.family, initials(name.given)};
}

ApaCitation format_apa_marked(const ReferenceRecord& r, const std::string& year_suffix) {
  AuthorPart authors = format_authors(r.authors);
  std::string year = r.year && *r.year != 0 ? std::to_string(*r.year) + year_suffix
                     : year_suffix.empty()  ? "n.d."
                                            : "n.d.-" + year_suffix;
  std::string title = clean(r.title);
  if (title.empty()) title = "Untitled";

  // Double periods collapse within each element: elements are joined by spaces, so no pair spans
  // two of them. The ellipsis of a shortened author list stays whole.
  ApaCitation out;
  auto add = [&](const std::string& element) {
    if (!out.text.empty()) out.text += ' ';
    out.text += collapse_double_periods(element);
  };
  if (authors.ellipsis != std::string::npos) {
    std::size_t after = authors.ellipsis + std::string_view(kEllipsis).size();
    out.text = collapse_double_periods(authors.text.substr(0, authors.ellipsis)) + kEllipsis +
               collapse_double_periods(authors.text.substr(after) + ".");
  } else if (!authors.text.empty()) {
    add(authors.text + ".");
  }
  if (!authors.text.empty()) {
    add("(" + year + ").");
    add(closed(title));
  } else {
    add(closed(title));
    add("(" + year + ").");
  }
  if (SourcePart source = source_part(r); !source.text.empty()) {
    out.italic_begin = out.text.size() + 1;
    add(source.text + ".");
    out.italic_end = out.italic_begin + collapse_double_periods(source.text.substr(0, source.italic_length)).size();
  }
  if (std::string link = doi_link(r.doi); !link.empty()) add(link);
  return out;
}

std::string format_apa(const ReferenceRecord& r) { return format_apa_marked(r, "").text; }

}  // namespace carrel
