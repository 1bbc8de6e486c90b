// Author names as the library stores them (free text from the information card: "Family, Given",
// "Given Family", "Family GI" with initials, or one name of an organisation or in a script written
// without spaces) split into family and given parts, and the folded forms that sort and key them.
// Pure functions: thread-safe, never throw on any text.
#pragma once

#include <string>
#include <string_view>

namespace carrel {

// A person's `family` and `given` names; `given` is empty for a name in one part. `literal` marks
// a name that is not to be split at all (an organisation, "王小明"): it is all in `family`.
struct PersonName {
  std::string family;
  std::string given;
  bool literal = false;
};

// "Family, Given" splits at the first comma; "Family AB" (initials after one word) keeps the word
// as family; otherwise the last word is the family name, with lower-case particles before it
// ("van", "de la") joined to it. A name without a comma that is_organisation_name is kept whole,
// as a literal name; so is a name of one word, and an organisation's name followed by a comma
// alone. White space is squashed. A blank name gives an empty family.
PersonName parse_person_name(std::string_view name);

// Whether `name`, stored without a comma, names an organisation rather than a person: one of its
// words is a word of organisations' names that people's names do not use ("Organization",
// "Association", "Group", "Centers", "Investigators", ... in any letter case) or a function word
// ("of", "for", "and", "the", "on", "in", "&"). Authors are stored as free text, so an
// organisation as author is told apart by its name alone; a name with a comma is a person's.
bool is_organisation_name(std::string_view name);

// ASCII letters of `text`, lower-cased, accents dropped and a few letters spelled out ("ø" "o",
// "ß" "ss"); everything else left out.
std::string ascii_letters(std::string_view text);

// The key that orders names and titles letter by letter: lower-cased, accents dropped, spaces and
// punctuation left out, compared code point by code point.
std::u32string letter_sort_key(std::string_view text);

}  // namespace carrel
