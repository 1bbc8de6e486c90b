// The APA reference list: its order, and its text and HTML renderings.
#include "bibliography.hpp"

#include <gtest/gtest.h>

namespace carrel {
namespace {

ReferenceRecord record(std::string id, std::vector<std::string> authors, std::optional<long long> year,
                       std::string title, std::string journal = "") {
  ReferenceRecord r;
  r.id = std::move(id);
  r.authors = std::move(authors);
  r.year = year;
  r.title = std::move(title);
  r.journal = std::move(journal);
  return r;
}

TEST(Bibliography, ApaOrder) {
  // Given in reverse of the expected order; each line says why it comes where it does.
  const std::vector<ReferenceRecord> expected = {
      record("brown", {"Brown, J."}, 2020, "T"),  // "Brown" before "Browning": nothing precedes something
      record("browning", {"Browning, A."}, 2019, "T"),
      record("devries-nd", {"De Vries, P."}, std::nullopt, "T"),  // letter by letter: "devries"; no date first
      record("devries-2018", {"de Vries, A."}, 2018, "T"),
      record("devries-2021-a", {"DeVries, M."}, 2021, "An alpha study"),  // same year: by title, "An" left out
      record("devries-2021-b", {"De-Vries, M."}, 2021, "Beta"),
      record("guideline", {}, 2020, "The guideline for devices"),  // no author: by title, "The" left out
      record("muller", {" ", "Émile Müller"}, 2020, "T"),          // first non-blank author, accents ignored
      record("mullerb", {"Muller, B."}, 2020, "U"),
      record("smith", {"Smith JA"}, 2020, "T"),
      record("chinese", {"陈, 静"}, 2020, "T"),  // code points: after every Latin name
  };
  std::vector<ReferenceRecord> given(expected.rbegin(), expected.rend());
  std::vector<std::string> ids;
  for (const ReferenceRecord& r : apa_order(given)) ids.push_back(r.id);
  std::vector<std::string> want;
  for (const ReferenceRecord& r : expected) want.push_back(r.id);
  EXPECT_EQ(ids, want);
}

TEST(Bibliography, TextAndHtml) {
  ReferenceRecord tagged = record("b", {"Zhang, Wei"}, 2021, "Sugar & \"salt\" in O'Hare's ward", "J. <Med> & Sci.");
  tagged.volume = "4";
  tagged.issue = "2";
  Bibliography b = apa_bibliography({tagged, record("a", {"Adams, Ann"}, std::nullopt, "No source")});
  EXPECT_EQ(b.text,
            "Adams, A. (n.d.). No source.\n"
            "Zhang, W. (2021). Sugar & \"salt\" in O'Hare's ward. J. <Med> & Sci, 4(2).");
  EXPECT_EQ(b.html,
            "<p>Adams, A. (n.d.). No source.</p>\n"
            "<p>Zhang, W. (2021). Sugar &amp; &quot;salt&quot; in O&#39;Hare&#39;s ward. "
            "<i>J. &lt;Med&gt; &amp; Sci, 4</i>(2).</p>");
}

}  // namespace
}  // namespace carrel
