// The front matter of a paper as its first page lays it out: the title set in the largest type in
// the upper part of page 1 (none when the whole page is set in one size), the lines printed right
// under it (the byline), and the page's text.
// Used to make a card without a model when the paper carries no DOI.
//
// Reading is best effort: a file MuPDF cannot open or a first page it cannot read gives an empty
// FrontMatter; nothing throws but std::bad_alloc. Each call opens the file in a MuPDF context of
// its own, so any number of calls may run at once.
#pragma once

#include <string>
#include <vector>

namespace carrel {

// The share of the page's height, from its top, where the title is looked for.
inline constexpr double kFrontMatterTitleArea = 0.55;
// How many lines under the title may hold the authors.
inline constexpr std::size_t kFrontMatterBylineLines = 3;

struct FrontMatter {
  std::string title;                // the largest-type line or lines, joined by spaces
  std::vector<std::string> byline;  // the lines under the title, before an abstract heading
  std::string first_page;           // page 1's text, one text line per line
};

FrontMatter read_front_matter(const std::string& path);

}  // namespace carrel
