// HTML text: markup tags replaced, and character references decoded: named references (the full
// HTML5 list; a name that is not whole decodes its longest prefix in the list, which holds the
// legacy names without ";") and numeric ones (decimal and hexadecimal, ";" optional): numbers in
// 0x80-0x9F read as Windows-1252, surrogates and numbers past Unicode give U+FFFD, and control and
// noncharacter numbers are dropped. Pure functions of their input: thread-safe, never throw.
#pragma once

#include <string>
#include <string_view>

namespace carrel {

// Decodes every character reference in `utf8`:
// - named references, with or without ";"; an unknown name ending in a legacy name without ";"
//   (such as "&ampxyz") decodes its longest such prefix; anything else stays as written;
// - numeric references, with or without ";": numbers 0x80-0x9F read as windows-1252, 0 and
//   surrogates and numbers past U+10FFFF give U+FFFD, control and non-characters are dropped.
std::string decode_html_references(std::string_view utf8);

// `utf8` with every markup tag ("<" up to the next ">") replaced by one space.
std::string replace_markup_tags(std::string_view utf8);

}  // namespace carrel
