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
      record("devries-2018", {"de Vries, A."}, 2018, "T"),  // letter by letter: "devries"; then initials
      record("devries-2021-a", {"DeVries, M."}, 2021,
             "An alpha study"),  // same author and year: by title, "An" left out
      record("devries-2021-b", {"De-Vries, M."}, 2021, "Beta"),
      record("devries-nd", {"De Vries, P."}, std::nullopt, "T"),   // "P." after "M."
      record("guideline", {}, 2020, "The guideline for devices"),  // no author: by title, "The" left out
      record("mullerb", {"Muller, B."}, 2020, "U"),
      record("muller", {" ", "Émile Müller"}, 2020, "T"),  // first non-blank author, accents ignored; "E." after "B."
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

// APA 7 (9.44-9.47): one author's works before those with more authors beginning with that
// author, then by the following authors; same authors by year, no date first; an organisation by
// its whole name.
TEST(Bibliography, ApaOrderOfAuthors) {
  const std::vector<ReferenceRecord> expected = {
      record("adams-2020", {"Zoe Adams"}, 2020, "Naps"),
      record("adams-brown-2019", {"Adams, Zoe", "Brown, Bea"}, 2019, "Sleep"),
      record("adams-brown-2021", {"Adams, Z.", "Brown, B."}, 2021, "Light"),
      record("adams-brown-chen", {"Adams, Zoe", "Brown, Bea", "Chen, Carl"}, 2018, "Caffeine"),
      record("adams-chen", {"Zoe Adams", "Carl Chen"}, 2017, "Shifts"),
      record("brown-a", {"Brown, Adam"}, 2020, "Screening"),
      record("brown-b-nd", {"Brown, Bea"}, std::nullopt, "Zinc"),
      record("brown-b-2017", {"Brown, Bea"}, 2017, "Vitamin D"),
      record("cdc", {"Centers for Disease Control and Prevention"}, 2019, "Influenza"),
      record("orwell", {"Orwell, George"}, 2020, "T"),
      record("who", {"World Health Organization"}, 2020, "Physical activity"),  // under W, not "Organization"
  };
  std::vector<ReferenceRecord> given(expected.rbegin(), expected.rend());
  std::vector<std::string> ids, want;
  for (const ReferenceRecord& r : apa_order(given)) ids.push_back(r.id);
  for (const ReferenceRecord& r : expected) want.push_back(r.id);
  EXPECT_EQ(ids, want);
}

TEST(Bibliography, YearSuffixes) {
  struct Case {
    const char* rule;
    std::vector<ReferenceRecord> references;
    std::string text;
  };
  const Case cases[] = {
      {"same author, same year: by title",
       {record("z", {"Brown, Bea"}, 2018, "Zinc"), record("i", {"Brown, B."}, 2018, "Iron"),
        record("c", {"Bea Brown"}, 2018, "Calcium")},
       "Brown, B. (2018a). Calcium.\nBrown, B. (2018b). Iron.\nBrown, B. (2018c). Zinc."},
      {"same two authors, same year",
       {record("b", {"Rossi, Ana", "Kowalski, Ben"}, 2018, "Barriers"),
        record("a", {"Ana Rossi", "Ben Kowalski"}, 2018, "Adherence")},
       "Rossi, A., & Kowalski, B. (2018a). Adherence.\nRossi, A., & Kowalski, B. (2018b). Barriers."},
      {"different years, different authors: none",
       {record("1", {"Rossi, Ana"}, 2018, "A"), record("2", {"Rossi, Ana"}, 2019, "B"),
        record("3", {"Rossi, Ana", "Kowalski, Ben"}, 2018, "C"), record("4", {"Rossi, Bea"}, 2018, "D")},
       "Rossi, A. (2018). A.\nRossi, A. (2019). B.\nRossi, A., & Kowalski, B. (2018). C.\nRossi, B. (2018). D."},
      {"the same name as printed",  // the reader cannot tell them apart without the letters
       {record("b", {"Rossi, Alba"}, 2018, "B"), record("a", {"Rossi, Ana"}, 2018, "A")},
       "Rossi, A. (2018a). A.\nRossi, A. (2018b). B."},
      {"no date",
       {record("b", {"Keller, Tom"}, std::nullopt, "B"), record("a", {"Keller, Tom"}, std::nullopt, "A"),
        record("c", {"Keller, Tom"}, 2014, "C")},
       "Keller, T. (n.d.-a). A.\nKeller, T. (n.d.-b). B.\nKeller, T. (2014). C."},
      {"organisation",
       {record("b", {"World Health Organization"}, 2020, "B"), record("a", {"World Health Organization"}, 2020, "A")},
       "World Health Organization. (2020a). A.\nWorld Health Organization. (2020b). B."},
      {"no author: none", {record("b", {}, 2020, "B"), record("a", {}, 2020, "A")}, "A. (2020).\nB. (2020)."},
  };
  for (const auto& c : cases) EXPECT_EQ(apa_bibliography(c.references).text, c.text) << c.rule;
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

  ReferenceRecord first = record("a", {"Zhang, Wei"}, 2021, "A", "Journal");
  first.volume = "4";
  Bibliography suffixed = apa_bibliography({tagged, first});
  EXPECT_EQ(suffixed.html,
            "<p>Zhang, W. (2021a). A. <i>Journal, 4</i>.</p>\n"
            "<p>Zhang, W. (2021b). Sugar &amp; &quot;salt&quot; in O&#39;Hare&#39;s ward. "
            "<i>J. &lt;Med&gt; &amp; Sci, 4</i>(2).</p>");
}

}  // namespace
}  // namespace carrel
