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
// ("van", "de la") joined to it. White space is squashed. A blank name gives an empty family.
PersonName parse_person_name(std::string_view name);

// ASCII letters of `text`, lower-cased, accents dropped and a few letters spelled out ("ø" "o",
// "ß" "ss"); everything else left out.
std::string ascii_letters(std::string_view text);

// The key that orders names and titles letter by letter: lower-cased, accents dropped, spaces and
// punctuation left out, compared code point by code point.
std::u32string letter_sort_key(std::string_view text);

}  // namespace carrel
