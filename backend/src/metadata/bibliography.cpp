// Reference-list order and the two renderings of the list.
#include "bibliography.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "apa.hpp"
#include "person_names.hpp"
#include "text.hpp"

namespace carrel {
namespace {

std::u32string title_key(const std::string& title) {
  static const text::Regex kLeadingArticle(R"(^\s*(?:a|an|the)\s+)", text::Regex::kCaseInsensitive);
  std::string t = title;
  if (auto article = kLeadingArticle.find(t)) t = text::slice(t, article->end);
  return letter_sort_key(t);
}

// The authors as APA writes them, blank ones left out.
std::vector<ApaAuthor> listed_authors(const ReferenceRecord& r) {
  std::vector<ApaAuthor> out;
  for (const std::string& author : r.authors) {
    if (text::is_blank(author)) continue;
    if (ApaAuthor name = apa_author(author); !name.family.empty()) out.push_back(std::move(name));
  }
  return out;
}

struct OrderKey {
  // Each author's family name (an organisation's whole name) and initials; a reference without
  // authors has its title in the first author's place.
  std::vector<std::pair<std::u32string, std::u32string>> names;
  bool dated = false;
  long long year = 0;
  std::u32string title;

  bool operator<(const OrderKey& o) const {
    return std::tie(names, dated, year, title) < std::tie(o.names, o.dated, o.year, o.title);
  }
};

OrderKey order_key(const ReferenceRecord& r) {
  OrderKey key;
  key.title = title_key(r.title);
  for (const ApaAuthor& name : listed_authors(r))
    key.names.emplace_back(letter_sort_key(name.family), letter_sort_key(name.initials));
  if (key.names.empty()) key.names.emplace_back(key.title, std::u32string());
  key.dated = r.year && *r.year != 0;
  key.year = key.dated ? *r.year : 0;
  return key;
}

// "a", "b", ... "z", "aa", "ab", ...: the n-th year suffix, n from 1.
std::string year_suffix(std::size_t n) {
  std::string out;
  for (; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('a' + (n - 1) % 26));
  return out;
}

// The year suffix of each reference of an ordered list: works of the same authors (as printed)
// in the same year, or both without a date, take "a", "b", ... in list order; others none.
std::vector<std::string> year_suffixes(const std::vector<ReferenceRecord>& ordered) {
  // Authors as printed (family name, initials) and the year, 0 for no date.
  using Group = std::pair<std::vector<std::pair<std::string, std::string>>, long long>;
  std::map<Group, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    Group group{{}, ordered[i].year.value_or(0)};
    for (const ApaAuthor& name : listed_authors(ordered[i])) group.first.emplace_back(name.family, name.initials);
    if (!group.first.empty()) groups[group].push_back(i);
  }
  std::vector<std::string> out(ordered.size());
  for (const auto& [group, members] : groups) {
    if (members.size() < 2) continue;
    for (std::size_t n = 0; n < members.size(); ++n) out[members[n]] = year_suffix(n + 1);
  }
  return out;
}

std::string html_escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<ReferenceRecord> apa_order(std::vector<ReferenceRecord> references) {
  std::vector<std::pair<OrderKey, std::size_t>> keys;
  for (std::size_t i = 0; i < references.size(); ++i) keys.emplace_back(order_key(references[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ReferenceRecord> out;
  for (const auto& [key, index] : keys) out.push_back(std::move(references[index]));
  return out;
}

Bibliography apa_bibliography(const std::vector<ReferenceRecord>& references) {
  Bibliography out;
  std::vector<ReferenceRecord> ordered = apa_order(references);
  std::vector<std::string> suffixes = year_suffixes(ordered);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    ApaCitation c = format_apa_marked(ordered[i], suffixes[i]);
    if (!out.text.empty()) {
      out.text += '\n';
      out.html += '\n';
    }
    out.text += c.text;
    std::string_view t(c.text);
    out.html += "<p>" + html_escape(t.substr(0, c.italic_begin));
    if (c.italic_end > c.italic_begin)
      out.html += "<i>" + html_escape(t.substr(c.italic_begin, c.italic_end - c.italic_begin)) + "</i>";
    out.html += html_escape(t.substr(c.italic_end)) + "</p>";
  }
  return out;
}

}  // namespace carrel
