// APA citations of stored references.
#include "apa.hpp"

#include <gtest/gtest.h>

namespace carrel {
namespace {

// Fills a ReferenceRecord positionally. Every field after the title defaults to empty, so a case
// passes only the fields up to the last one it needs.
ReferenceRecord record(std::vector<std::string> authors, std::optional<long long> year, std::string title,
                       std::string journal = "", std::string volume = "", std::string issue = "",
                       std::string pages = "", std::string doi = "") {
  ReferenceRecord r;
  r.authors = std::move(authors);
  r.year = year;
  r.title = std::move(title);
  r.journal = std::move(journal);
  r.volume = std::move(volume);
  r.issue = std::move(issue);
  r.pages = std::move(pages);
  r.doi = std::move(doi);
  return r;
}

// Makes n authors in given-name-first form, "Given1 Family1" up to "GivenN FamilyN", each of which
// formats as "FamilyI, G.".
std::vector<std::string> numbered_authors(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("Given" + std::to_string(i) + " Family" + std::to_string(i));
  return out;
}

std::string listed(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? ", " : "") + ("Family" + std::to_string(i) + ", G.");
  return out;
}

TEST(FormatApa, Citations) {
  struct Case {
    ReferenceRecord reference;
    std::string apa;
  };
  const Case cases[] = {
      {record({"John A. Smith", "Lee, Kim"}, 2020, "Effects of X on Y.", "Journal of Z", "12", "3", "45-67"),
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. Journal of Z, 12(3), 45–67."},
      {record({}, std::nullopt, "Guideline for X."), "Guideline for X. (n.d.)."},
      {record({" ", ""}, 0, "Guideline for X", "Journal"), "Guideline for X. (n.d.). Journal."},
      {record({"WHO"}, 2021, ""), "WHO. (2021). Untitled."},
      {record({"WHO"}, 2021, "  .. "), "WHO. (2021). Untitled."},
      {record({"A B"}, 2020, "T", "Journal", "", "3"), "B, A. (2020). T. Journal, (3)."},
      {record({"A B"}, 2020, "T", "", "12", "3", "45-67"), "B, A. (2020). T."},
      {record({"A B"}, 2020, "T", "  The   Lancet. ", "5", "", "e12"), "B, A. (2020). T. The Lancet, 5, e12."},
      {record({"A B"}, 2020, "T", "", "", "", "", "10.1000/xyz."), "B, A. (2020). T. https://doi.org/10.1000/xyz"},
      {record({"A B"}, 2020, "T", "J", "", "", "", "https://dx.doi.org/10.1000/xyz"),
       "B, A. (2020). T. J. https://doi.org/10.1000/xyz"},
      {record({"A B"}, 2020, "T", "", "", "", "", " HTTP://doi.org/10.1000/xyz "),
       "B, A. (2020). T. https://doi.org/10.1000/xyz"},
      {record({"A B"}, 2020, "T", "", "", "", "", "doi:10.1000/xyz"),
       "B, A. (2020). T. https://doi.org/doi:10.1000/xyz"},
      {record({"Smith,"}, 2020, "T"), "Smith. (2020). T."},
      {record(numbered_authors(20), 2020, "T"), listed(1, 19) + ", & Family20, G. (2020). T."},
      {record(numbered_authors(21), 2020, "T"), listed(1, 19) + ", ... Family21, G. (2020). T."},
  };
  for (const auto& c : cases) EXPECT_EQ(format_apa(c.reference), c.apa);
}

TEST(FormatApa, AuthorNames) {
  struct Case {
    std::string author;
    std::string apa;
  };
  // A person is written "Family, I. I." whether stored given name first, family name first with a
  // comma, or as a family name plus run-together capitals. Lower-case particles such as "van" and
  // "de la" stay with the family name. Initials are upper-cased even from lower-case or accented
  // given names. Names read as organisations, or written in a script without initials, are kept
  // whole.
  const Case cases[] = {
      {"Jean-Paul Sartre", "Sartre, J.-P. (2020). T."},
      {"Sartre, Jean-Paul", "Sartre, J.-P. (2020). T."},
      {"Sartre, J.-P.", "Sartre, J.-P. (2020). T."},
      {"Lin, Mei-Hua", "Lin, M.-H. (2020). T."},
      {"Park, Ji-won", "Park, J. (2020). T."},  // a lower-case part after the hyphen: one name
      {"Anne-Marie Claire Dubois", "Dubois, A.-M. C. (2020). T."},
      {"J.R.R. Tolkien", "Tolkien, J. R. R. (2020). T."},
      {"Ludwig van Beethoven", "van Beethoven, L. (2020). T."},
      {"Smith JA", "Smith, J. A. (2020). T."},
      {"Kim J-H", "Kim, J.-H. (2020). T."},
      {"WHO", "WHO. (2020). T."},
      {"王小明", "王小明. (2020). T."},
      {"World Health Organization", "World Health Organization. (2020). T."},
      {"Centers for Disease Control and Prevention", "Centers for Disease Control and Prevention. (2020). T."},
      {"RECOVERY Collaborative Group", "RECOVERY Collaborative Group. (2020). T."},
      {"Organization, World Health", "Organization, W. H. (2020). T."},  // a comma: a person's name
      {"  de  la Cruz,   maría  josé ", "de la Cruz, M. J. (2020). T."},
      {"émile zola", "zola, É. (2020). T."},
  };
  // Each name is the only author of an otherwise fixed record, so the expected texts differ only
  // in the author part.
  for (const auto& c : cases) EXPECT_EQ(format_apa(record({c.author}, 2020, "T")), c.apa) << c.author;
}

// APA 7 rules: page ranges, closing marks of titles, year suffixes.
TEST(FormatApa, Apa7Rules) {
  struct Case {
    const char* rule;
    ReferenceRecord reference;
    std::string suffix;
    std::string apa;
  };
  // Page ranges in any dash form become one en dash. A shortened last page takes its missing
  // leading digits from the first page, so "1234-9" gives 1234–1239. A title ending in ? or ! gets
  // no added period. The suffix argument is appended to the year, after a hyphen when the year is
  // "n.d.".
  const Case cases[] = {
      {"hyphen range", record({"A B"}, 2020, "T", "J", "1", "", "100-110"), "", "B, A. (2020). T. J, 1, 100–110."},
      {"double hyphen", record({"A B"}, 2020, "T", "J", "1", "", "100--110"), "", "B, A. (2020). T. J, 1, 100–110."},
      {"spaced hyphen", record({"A B"}, 2020, "T", "J", "1", "", "100 - 110"), "", "B, A. (2020). T. J, 1, 100–110."},
      {"em dash", record({"A B"}, 2020, "T", "J", "1", "", "100—110"), "", "B, A. (2020). T. J, 1, 100–110."},
      {"en dash kept", record({"A B"}, 2020, "T", "J", "1", "", "100–110"), "", "B, A. (2020). T. J, 1, 100–110."},
      {"shortened last page", record({"A B"}, 2020, "T", "J", "1", "", "1234-9"), "",
       "B, A. (2020). T. J, 1, 1234–1239."},
      {"lettered pages", record({"A B"}, 2020, "T", "J", "1", "", "S1-S10"), "", "B, A. (2020). T. J, 1, S1–S10."},
      {"several ranges", record({"A B"}, 2020, "T", "J", "1", "", "1-3,5-7"), "", "B, A. (2020). T. J, 1, 1–3, 5–7."},
      {"one page", record({"A B"}, 2020, "T", "J", "1", "", "e0229346"), "", "B, A. (2020). T. J, 1, e0229346."},
      {"question", record({"A B"}, 2020, "Does it work?", "J"), "", "B, A. (2020). Does it work? J."},
      {"exclamation", record({"A B"}, 2020, "Wash your hands!", "J"), "", "B, A. (2020). Wash your hands! J."},
      {"question without author", record({}, 2020, "Does it work?", "J"), "", "Does it work? (2020). J."},
      {"question and period", record({"A B"}, 2020, "Does it work?.", "J"), "", "B, A. (2020). Does it work? J."},
      {"year suffix", record({"A B"}, 2018, "T", "J"), "a", "B, A. (2018a). T. J."},
      {"no date suffix", record({"A B"}, std::nullopt, "T", "J"), "b", "B, A. (n.d.-b). T. J."},
      {"organisation", record({"World Health Organization"}, 2020, "T"), "", "World Health Organization. (2020). T."},
      {"organisation among people", record({"RECOVERY Collaborative Group", "Peter Horby"}, 2021, "T"), "",
       "RECOVERY Collaborative Group, & Horby, P. (2021). T."},
      {"hyphenated given name", record({"Jean-Paul Sartre"}, 1943, "T"), "", "Sartre, J.-P. (1943). T."},
  };
  // The rule name is streamed on failure so a mismatch names the APA rule it breaks.
  for (const auto& c : cases) EXPECT_EQ(format_apa_marked(c.reference, c.suffix).text, c.apa) << c.rule;
}

TEST(FormatApa, DoublePeriodsCollapseButTheEllipsisStays) {
  // An author "Smith..." and a title ending in "...": pairs collapse left to right.
  EXPECT_EQ(format_apa(record({"X Smith.."}, 2020, "Why", "J...")), "Smith., X. (2020). Why. J.");
  // With 25 authors the list keeps Family1 to Family19, then "..." and the last author. That
  // ellipsis must survive while the last author's "Last.." collapses to "Last.".
  std::vector<std::string> authors = numbered_authors(25);
  authors.back() = "Dot Last..";
  EXPECT_EQ(format_apa(record(authors, 2020, "T")), listed(1, 19) + ", ... Last., D. (2020). T.");
}

TEST(FormatApa, ItalicPartIsTheJournalAndVolume) {
  struct Case {
    ReferenceRecord reference;
    std::string italic;
  };
  // The italic span holds the journal and, when there is one, the volume, without the closing
  // period. The "J.. Med." case shows the span is taken after the double period collapses. A
  // volume with no journal gives an empty italic part.
  const Case cases[] = {
      {record({"A B"}, 2020, "T", "Journal of Z", "12", "3", "45-67"), "Journal of Z, 12"},
      {record({}, std::nullopt, "T..", "J.. Med.", "", "3", "", "10.1/x"), "J. Med"},
      {record({"A B"}, 2020, "T", "", "12"), ""},
  };
  for (const auto& c : cases) {
    // italic_begin and italic_end are offsets into text. Because the marked text must equal
    // format_apa's output, the same offsets apply to the plain citation.
    ApaCitation marked = format_apa_marked(c.reference);
    EXPECT_EQ(marked.text, format_apa(c.reference));
    EXPECT_EQ(marked.text.substr(marked.italic_begin, marked.italic_end - marked.italic_begin), c.italic)
        << marked.text;
  }
}

}  // namespace
}  // namespace carrel
