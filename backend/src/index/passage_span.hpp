// The passage of a hit: the part of a chunk's text that answers the query best. For a hit found by
// meaning it is the best window's span; for a hit found by its words alone, the densest run of the
// query's words. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chunk_windows.hpp"

namespace carrel {

// The span (code points of `text`) from the first to the last query word of the stretch of
// kDenseRunWords words that holds the most of them (the earliest of equals); the whole text when
// no query word occurs. `terms` are query_terms forms.
inline constexpr std::size_t kDenseRunWords = 40;
TextWindow densest_term_run(std::string_view text, const std::vector<std::string>& terms);

}  // namespace carrel
