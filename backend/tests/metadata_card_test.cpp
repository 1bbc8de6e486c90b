// The parts of a card made without a model that read the front matter's text: the authors under
// the title and the year on page 1. (The whole card, from a PDF and a loopback Crossref, is tested
// through the import in import_api_test.)
#include <gtest/gtest.h>

#include "metadata_card.hpp"

namespace carrel {
namespace {

TEST(MetadataCard, BylineAuthors) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> byline;
    Names expected;
  } cases[] = {
      {"marks and a final and",
       {"Mei-Hua Lin1*, John Carter2 and Ann Lee2"},
       {"Mei-Hua Lin", "John Carter", "Ann Lee"}},
      {"over two lines",
       {"Falk Schwendicke1*, Hardy Schweigel2,", "Marina Agathi Petrou3 & Ruth Santamaria4"},
       {"Falk Schwendicke", "Hardy Schweigel", "Marina Agathi Petrou", "Ruth Santamaria"}},
      {"degrees dropped", {"John Smith, MD, PhD; Jane Roe MSc"}, {"John Smith", "Jane Roe"}},
      {"affiliation letters", {"A. B. Jones a,b, C. D. Brown c"}, {"A. B. Jones", "C. D. Brown"}},
      {"reading stops at the affiliation",
       {"Ann Lee1", "1 Department of Medicine, Fixture University Hospital, Taipei"},
       {"Ann Lee"}},
      {"not names", {"this study was small", "Abstract"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(byline_authors(c.byline), c.expected) << c.name;
}

TEST(MetadataCard, LatestYear) {
  struct Case {
    const char* text;
    std::optional<long long> year;
  } cases[] = {
      {"Trials 2015, 16:11. Earlier work (Smith 2012) ...", 2015},
      {"Received 3 May 2014; accepted 2 June 2015; © 2016 The Authors", 2016},
      {"Article ID 120151, page 3000, in 1899", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(latest_year(c.text), c.year) << c.text;
}

}  // namespace
}  // namespace carrel
