// BibTeX, RIS and CSL-JSON writers. Values are written on one line (white space squashed, control
// characters dropped) except the CSL-JSON abstract, which JSON carries with its line breaks.
#include "export_formats.hpp"

#include <map>
#include <set>

#include "doi.hpp"
#include "person_names.hpp"
#include "text.hpp"

namespace carrel {
namespace {

using Json = nlohmann::ordered_json;

std::string one_line(std::string_view value) {
  std::string squashed = text::squash_whitespace(text::sanitize_utf8(value));
  std::string out;
  for (char c : squashed) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

std::optional<long long> known_year(const ReferenceRecord& r) {
  if (r.year && *r.year > 0) return r.year;
  return std::nullopt;
}

// Given names with initials run together as databases write them ("JA") spaced out ("J. A."), so
// that the reading program takes them as two initials and not as one name.
std::string spaced_initials(const std::string& given) {
  static const text::Regex kRun(R"(^[A-Z]{2,3}$)");
  std::string out;
  for (std::size_t from = 0; from < given.size();) {
    std::size_t space = std::min(given.find(' ', from), given.size());
    std::string word = given.substr(from, space - from);
    from = space + 1;
    if (kRun.search(word)) {
      std::string letters;
      for (char c : word) letters += (letters.empty() ? "" : " ") + std::string(1, c) + ".";
      word = letters;
    }
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

// The authors split into family and given names; an organisation (is_organisation_name) is one
// literal name, which each format writes as such.
std::vector<PersonName> author_names(const ReferenceRecord& r) {
  std::vector<PersonName> out;
  for (const std::string& author : r.authors) {
    PersonName name = parse_person_name(one_line(author));
    name.given = spaced_initials(name.given);
    if (!name.family.empty()) out.push_back(std::move(name));
  }
  return out;
}

// "45-67", "45–67" or "45 -- 67" as its first and last page; nullopt for anything else.
std::optional<std::pair<std::string, std::string>> page_range(const std::string& pages) {
  static const text::Regex kRe(R"(^([^\s\-–—]+)\s*(?:-{1,2}|–|—)\s*([^\s\-–—]+)$)");
  auto match = kRe.find(pages);
  if (!match) return std::nullopt;
  return std::pair{*match->groups[1], *match->groups[2]};
}

std::string doi_of(const ReferenceRecord& r) { return normalize_doi(one_line(r.doi)); }

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const std::string& item : items) {
    std::string value = one_line(item);
    if (value.empty()) continue;
    out += (out.empty() ? "" : separator) + value;
  }
  return out;
}

// "a", "b", ... "z", "aa", "ab", ...: the n-th letter suffix, n from 1.
std::string letter_suffix(std::size_t n) {
  std::string out;
  for (; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('a' + (n - 1) % 26));
  return out;
}

std::string key_base(const ReferenceRecord& r) {
  std::vector<PersonName> names = author_names(r);
  std::string family = names.empty() ? "" : ascii_letters(names.front().family);
  if (family.empty()) family = "anon";
  auto year = known_year(r);
  return family + (year ? std::to_string(*year) : "nd");
}

// ---- BibTeX ----

// Text for a braced BibTeX value: TeX's special characters as commands, so that braces balance
// and nothing is read as markup.
std::string tex(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '#':
      case '$':
      case '%':
      case '&':
      case '_':
        out += '\\';
        out += c;
        break;
      case '{':
        out += "\\textbraceleft{}";
        break;
      case '}':
        out += "\\textbraceright{}";
        break;
      case '~':
        out += "\\textasciitilde{}";
        break;
      case '^':
        out += "\\textasciicircum{}";
        break;
      case '\\':
        out += "\\textbackslash{}";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A title with each word holding a capital letter in braces, so that styles writing titles in
// sentence case keep acronyms and proper names; the first word is left alone when only its first
// letter is a capital.
std::string bibtex_title(const std::string& title) {
  std::string out;
  std::size_t index = 0;
  for (std::size_t from = 0; from < title.size(); ++index) {
    std::size_t space = std::min(title.find(' ', from), title.size());
    std::string word = title.substr(from, space - from);
    from = space + 1;
    std::string rest = text::slice(word, 1);
    bool capital = text::lower(word) != word;
    bool capital_first_only = text::lower(rest) == rest;
    if (!out.empty()) out += ' ';
    out += capital && !(index == 0 && capital_first_only) ? "{" + tex(word) + "}" : tex(word);
  }
  return out;
}

// A name part that BibTeX would split or misread ("and" between words, a comma) goes in braces.
std::string name_part(const std::string& part) {
  std::string padded = " " + text::lower(part) + " ";
  bool braced = part.find(',') != std::string::npos || padded.find(" and ") != std::string::npos;
  return braced ? "{" + tex(part) + "}" : tex(part);
}

std::string bibtex_name(const PersonName& name) {
  if (name.literal || name.given.empty()) return "{" + tex(name.family) + "}";
  return name_part(name.family) + ", " + name_part(name.given);
}

void append_bibtex(std::string& out, const ReferenceRecord& r, const std::string& key) {
  out += "@article{" + key + ",\n";
  auto field = [&](const char* name, const std::string& value) {
    if (!value.empty()) out += std::string("  ") + name + " = {" + value + "},\n";
  };
  std::string authors;
  for (const PersonName& name : author_names(r)) authors += (authors.empty() ? "" : " and ") + bibtex_name(name);
  field("author", authors);
  field("title", bibtex_title(one_line(r.title)));
  field("journal", tex(one_line(r.journal)));
  if (auto year = known_year(r)) field("year", std::to_string(*year));
  field("volume", tex(one_line(r.volume)));
  field("number", tex(one_line(r.issue)));
  std::string pages = one_line(r.pages);
  auto range = page_range(pages);
  field("pages", range ? tex(range->first) + "--" + tex(range->second) : tex(pages));
  // A verbatim field: no TeX escapes, only braces kept out so that the value stays balanced.
  std::string doi;
  for (char c : doi_of(r)) {
    if (c != '{' && c != '}') doi += c;
  }
  field("doi", doi);
  field("abstract", tex(one_line(r.abstract)));
  field("keywords", tex(joined(r.keywords, ", ")));
  out += "}\n";
}

// ---- RIS ----

void append_ris(std::string& out, const ReferenceRecord& r) {
  auto line = [&](const char* tag, const std::string& value) {
    std::string v = one_line(value);
    if (!v.empty()) out += std::string(tag) + "  - " + v + "\r\n";
  };
  line("TY", "JOUR");
  for (const PersonName& name : author_names(r))
    line("AU", name.given.empty() ? name.family : name.family + ", " + name.given);
  line("TI", r.title);
  line("T2", r.journal);
  if (auto year = known_year(r)) line("PY", std::to_string(*year));
  line("VL", r.volume);
  line("IS", r.issue);
  std::string pages = one_line(r.pages);
  auto range = page_range(pages);
  line("SP", range ? range->first : pages);
  if (range) line("EP", range->second);
  line("DO", doi_of(r));
  line("AB", r.abstract);
  for (const std::string& keyword : r.keywords) line("KW", keyword);
  out += "ER  - \r\n";
}

// ---- CSL-JSON ----

Json csl_item(const ReferenceRecord& r, const std::string& key) {
  Json item = {{"id", key}, {"type", "article-journal"}};
  auto field = [&](const char* name, const std::string& value) {
    if (!value.empty()) item[name] = value;
  };
  field("title", one_line(r.title));
  Json authors = Json::array();
  for (const PersonName& name : author_names(r)) {
    if (name.literal)
      authors.push_back({{"literal", name.family}});
    else if (name.given.empty())
      authors.push_back({{"family", name.family}});
    else
      authors.push_back({{"family", name.family}, {"given", name.given}});
  }
  if (!authors.empty()) item["author"] = authors;
  if (auto year = known_year(r)) item["issued"] = {{"date-parts", Json::array({Json::array({*year})})}};
  field("container-title", one_line(r.journal));
  field("volume", one_line(r.volume));
  field("issue", one_line(r.issue));
  std::string pages = one_line(r.pages);
  auto range = page_range(pages);
  field("page", range ? range->first + "-" + range->second : pages);
  field("DOI", doi_of(r));
  field("abstract", text::trim(text::sanitize_utf8(r.abstract)));
  field("keyword", joined(r.keywords, ", "));
  return item;
}

}  // namespace

std::optional<ExportFormat> export_format_named(std::string_view name) {
  if (name == "bibtex") return ExportFormat::bibtex;
  if (name == "ris") return ExportFormat::ris;
  if (name == "csl-json") return ExportFormat::csl_json;
  return std::nullopt;
}

std::vector<std::string> citation_keys(const std::vector<ReferenceRecord>& references) {
  std::vector<std::string> keys;
  std::set<std::string> used;
  std::map<std::string, std::size_t> suffixes;  // per base: the last letter suffix given
  for (const ReferenceRecord& r : references) {
    std::string base = key_base(r);
    std::string key = base;
    std::size_t& n = suffixes[base];
    while (used.count(key)) key = base + letter_suffix(++n);
    used.insert(key);
    keys.push_back(key);
  }
  return keys;
}

ExportedFile export_references(ExportFormat format, const std::vector<ReferenceRecord>& references) {
  std::vector<std::string> keys = citation_keys(references);
  ExportedFile file;
  switch (format) {
    case ExportFormat::bibtex:
      for (std::size_t i = 0; i < references.size(); ++i) {
        if (i) file.body += '\n';
        append_bibtex(file.body, references[i], keys[i]);
      }
      file.media_type = "application/x-bibtex; charset=utf-8";
      file.file_name = "carrel-references.bib";
      break;
    case ExportFormat::ris:
      for (const ReferenceRecord& r : references) append_ris(file.body, r);
      file.media_type = "application/x-research-info-systems; charset=utf-8";
      file.file_name = "carrel-references.ris";
      break;
    case ExportFormat::csl_json: {
      Json items = Json::array();
      for (std::size_t i = 0; i < references.size(); ++i) items.push_back(csl_item(references[i], keys[i]));
      file.body = items.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
      file.media_type = "application/vnd.citationstyles.csl+json; charset=utf-8";
      file.file_name = "carrel-references.json";
      break;
    }
  }
  return file;
}

}  // namespace carrel
