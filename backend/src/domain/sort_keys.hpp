// The keys the reference list sorts by: texts whose byte order (SQLite's BINARY collation) is the
// list's order. Titles compare letter by letter with their numbers by value; names compare by
// family name, then given names, split by the same rules as the citations and exports
// (person_names), with a name written in Chinese, Japanese or Korean script taken as written,
// family name first. The library keeps these keys beside each reference: a change of their rules,
// or of the name rules, needs a schema migration that empties the kept keys (they are then made
// again). Pure functions: thread-safe, never throw on any text.
#pragma once

#include <string>
#include <string_view>

namespace carrel {

// `text` folded as letter_sort_key folds it (case, accents, spaces and punctuation ignored), each
// run of decimal digits of any script compared by its value ("第 49 號" before "第 399 號") for
// numbers of up to 99 digits. Empty for a text without letters or digits.
std::string text_sort_key(std::string_view text);

// A person's name: the family name's text_sort_key, then the given names' after a separator that
// sorts before every letter (so "Adams" before "Adams, Zoe" before "Adamson, A"). Empty for a
// blank name.
std::string name_sort_key(std::string_view name);

}  // namespace carrel
