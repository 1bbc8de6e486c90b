// Likely duplicates: how alike titles are, and which stored references count as duplicates of one.
#include "duplicates.hpp"
#include "data_dir.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace carrel;

// Titles count as alike despite differences in case, punctuation, dash style, full-width letters,
// the -ise and -ize spellings, Roman numerals, number words and leading zeros. They count as apart
// when any word differs. They also count as apart when only a number, Roman numeral, part label,
// ordinal word, or kind of report (protocol, results, erratum) differs. Two empty titles are not
// alike.
TEST(Duplicates, TitleLikeness) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : std::vector<Case>{
           // The same title written differently.
           {"Statins for primary prevention: a trial", "STATINS FOR PRIMARY PREVENTION — A TRIAL.", true},
           {"Effect of early mobilisation after hip fracture surgery in older adults",
            "Effect of early mobilization after hip fracture surgery in older adults", true},
           {"二甲雙胍對第二型糖尿病的療效", "二甲雙胍對第二型糖尿病的療效：", true},
           {"Ｃｏｖｉｄ-19 vaccines", "covid 19 vaccines", true},
           {"Phase II trial of drug X in adults", "Phase 2 trial of drug X in adults.", true},
           {"Part One: early mobilisation after hip fracture", "Part 1 — Early mobilisation after hip fracture", true},
           {"Effect of intervention 07 on adherence in older adults",
            "Effect of intervention 7 on adherence in older adults", true},
           // Other words.
           {"Statins for primary prevention", "Aspirin for primary prevention", false},
           {"Hip fracture", "Knee fracture", false},
           {"", "", false},
           // Alike but for a number, a Roman numeral, a part, phase or study, or the kind of report.
           {"Effect of intervention 24 on medication adherence in older adults",
            "Effect of intervention 199 on medication adherence in older adults", false},
           {"Cardiovascular outcomes in type 2 diabetes: a cohort study",
            "Cardiovascular outcomes in type 1 diabetes: a cohort study", false},
           {"Phase II trial of drug X in adults with heart failure",
            "Phase III trial of drug X in adults with heart failure", false},
           {"Early mobilisation after hip fracture surgery, Part 1",
            "Early mobilisation after hip fracture surgery, Part 2", false},
           {"Early mobilisation after hip fracture surgery: part A",
            "Early mobilisation after hip fracture surgery: part B", false},
           {"The first survey of hospital pharmacists in rural areas",
            "The second survey of hospital pharmacists in rural areas", false},
           {"Text messaging for medication adherence in hypertension: study protocol for a randomised trial",
            "Text messaging for medication adherence in hypertension: results of a randomised trial", false},
           {"Text messaging for medication adherence in hypertension: a randomised trial protocol",
            "Text messaging for medication adherence in hypertension: a randomised trial", false},
           {"Erratum: text messaging for medication adherence in hypertension",
            "Text messaging for medication adherence in hypertension", false},
       }) {
    // On failure the likeness score is printed as well, to show how far a pair sits from the
    // threshold.
    EXPECT_EQ(titles_alike(c.a, c.b), c.same) << c.a << " | " << c.b << ": " << title_likeness(c.a, c.b);
  }
  // Only the start of a title counts: what follows it cannot make titles alike or apart.
  std::string start;
  while (start.size() < kTitleLikenessLength) start += "glucose ";
  // The shared start is repeated until it reaches kTitleLikenessLength, so everything after it
  // lies outside the compared length. One title then adds 5 characters and the other 300,000
  // differing ones, and the likeness must still be exactly 1.
  EXPECT_EQ(title_likeness(start + "trial", start + std::string(300000, 'x')), 1.0);
}

// Eight stored references are tested against "first". A shared file hash gives same_file and a
// shared DOI gives same_doi. A title that differs only by a trailing period in the same year gives
// similar_title. The same title two years apart, an unrelated title, and references with empty
// hashes match nothing.
TEST(Duplicates, ReasonsAmongStoredReferences) {
  carrel::testing::TempDir dir;
  // The data directory must be set before init_db, so that the database is created inside the
  // temporary directory.
  set_data_directory(dir.path() / "data");
  init_db();
  // Every reference is inserted with made-up file paths and then given its hash. An empty hash
  // stands for a reference whose file has no hash recorded.
  auto add = [](const std::string& id, nlohmann::json card, const std::string& hash) {
    insert_reference(id, information_card_from_json(card), "/x/" + id + ".pdf", "/x/" + id + ".txt");
    set_file_hash(id, hash);
  };
  const std::string title = "Early mobilisation after hip fracture surgery";
  add("first", {{"title", title}, {"year", 2020}, {"doi", "10.1/a"}}, "h1");
  add("same_file", {{"title", "Something else"}, {"year", 2021}}, "h1");
  add("same_doi", {{"title", "Other words"}, {"year", 2019}, {"doi", "10.1/a"}}, "h2");
  add("similar", {{"title", title + "."}, {"year", 2020}}, "h3");
  add("other_year", {{"title", title}, {"year", 2018}}, "h4");
  add("unrelated", {{"title", "Statins"}, {"year", 2020}}, "h5");
  add("unhashed", {{"title", "Unhashed"}}, "");
  add("unhashed_too", {{"title", "Also unhashed"}}, "");

  std::vector<std::string> got;
  for (const Duplicate& d : find_duplicates(*get_reference("first"))) got.push_back(d.id + ":" + d.reason);
  // The order expected is same_file, same_doi, similar_title. other_year is missing even though
  // its title is identical.
  EXPECT_EQ(got, (std::vector<std::string>{"same_file:same_file", "same_doi:same_doi", "similar:similar_title"}));
  EXPECT_TRUE(find_duplicates(*get_reference("unrelated")).empty());
  // Both unhashed references share the empty hash, yet neither is reported as a duplicate of the
  // other.
  EXPECT_TRUE(find_duplicates(*get_reference("unhashed")).empty());  // an unknown hash matches nothing
}

// Reasons rank same_file above same_doi above similar_title. References that share a reason keep
// their input order, and at most three are returned. From six, that is f1, then d1 and d2 in input
// order, and no similar title.
TEST(Duplicates, AReferenceShowsItsThreeStrongest) {
  std::vector<Duplicate> all = {
      {"t1", "", "similar_title"}, {"d1", "", "same_doi"}, {"t2", "", "similar_title"},
      {"f1", "", "same_file"},     {"d2", "", "same_doi"}, {"t3", "", "similar_title"},
  };
  std::vector<std::string> shown;
  for (const Duplicate& d : strongest_duplicates(all)) shown.push_back(d.id);
  EXPECT_EQ(shown, (std::vector<std::string>{"f1", "d1", "d2"}));
  // With only t1 and d1 left, both are returned, d1 ahead of t1 despite coming second.
  all.resize(2);
  EXPECT_EQ(strongest_duplicates(all).front().id, "d1");
  EXPECT_EQ(strongest_duplicates(all).size(), 2u);
}
