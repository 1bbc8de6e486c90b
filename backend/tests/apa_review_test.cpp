// Which replies of the model's APA review are taken as the citation.
#include "apa_review.hpp"

#include <gtest/gtest.h>

#include "apa.hpp"

namespace carrel {
namespace {

// Builds the two-author journal record behind kCitation. The authors are stored in two forms,
// given name first and family name first with a comma, and both come out as "Family, I." in the
// citation. The DOI stays empty unless a case passes one, so most cases expect no DOI link at the
// end.
ReferenceRecord smith_and_lee(std::string doi = "") {
  ReferenceRecord r;
  r.authors = {"John A. Smith", "Lee, Kim"};
  r.year = 2020;
  r.title = "Effects of X on Y.";
  r.journal = "Journal of Z";
  r.volume = "12";
  r.issue = "3";
  r.pages = "45-67";
  r.doi = std::move(doi);
  return r;
}

// Keeps the journal, volume, issue and pages of smith_and_lee and swaps only authors, year and
// title, so each reply built this way ends in the same ", Journal of Z, 12(3), 45–67." tail. A
// nullopt year is the no-date case, written "(n.d.)".
ReferenceRecord with(std::vector<std::string> authors, std::optional<long long> year, std::string title) {
  ReferenceRecord r = smith_and_lee();
  r.authors = std::move(authors);
  r.year = year;
  r.title = std::move(title);
  return r;
}

// The exact text format_apa gives for smith_and_lee() in the formatting tests, with an en dash in
// the page range, so a reply repeating it unchanged is the baseline accepted case.
const std::string kCitation = "Smith, J. A., & Lee, K. (2020). Effects of X on Y. Journal of Z, 12(3), 45–67.";

// A reply is taken only when it differs from the draft in the ways listed first: a hyphen for the
// en dash, italic marks around the journal and volume, a DOI link matching the stored DOI
// regardless of letter case, or a year suffix. Added text, a moved author, another year, or marks
// on any other part are refused.
TEST(ReviewedApa, AcceptedOnlyAsOneCitationOfTheReference) {
  struct Case {
    const char* name;
    ReferenceRecord reference;
    std::string reply;
    bool accepted;
    std::string reason;  // a part of the message when refused
  };
  // Each reason is matched as a substring of the refusal message, so an entry names only its
  // telling part, such as the author, year or DOI link the check expected.
  const Case cases[] = {
      // Taken.
      {"the citation", smith_and_lee(), kCitation, true, ""},
      {"a hyphen in the pages", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. Journal of Z, 12(3), 45-67.", true, ""},
      {"journal in italics", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. *Journal of Z*, 12(3), 45–67.", true, ""},
      {"journal and volume in italics", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. *Journal of Z, 12*(3), 45–67.", true, ""},
      {"each in italics", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. _Journal of Z_, _12_(3), 45–67.", true, ""},
      {"with its DOI", smith_and_lee("10.1000/ABC_1"), kCitation + " https://doi.org/10.1000/abc_1", true, ""},
      {"a year suffix", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020a). Effects of X on Y. Journal of Z, 12(3), 45–67.", true, ""},
      {"family name put first", with({"Lin Mei-Hua"}, 2021, "T"), "Lin, M.-H. (2021). T. Journal of Z, 12(3), 45–67.",
       true, ""},
      {"an organisation", with({"World Health Organization"}, 2020, "T"),
       "World Health Organization. (2020). T. Journal of Z, 12(3), 45–67.", true, ""},
      {"no author, no date", with({}, std::nullopt, "Guideline for X"),
       "Guideline for X. (n.d.). Journal of Z, 12(3), 45–67.", true, ""},
      // Refused.
      {"a lead-in and Markdown", smith_and_lee(), "Here is the corrected citation:\n\n**" + kCitation + "**", false,
       "more than one paragraph"},
      {"a lead-in on the same line", smith_and_lee(), "Here is the corrected citation: " + kCitation, false,
       "does not begin with the first author (Smith)"},
      {"a lead-in naming the author", smith_and_lee(), "Smith and Lee, corrected: " + kCitation, false,
       "begins with a lead-in (\"Smith and Lee, corrected:\")"},
      {"bold", smith_and_lee(), "**" + kCitation + "**", false, "Markdown emphasis"},
      {"underscores", smith_and_lee(),
       "__Smith__, J. A., & Lee, K. (2020). Effects of X on Y. Journal of Z, 12(3), 45–67.", false,
       "Markdown emphasis"},
      {"quoted", smith_and_lee(), "\"" + kCitation + "\"", false, "does not begin with the first author"},
      {"a list item", smith_and_lee(), "- " + kCitation, false, "Markdown or HTML"},
      {"code", smith_and_lee(), "`" + kCitation + "`", false, "Markdown or HTML"},
      {"HTML italics", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. <i>Journal of Z</i>, 12(3), 45–67.", false,
       "Markdown or HTML"},
      {"a Markdown link", with({"A B"}, 2020, "T"), "B, A. (2020). T. [https://doi.org/10.1/x](https://doi.org/10.1/x)",
       false, "Markdown or HTML"},
      {"title in italics", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020). *Effects of X on Y*. Journal of Z, 12(3), 45–67.", false,
       "\"Effects of X on Y\" in italics"},
      {"issue in italics", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. Journal of Z, 12*(3)*, 45–67.", false, "\"(3)\" in italics"},
      {"an unclosed italic", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. *Journal of Z, 12(3), 45–67.", false, "Markdown or HTML"},
      {"another year", smith_and_lee(),
       "Smith, J. A., & Lee, K. (2021). Effects of X on Y. Journal of Z, 12(3), 45–67.", false,
       "does not give the year (2020)"},
      {"a date for no date", with({}, std::nullopt, "Guideline for X"),
       "Guideline for X. (2020). Journal of Z, 12(3), 45–67.", false, "year (n.d.)"},
      {"another author", smith_and_lee(), "Jones, A. (2020). Effects of X on Y. Journal of Z, 12(3), 45–67.", false,
       "first author (Smith)"},
      {"two citations", smith_and_lee(), kCitation + " " + kCitation, false, "more than one citation"},
      {"a remark after it", smith_and_lee(), kCitation + " The page range now takes an en dash.", false,
       "something follows the citation"},
      {"the DOI left out", smith_and_lee("10.1000/abc"), kCitation, false,
       "does not end with the DOI link (https://doi.org/10.1000/abc)"},
      {"a remark after the DOI", smith_and_lee("10.1000/abc"), kCitation + " https://doi.org/10.1000/abc (fixed)",
       false, "DOI link"},
      {"blank", smith_and_lee(), "  ", false, "empty"},
  };
  // The draft is rebuilt from each case's own reference, so cases made with with() are judged
  // against their own citation and not against kCitation.
  for (const auto& c : cases) {
    std::string draft = format_apa(c.reference);
    std::optional<std::string> problem = reviewed_apa_problem(c.reference, draft, c.reply);
    // An empty optional means the reply was accepted. If a refused case is wrongly let through,
    // value_or prints "accepted" in the failure message.
    EXPECT_EQ(!problem, c.accepted) << c.name << ": " << problem.value_or("accepted");
    if (problem) {
      // Every refusal, whatever its reason, must open with this fixed prefix before the specific
      // explanation.
      EXPECT_TRUE(problem->starts_with("The reviewed citation was not used: ")) << *problem;
      EXPECT_NE(problem->find(c.reason), std::string::npos) << c.name << ": " << *problem;
    }
  }
}

// Only the title is lengthened, by 200 letters, while author, year and journal stay intact, so the
// refusal can come only from the length check. Because of value_or(""), a reply that is wrongly
// accepted also fails the find.
TEST(ReviewedApa, FarLongerThanTheCitation) {
  ReferenceRecord r = smith_and_lee();
  std::string draft = format_apa(r);
  std::string padded =
      "Smith, J. A., & Lee, K. (2020). Effects of X on Y" + std::string(200, 'y') + ". Journal of Z, 12(3), 45–67.";
  EXPECT_NE(reviewed_apa_problem(r, draft, padded).value_or("").find("far longer"), std::string::npos);
}

}  // namespace
}  // namespace carrel
