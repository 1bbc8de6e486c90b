// APA citations of stored references.
#include "apa.hpp"

#include <gtest/gtest.h>

namespace carrel {
namespace {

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
       "Smith, J. A., & Lee, K. (2020). Effects of X on Y. Journal of Z, 12(3), 45-67."},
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
  const Case cases[] = {
      {"Jean-Paul Sartre", "Sartre, J. P. (2020). T."},
      {"J.R.R. Tolkien", "Tolkien, J. R. R. (2020). T."},
      {"Ludwig van Beethoven", "van Beethoven, L. (2020). T."},
      {"Smith JA", "Smith, J. A. (2020). T."},
      {"Kim J-H", "Kim, J. H. (2020). T."},
      {"WHO", "WHO. (2020). T."},
      {"王小明", "王小明. (2020). T."},
      {"  de  la Cruz,   maría  josé ", "de la Cruz, M. J. (2020). T."},
      {"émile zola", "zola, É. (2020). T."},
  };
  for (const auto& c : cases) EXPECT_EQ(format_apa(record({c.author}, 2020, "T")), c.apa) << c.author;
}

TEST(FormatApa, DoublePeriodsCollapseButTheEllipsisStays) {
  // An author "Smith..." and a title ending in "...": pairs collapse left to right.
  EXPECT_EQ(format_apa(record({"X Smith.."}, 2020, "Why", "J...")), "Smith., X. (2020). Why. J.");
  std::vector<std::string> authors = numbered_authors(25);
  authors.back() = "Dot Last..";
  EXPECT_EQ(format_apa(record(authors, 2020, "T")), listed(1, 19) + ", ... Last., D. (2020). T.");
}

TEST(FormatApa, ItalicPartIsTheJournalAndVolume) {
  struct Case {
    ReferenceRecord reference;
    std::string italic;
  };
  const Case cases[] = {
      {record({"A B"}, 2020, "T", "Journal of Z", "12", "3", "45-67"), "Journal of Z, 12"},
      {record({}, std::nullopt, "T..", "J.. Med.", "", "3", "", "10.1/x"), "J. Med"},
      {record({"A B"}, 2020, "T", "", "12"), ""},
  };
  for (const auto& c : cases) {
    ApaCitation marked = format_apa_marked(c.reference);
    EXPECT_EQ(marked.text, format_apa(c.reference));
    EXPECT_EQ(marked.text.substr(marked.italic_begin, marked.italic_end - marked.italic_begin), c.italic)
        << marked.text;
  }
}

}  // namespace
}  // namespace carrel
