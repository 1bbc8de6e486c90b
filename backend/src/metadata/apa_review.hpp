// Whether the language model's review of a drafted APA citation can stand as the citation: the
// reply is taken only when it is a single citation of the same reference, so that no chatter
// ("Here is the corrected citation:"), Markdown or second paragraph is ever shown or copied as a
// citation. Pure function: thread-safe, never throws on any text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reference.hpp"

namespace carrel {

// Why `reply` (the model's text, trimmed) is not a citation of `reference`, as a plain sentence
// for the user ("The reviewed citation was not used: ..."); nullopt when it is one. A citation:
// - is one paragraph: no line break;
// - has no Markdown or markup: no "**", "__", back-quotes, links, list or heading marks, HTML tags;
// - begins with the first author as APA writes it (with no author: the title), so no lead-in;
//   a name stored without a comma may begin with any of its words, the model having put the
//   family name first;
// - gives the year, "(2020)" ("(n.d.)" without one), and only one such date: one citation;
// - sets in italics, marked as the reply marks them ("*...*" or "_..._"), only what APA sets in
//   italics: the journal name and the volume;
// - ends as the draft (`draft`, format_apa's citation) ends: with its DOI link, or else with its
//   last word (letter case and punctuation aside), so that nothing runs on after the citation;
// - is no longer than twice the draft and a line.
// Web addresses are read as they stand: "_" or "*" inside one marks nothing.
std::optional<std::string> reviewed_apa_problem(const ReferenceRecord& reference, std::string_view draft,
                                                std::string_view reply);

}  // namespace carrel
