// PDFs that cost little to send and a great deal to read, for the tests of the service's limits.
#pragma once

#include <string>

namespace carrel::testing {

// A PDF of about 2 KB whose page tree names its one page `fanout` times per level over `levels`
// levels: a document of fanout^levels pages (each node's /Count says so), every one of them the
// same page with a line of text.
std::string page_tree_pdf(int levels, int fanout = 10);

}  // namespace carrel::testing
