// Author name splitting and folding.
#include "person_names.hpp"

#include <algorithm>
#include <vector>

#include "text.hpp"

namespace carrel {
namespace {

// "J", "JA", "J.A.", "J-P": up to three capital initials, as bibliographic databases write given names.
bool is_initials(const std::string& word) {
  // Matches one to three capital letters A to Z, each optionally followed by a full stop and then
  // a hyphen, so "J.-P." passes while "Jp", "JPAB" or "É" do not.
  static const text::Regex kRe(R"(^(?:[A-Z]\.?-?){1,3}$)");
  return kRe.search(word);
}

bool starts_lower_case(const std::string& word) {
  std::string first = text::slice(word, 0, 1);
  // Lower case here means that lower-casing leaves the first character unchanged while
  // upper-casing changes it, so a digit or punctuation mark, which neither changes, does not count
  // as lower case.
  return text::lower(first) == first && text::upper(first) != first;
}

// A lower-cased word of an organisation's name that no person's name holds: words organisations
// name themselves by, and function words ("van", "de" and the like are particles, not these).
bool is_organisation_word(const std::string& word) {
  // Each entry sits between single spaces, so looking up " word " matches whole entries only:
  // "inc" is found, "incline" is not.
  static constexpr std::string_view kWords =
      " academy administration agency alliance association authority board bureau center centers centre centres"
      " clinic coalition collaboration collaborative collaborators college commission committee consortium"
      " corporation council department federation foundation group health hospital inc initiative institute"
      " institution investigators laboratories laboratory league ltd ministry nations network office organisation"
      " organization panel partnership program programme project registry service services society task team"
      " trialists union university writing of for and the on in & ";
  // A word holding a space is rejected so that two neighbouring entries cannot match as one; an
  // empty word is rejected outright.
  return !word.empty() && word.find(' ') == std::string::npos &&
         kWords.find(" " + word + " ") != std::string_view::npos;
}

std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

}  // namespace

PersonName parse_person_name(std::string_view raw) {
  std::string name = text::squash_whitespace(raw);
  PersonName out;
  if (auto comma = name.find(','); comma != std::string::npos) {
    out.family = text::trim(name.substr(0, comma));
    out.given = text::trim(name.substr(comma + 1));
    // ", Jane" has no family part, so the text after the comma becomes the family and given is
    // left empty.
    if (out.family.empty()) std::swap(out.family, out.given);
    // "World Health Organization," : nothing after the comma, an organisation's name before it.
    out.literal = out.given.empty() && is_organisation_name(out.family);
    return out;
  }
  std::vector<std::string> words;
  // Splits at each space; the last word runs to the end of the name.
  for (std::size_t from = 0; from < name.size();) {
    std::size_t space = std::min(name.find(' ', from), name.size());
    words.push_back(name.substr(from, space - from));
    from = space + 1;
  }
  // A blank name yields no words and gives an empty family that is not literal; a single word, or
  // any name that is_organisation_name, is kept whole as a literal.
  if (words.size() < 2 || is_organisation_name(name)) {
    out.family = name;
    out.literal = !name.empty();
    return out;
  }
  // "Smith JA" gives family "Smith" and given "JA"; when the first word is itself initials, as in
  // "JA Smith", the last-word rule below applies instead.
  if (!is_initials(words[0]) && std::all_of(words.begin() + 1, words.end(), is_initials)) {
    out.family = words[0];
    out.given = join(words, 1, words.size());
    return out;
  }
  // The family starts at the last word and walks back over lower-case particles, but never reaches
  // word 0, which stays given: "Maria de la Cruz" moves from 3 to 2 to 1, giving family "de la
  // Cruz" and given "Maria".
  std::size_t family_from = words.size() - 1;
  // A last word in lower case ("bell hooks") takes no particles, so only "hooks" is family.
  if (!starts_lower_case(words.back())) {
    while (family_from > 1 && starts_lower_case(words[family_from - 1])) --family_from;
  }
  out.family = join(words, family_from, words.size());
  out.given = join(words, 0, family_from);
  return out;
}

bool is_organisation_name(std::string_view raw) {
  std::string name = text::squash_whitespace(raw);
  if (name.find(',') != std::string::npos) return false;
  for (std::size_t from = 0; from < name.size();) {
    std::size_t space = std::min(name.find(' ', from), name.size());
    // Words are compared lower-cased, so "Group", "GROUP" and "group" all match.
    std::string word = text::lower(name.substr(from, space - from));
    from = space + 1;
    // Punctuation around a word ("Inc.", "(WHO)") is not part of it.
    while (!word.empty() && std::string_view(".,;:()").find(word.back()) != std::string_view::npos) word.pop_back();
    // The first listed word decides: "Smith and Jones" counts as an organisation because of "and".
    if (is_organisation_word(word)) return true;
  }
  return false;
}

std::string ascii_letters(std::string_view value) {
  std::string out;
  // Lower-casing and then NFKD split accented letters into a base letter and combining marks; the
  // marks fall to the default case and are dropped, so "Müller" gives "muller".
  for (char32_t c : text::to_u32(text::nfkd(text::lower(value)))) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c);
      continue;
    }
    // These letters have no NFKD decomposition into a letter from a to z, so they are spelled out
    // by hand.
    switch (c) {
      case U'ø':
        out += "o";
        break;
      case U'æ':
        out += "ae";
        break;
      case U'œ':
        out += "oe";
        break;
      case U'ß':
        out += "ss";
        break;
      case U'đ':
      case U'ð':
        out += "d";
        break;
      case U'ł':
        out += "l";
        break;
      case U'þ':
        out += "th";
        break;
      case U'ı':
        out += "i";
        break;
      // Digits, spaces, punctuation and letters of other scripts are left out.
      default:
        break;
    }
  }
  return out;
}

std::u32string letter_sort_key(std::string_view value) {
  std::u32string out;
  for (char32_t c : text::to_u32(text::nfkd(text::lower(value)))) {
    // Unlike ascii_letters, this keeps digits and letters of every script, and "ø" stays "ø"; only
    // combining marks, spaces and punctuation go, so "Ó Brien" gives "obrien".
    if (!text::is_nonspacing_mark(c) && !text::is_space(c) && !text::is_punctuation(c)) out += c;
  }
  return out;
}

}  // namespace carrel
