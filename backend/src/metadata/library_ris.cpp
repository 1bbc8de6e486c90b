// RIS library files, read line by line.
#include "library_ris.hpp"

#include <map>
#include <optional>
#include <string>

#include "doi.hpp"
#include "text.hpp"

namespace carrel {
namespace {

struct Line {
  std::string_view tag;
  std::string_view value;
};

// "XX  - value" (two characters, a letter then a letter or digit, then spaces, a hyphen and the
// value after one space); nullopt for any other line.
std::optional<Line> tagged(std::string_view line) {
  // "ER  -" is the shortest line accepted, so a closing tag with no trailing space still counts.
  if (line.size() < 5) return std::nullopt;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!upper(line[0]) || !(upper(line[1]) || digit(line[1]))) return std::nullopt;
  std::size_t at = 2;
  while (at < line.size() && line[at] == ' ') ++at;
  // at == 2 means no space before the hyphen, so "TY- x" is not a tagged line. Only one space
  // after the hyphen is removed; add trims the rest.
  if (at == 2 || at >= line.size() || line[at] != '-') return std::nullopt;
  std::string_view value = line.substr(at + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return Line{line.substr(0, 2), value};
}

// Each line of `text` without its line end, CRLF or LF, and without a byte-order mark.
template <class Visit>
void each_line(std::string_view text, Visit visit) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // A final line without "\n" is still visited, while a trailing "\n" adds no empty line.
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    from = end + 1;
  }
}

bool is_pdf_link(std::string_view value) {
  std::string lower = text::lower(text::trim(value));
  return lower.starts_with("file://") || (lower.find("://") == std::string::npos && lower.ends_with(".pdf"));
}

class RecordBuilder {
 public:
  // Empty values are dropped. Each AU or A1 value, including a continuation line of one, becomes a
  // separate author. Other tags accumulate, so two AB lines "First" and "second" give "First
  // second".
  void add(std::string_view tag, std::string_view raw) {
    std::string value = text::trim(text::sanitize_utf8(raw));
    if (value.empty()) return;
    if (tag == "AU" || tag == "A1") {
      entry_.card.authors.push_back(author_text(value));
    } else if (tag == "KW") {
      add_keywords(entry_.card.keywords, value);
    } else if (tag == "L1" || tag == "L4" || (tag == "UR" && is_pdf_link(value))) {
      entry_.files.push_back(value);
    } else {
      std::string& field = fields_[std::string(tag)];
      field += (field.empty() ? "" : " ") + value;
    }
  }

  LibraryEntry finish() {
    InformationCard& card = entry_.card;
    // first returns the value of the first listed tag present, so TI wins over T1 even when both
    // appear.
    card.title = text::squash_whitespace(first({"TI", "T1", "CT", "BT"}));
    card.year = year_in(first({"PY", "Y1", "DA"}));
    card.journal = text::squash_whitespace(first({"JF", "JO", "T2", "JA"}));
    card.doi = normalize_doi(first({"DO"}));
    card.volume = text::squash_whitespace(first({"VL"}));
    card.issue = text::squash_whitespace(first({"IS"}));
    std::string start = first({"SP"}), end = first({"EP"});
    // SP 45 with EP 67 gives "45-67". An EP that is empty or equal to SP leaves SP alone.
    card.pages = pages_text(end.empty() || end == start ? start : start + "-" + end);
    card.abstract = text::trim(first({"AB", "N2"}));
    entry_.key = first({"ID"});
    LibraryEntry out = std::move(entry_);
    *this = RecordBuilder();
    return out;
  }

 private:
  std::string first(std::initializer_list<const char*> tags) const {
    for (const char* tag : tags) {
      auto it = fields_.find(tag);
      if (it != fields_.end()) return it->second;
    }
    return {};
  }

  LibraryEntry entry_;
  std::map<std::string, std::string> fields_;  // by tag: its values joined by spaces
};

}  // namespace

// Only the first non-blank line decides; later lines are visited but ignored.
bool looks_like_ris(std::string_view text) {
  bool found = false, decided = false;
  each_line(text, [&](std::string_view line) {
    if (decided || text::is_blank(line)) return;
    decided = true;
    auto l = tagged(line);
    found = l && l->tag == "TY";
  });
  return found;
}

// A "TY" line opens a record, and its own value is not stored. A second "TY" before "ER" closes
// the previous record first. Tagged lines outside a record are ignored.
std::vector<LibraryEntry> read_ris(std::string_view text) {
  std::vector<LibraryEntry> entries;
  RecordBuilder record;
  bool open = false;
  std::string_view last_tag;
  each_line(text, [&](std::string_view line) {
    auto l = tagged(line);
    if (!l) {
      // A line without a tag continues the value before it.
      if (open && !last_tag.empty() && !text::is_blank(line)) record.add(last_tag, line);
      return;
    }
    last_tag = l->tag;
    if (l->tag == "TY") {
      if (open) entries.push_back(record.finish());
      open = true;
    } else if (l->tag == "ER") {
      if (open) entries.push_back(record.finish());
      open = false;
      // Clearing the tag keeps untagged lines after "ER" from joining any value.
      last_tag = {};
    } else if (open) {
      record.add(l->tag, l->value);
    }
  });
  if (open) entries.push_back(record.finish());
  return entries;
}

}  // namespace carrel
