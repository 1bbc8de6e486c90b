// APA 7th edition citation of a journal article, written from a stored reference record alone:
// authors, year, title, source, DOI link, as plain text without markup. Pure function:
// thread-safe, never throws on any record content.
#pragma once

#include <string>

#include "repository.hpp"

namespace carrel {

std::string format_apa(const ReferenceRecord& reference);

}  // namespace carrel
