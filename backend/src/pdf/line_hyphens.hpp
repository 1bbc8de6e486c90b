// Words broken at a line end: "Infor-" at the end of one line and "mation" at the start of the
// next are one word, "Information". Extraction joins them so that the stored text can be searched,
// embedded and found again in the PDF's own text. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace carrel {

struct JoinedLines {
  std::string text;
  std::size_t joined = 0;  // words joined again
};

// Joins each word that `text` breaks at a line end with a hyphen (U+002D, U+2010 or a soft hyphen
// U+00AD after a letter, then only spaces or tabs before the line feed) when the next line starts
// (after spaces or tabs) with a lower-case letter. The hyphen stays, with its line break, when the
// next line starts otherwise (a capital letter, a digit), when the next word is "and", "or", "to"
// or "nor" (a suspended hyphen: "pre- and post-"), and when the two halves form a known hyphenated
// compound ("follow-up", "double-blind", "evidence-based", "non-smokers").
JoinedLines join_line_end_hyphens(std::string_view text);

}  // namespace carrel
