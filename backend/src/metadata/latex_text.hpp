// LaTeX markup in bibliographic values (titles, names, journals of BibTeX files) turned into the
// Unicode text it prints: accents over letters ("{\"u}", "\'{e}", "\c c"), letters and symbols
// written as commands ("\ss", "\o", "\textendash", "$\beta$"), escaped specials ("\&", "\%"),
// TeX's ligatures ("--", "---", "``", "''") and ties; grouping braces and math shifts are dropped,
// and the arguments of other commands ("\emph{...}") kept as text. Pure function: thread-safe,
// never throws on any text.
#pragma once

#include <string>
#include <string_view>

namespace carrel {

// The text `latex` prints, composed (NFC), with white space squashed and trimmed.
std::string latex_to_unicode(std::string_view latex);

}  // namespace carrel
