// How alike two titles are, for accepting search hits and telling duplicates: both are first
// normalised to lower-case ASCII words (accents folded, markup and character references removed).
// Pure functions of their input: thread-safe, never throw.
#pragma once

#include <string_view>

namespace carrel {

// Ratcliff/Obershelp similarity (0..1) of two titles after normalising both to lower-case ASCII
// words; `candidate` is the side whose frequent characters count as too common to start a block.
double title_similarity(std::string_view card_title, std::string_view candidate);
// The gestalt ratio of two byte strings, 2·M / (|a| + |b|) (1 for two empty strings), where M is
// the total length of the matching blocks: the longest block common to both (on ties the earliest
// in `a`, then in `b`), then by the same rule the blocks left of it and right of it. When `b` has
// 200 bytes or more, a byte that occurs in it more than |b| / 100 + 1 times is too common to be
// part of a block.
double gestalt_ratio(std::string_view a, std::string_view b);

// The share of words two titles have in common (after normalising both to lower-case ASCII
// words): common distinct words over the distinct words of the longer one; 0 when either is empty.
double title_word_overlap(std::string_view a, std::string_view b);

}  // namespace carrel
