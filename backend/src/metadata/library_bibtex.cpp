// BibTeX library files through btparse. Values are taken with macros expanded and pieces pasted
// but white space as written, so that paths in `file` keep their spaces; every other field is
// squashed by latex_to_unicode.
#include "library_bibtex.hpp"

#include <btparse.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "doi.hpp"
#include "latex_text.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// btparse's parser, lexer and macro table are process-wide.
std::mutex btparse_lock;

using Fields = std::map<std::string, std::string>;

// The first field of `names` that is not blank.
std::string first_of(const Fields& fields, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = fields.find(name);
    if (it != fields.end() && !text::is_blank(it->second)) return it->second;
  }
  return {};
}

// A verbatim value (a DOI): escapes of TeX's specials undone and braces dropped, nothing else read.
std::string verbatim(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '{' || value[i] == '}') continue;
    if (value[i] == '\\' && i + 1 < value.size() &&
        std::string_view("_%&#$").find(value[i + 1]) != std::string_view::npos)
      ++i;
    out += value[i];
  }
  return text::trim(out);
}

// Whether `name` is one braced group ("{World Health Organization}"): a name not to be split.
bool is_braced_whole(std::string_view name) {
  if (name.size() < 2 || name.front() != '{' || name.back() != '}') return false;
  int depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '{') ++depth;
    if (name[i] == '}' && --depth == 0 && i + 1 < name.size()) return false;
  }
  return true;
}

// The names of an author field, split at "and" outside braces; "others" (et al.) is left out.
std::vector<std::string> authors_of(std::string field) {
  std::vector<std::string> out;
  if (text::is_blank(field)) return out;
  char and_word[] = "and", file_name[] = "library", description[] = "name";
  std::unique_ptr<bt_stringlist, decltype(&bt_free_list)> list(
      bt_split_list(field.data(), and_word, file_name, 0, description), &bt_free_list);
  for (int i = 0; list && i < list->num_items; ++i) {
    if (!list->items[i]) continue;
    std::string name = text::trim(list->items[i]);
    if (name == "others") continue;
    std::string decoded = latex_to_unicode(name);
    if (decoded.empty()) continue;
    out.push_back(is_braced_whole(name) ? decoded : author_text(decoded));
  }
  return out;
}

LibraryEntry entry_of(std::string key, const Fields& fields) {
  LibraryEntry entry;
  entry.key = std::move(key);
  InformationCard& card = entry.card;
  card.title = latex_to_unicode(first_of(fields, {"title"}));
  card.authors = authors_of(first_of(fields, {"author"}));
  card.year = year_in(first_of(fields, {"year", "date"}));
  card.journal = latex_to_unicode(first_of(fields, {"journal", "journaltitle", "booktitle"}));
  card.doi = normalize_doi(verbatim(first_of(fields, {"doi"})));
  card.volume = latex_to_unicode(first_of(fields, {"volume"}));
  card.issue = latex_to_unicode(first_of(fields, {"number", "issue"}));
  card.pages = pages_text(latex_to_unicode(first_of(fields, {"pages"})));
  card.abstract = latex_to_unicode(first_of(fields, {"abstract"}));
  add_keywords(card.keywords, latex_to_unicode(first_of(fields, {"keywords", "keyword"})));
  entry.files = bibtex_file_paths(first_of(fields, {"file"}));
  return entry;
}

// "pdf", "PDF", "application/pdf": a file type (no dot before a slash, so no file name).
bool is_file_type(std::string_view part) {
  static const text::Regex kRe(R"(^[A-Za-z][A-Za-z0-9+\-]*(?:/[A-Za-z0-9.+\-]+)?$)");
  return kRe.search(part);
}

}  // namespace

bool looks_like_bibtex(std::string_view text) {
  static const text::Regex kRe(R"(@\s*[A-Za-z]+\s*[{(])");
  return kRe.search(text::sanitize_utf8(text));
}

std::vector<LibraryEntry> read_bibtex(std::string_view text) {
  std::string copy(text);
  std::vector<LibraryEntry> entries;
  std::lock_guard lock(btparse_lock);
  bt_initialize();
  bt_set_stringopts(BTE_REGULAR, BTO_CONVERT | BTO_EXPAND | BTO_PASTE);
  bt_set_stringopts(BTE_MACRODEF, BTO_CONVERT | BTO_EXPAND | BTO_PASTE);
  std::unique_ptr<FILE, decltype(&std::fclose)> in(fmemopen(copy.data(), copy.size(), "r"), &std::fclose);
  char file_name[] = "library";
  boolean ok = TRUE;
  // btparse reads until it returns null: stopping earlier would leave its lexer mid-file.
  while (AST* ast = in ? bt_parse_entry(in.get(), file_name, 0, &ok) : nullptr) {
    std::unique_ptr<AST, decltype(&bt_free_ast)> entry(ast, &bt_free_ast);
    if (!ok || bt_entry_metatype(ast) != BTE_REGULAR) continue;
    Fields fields;
    char* name = nullptr;
    for (AST* field = nullptr; (field = bt_next_field(ast, field, &name));) {
      std::unique_ptr<char, decltype(&std::free)> value(bt_get_text(field), &std::free);
      if (name && value) fields[text::lower(name)] = text::sanitize_utf8(value.get());
    }
    const char* key = bt_entry_key(ast);
    entries.push_back(entry_of(key ? text::sanitize_utf8(key) : std::string(), fields));
  }
  bt_cleanup();
  return entries;
}

std::vector<std::string> bibtex_file_paths(std::string_view field) {
  constexpr std::string_view kBackslash = "$\\backslash$";
  std::string value;
  for (std::size_t i = 0; i < field.size(); ++i) {
    bool spelled = field.substr(i).starts_with(kBackslash);
    value += spelled ? '\\' : field[i];
    if (spelled) i += kBackslash.size() - 1;
  }
  std::vector<std::string> paths;
  std::vector<std::string> parts(1);
  auto end_item = [&] {
    if (parts.size() > 1 && is_file_type(parts.back())) parts.pop_back();
    // What stands before the path is a description, unless it is the drive of a Windows path.
    bool drive =
        parts.size() > 1 && parts[0].size() == 1 && !parts[1].empty() && (parts[1][0] == '\\' || parts[1][0] == '/');
    if (parts.size() > 1 && !drive) parts.erase(parts.begin());
    std::string path = parts[0];
    for (std::size_t k = 1; k < parts.size(); ++k) path += ":" + parts[k];
    path = text::trim(path);
    if (!path.empty()) paths.push_back(path);
    parts.assign(1, std::string());
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size() && std::string_view(":;\\").find(value[i + 1]) != std::string_view::npos) {
      parts.back() += value[++i];
    } else if (c == ':') {
      parts.emplace_back();
    } else if (c == ';') {
      end_item();
    } else {
      parts.back() += c;
    }
  }
  end_item();
  return paths;
}

}  // namespace carrel
