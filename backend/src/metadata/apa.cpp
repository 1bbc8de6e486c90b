// APA formatter: author names (split by person_names) to "Family, I. I.", lists shortened past 20
// authors, the source "Journal, volume(issue), pages" and the DOI as a resolver link.
#include "apa.hpp"

#include <vector>

#include "person_names.hpp"
#include "text.hpp"

namespace carrel {
namespace {

constexpr std::size_t kMaxListedAuthors = 20;
constexpr const char* kEllipsis = "...";

const text::Regex& resolver_prefix_re() {
  static const text::Regex re(R"(^https?://(?:dx\.)?doi\.org/)", text::Regex::kCaseInsensitive);
  return re;
}

const text::Regex& initials_run_re() {
  static const text::Regex re(R"(^[A-Z]{2,3}$)");
  return re;
}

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

std::string initials(const std::string& given_names) {
  std::string out;
  std::size_t from = 0;
  auto add = [&](std::size_t start, std::size_t end) {
    if (end <= start) return;
    std::string part = text::slice(given_names, start, end - start);
    // "JA" as databases write initials gives two of them.
    std::size_t count = initials_run_re().search(part) ? end - start : 1;
    for (std::size_t i = 0; i < count; ++i) {
      if (!out.empty()) out += ' ';
      out += text::upper(text::slice(part, i, 1)) + ".";
    }
  };
  for (const auto& separator : initial_separator_re().find_all(given_names)) {
    add(from, separator.start);
    from = separator.end;
  }
  add(from, text::length(given_names));
  return out;
}

std::string format_author(const std::string& author) {
  PersonName name = parse_person_name(author);
  if (name.given.empty()) return name.family;  // an organisation, or a name in one part
  return name.family + ", " + initials(name.given);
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

// The source "Journal, volume(issue), pages" and the length of its italic start (journal, volume).
struct SourcePart {
  std::string text;
  std::size_t italic_length = 0;
};

SourcePart source_part(const ReferenceRecord& r) {
  std::string journal = clean(r.journal);
  if (journal.empty()) return {};
  std::string volume = clean(r.volume), issue = clean(r.issue), pages = clean(r.pages);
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

ApaCitation format_apa_marked(const ReferenceRecord& r) {
  AuthorPart authors = format_authors(r.authors);
  std::string year = r.year && *r.year != 0 ? std::to_string(*r.year) : "n.d.";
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
    add(title + ".");
  } else {
    add(title + ".");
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

std::string format_apa(const ReferenceRecord& r) { return format_apa_marked(r).text; }

}  // namespace carrel
