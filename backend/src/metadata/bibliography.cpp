// Reference-list order and the two renderings of the list.
#include "bibliography.hpp"

#include <algorithm>
#include <tuple>

#include "apa.hpp"
#include "person_names.hpp"
#include "text.hpp"

namespace carrel {
namespace {

std::u32string title_key(const std::string& title) {
  static const text::Regex leading_article(R"(^\s*(?:a|an|the)\s+)", text::Regex::kCaseInsensitive);
  std::string t = title;
  if (auto article = leading_article.find(t)) t = text::slice(t, article->end);
  return letter_sort_key(t);
}

struct OrderKey {
  std::u32string name;  // the first author's family name, or the title
  bool dated = false;
  long long year = 0;
  std::u32string title;

  bool operator<(const OrderKey& o) const {
    return std::tie(name, dated, year, title) < std::tie(o.name, o.dated, o.year, o.title);
  }
};

OrderKey order_key(const ReferenceRecord& r) {
  OrderKey key;
  key.title = title_key(r.title);
  for (const std::string& author : r.authors) {
    PersonName name = parse_person_name(author);
    if (name.family.empty()) continue;
    key.name = letter_sort_key(name.family);
    break;
  }
  if (key.name.empty()) key.name = key.title;
  key.dated = r.year && *r.year != 0;
  key.year = key.dated ? *r.year : 0;
  return key;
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
  for (const ReferenceRecord& r : apa_order(references)) {
    ApaCitation c = format_apa_marked(r);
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
