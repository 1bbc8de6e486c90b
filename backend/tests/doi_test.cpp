// DOI discovery, title similarity, and Crossref lookups against the loopback Crossref stand-in,
// alone and as a metadata source.
#include "doi.hpp"
#include "crossref_source.hpp"
#include "title_matching.hpp"

#include <gtest/gtest.h>

#include "crossref_server.hpp"
#include "test_support.hpp"

namespace carrel {
namespace {

using testing::CrossrefServer;
using testing::ScopedEnv;
using Json = nlohmann::ordered_json;

// Each case runs normalize_doi and expects either the canonical DOI or an empty string when no
// acceptable DOI is found. The table pins these rules. Case is folded to lower. "doi:" prefixes,
// doi.org and dx.doi.org URLs in any letter case, and surrounding spaces are removed. Trailing
// punctuation and unmatched closing brackets are trimmed. HTML entities are decoded and a
// zero-width space is dropped. Only the first DOI in the input is returned. A registrant of three
// or of ten digits is refused.
TEST(NormalizeDoi, Table) {
  // One row: the raw input and the expected result, with an empty `out` meaning no DOI.
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"doi: 10.1016/J.CELL.2020.01.001.", "10.1016/j.cell.2020.01.001"},
      {"DOI:10.1016/j.cell.2020.01.001", "10.1016/j.cell.2020.01.001"},
      {"https://dx.doi.org/10.1016/j.cell.2020.01.001", "10.1016/j.cell.2020.01.001"},
      {"http://doi.org/10.1016/j.cell.2020.01.001", "10.1016/j.cell.2020.01.001"},
      {"  HTTPS://DX.DOI.ORG/10.1016/j.cell.2020.01.001  ", "10.1016/j.cell.2020.01.001"},
      {"10.1000/abc(1))", "10.1000/abc(1)"},
      {"(10.1000/abc(1))", "10.1000/abc(1)"},
      {"10.1000/abc.)", "10.1000/abc."},  // punctuation uncovered by a removed bracket stays
      {"[10.1000/xyz];", "10.1000/xyz"},
      {"10.1000/x]]", "10.1000/x"},
      {"10.1000/a(b]", "10.1000/a(b"},  // each kind of bracket balances on its own
      {"<10.1000/xyz>", "10.1000/xyz"},
      {"see 10.1000/xyz, and 10.2000/other", "10.1000/xyz"},
      {"10.1000&#x2F;xyz&amp;b", "10.1000/xyz&b"},
      {"10.1000/ab\u200Bc", "10.1000/abc"},
      {"10.123/abc", ""},  // three digits after "10."
      {"10.1234567890/abc", ""},
      {"doi:", ""},
      {"", ""},
      {"not a doi", ""},
      {"x10.1000/abc", ""},  // no word boundary before "10."
  };
  // The input is streamed into the failure message so that a failing row can be told apart from
  // the others.
  for (const auto& c : cases) EXPECT_EQ(normalize_doi(c.in), c.out) << c.in;
  // "10.1234/(" is 9 characters, so this DOI is kMaxDoiLength - 10 characters long and sits just
  // under the limit, with its parentheses balanced.
  const std::string long_doi = "10.1234/(" + std::string(kMaxDoiLength - 20, 'a') + ")";
  // The two extra closing brackets bring the input to kMaxDoiLength - 8 characters. They must be
  // trimmed back to the balanced DOI even this close to the limit.
  EXPECT_EQ(normalize_doi(long_doi + "))"), long_doi);
  // The 8-character prefix plus kMaxDoiLength letters gives kMaxDoiLength + 8 characters, which is
  // over the limit, so nothing is returned rather than a cut-down DOI.
  EXPECT_EQ(normalize_doi("10.1234/" + std::string(kMaxDoiLength, 'a')), "");
  // A suffix made only of 200,000 unmatched closing brackets yields no DOI.
  EXPECT_EQ(normalize_doi("10.1234/" + std::string(200000, ')')), "");
}

// Front matter ends at a line that holds only a reference heading. Surrounding spaces and capitals
// are allowed, but "References:" with a colon, or the word inside a sentence, does not end it.
// Setting include_references searches past that heading and past the character limit. An earlier
// malformed DOI is skipped in favour of the next valid one, and its trailing period is trimmed.
TEST(ExtractDoiFromText, FrontMatterEndsAtReferenceHeadingOrLimit) {
  struct Case {
    std::string text;
    bool include_references;
    std::string doi;
  };
  // kLocalTextLimit letters with no word boundary. The "near" row places its DOI at offset
  // kLocalTextLimit - 19, inside the window. The "late" rows place theirs at kLocalTextLimit + 1,
  // outside it.
  const std::string filler(kLocalTextLimit, 'a');
  const Case cases[] = {
      {"Title\nReferences\n1. Cited 10.1000/cited", false, ""},
      {"Title\n  bibliography  \n10.1000/cited", false, ""},
      {"Title\nLITERATURE CITED\n10.1000/cited", false, ""},
      {"Title\nReferences\n1. Cited 10.1000/cited", true, "10.1000/cited"},
      {"Title\nReferences:\n1. Cited 10.1000/cited", false, "10.1000/cited"},
      {"Title\nSee the references below 10.1000/cited", false, "10.1000/cited"},
      {"doi 10.1000/own\nReferences\n10.1000/cited", false, "10.1000/own"},
      {"Bad 10.123/x then good 10.1000/good.", false, "10.1000/good"},
      {filler.substr(0, kLocalTextLimit - 20) + " 10.1000/near", false, "10.1000/near"},
      {filler + " 10.1000/late", false, ""},
      {filler + " 10.1000/late", true, "10.1000/late"},
      {"", false, ""},
  };
  // Only the first 60 characters go into the message, because the filler rows are tens of
  // thousands of characters long.
  for (const auto& c : cases)
    EXPECT_EQ(extract_doi_from_text(c.text, c.include_references), c.doi) << c.text.substr(0, 60);
}

// Measured in UTF-8 bytes, the DOI starts after 59,970 bytes of text. Finding it shows that the
// limit is applied to code points, not to bytes.
TEST(ExtractDoiFromText, LimitCountsCodePoints) {
  // 19,990 three-byte characters: the DOI starts within the first 20,000 characters.
  std::string text;
  for (int i = 0; i < 19990; ++i) text += "\u7814";
  EXPECT_EQ(extract_doi_from_text(text + " 10.1000/x"), "10.1000/x");
}

// An empty map gives no DOI. An entry whose key names a DOI wins even when another entry's value
// holds a DOI and comes before it. Without such an entry, values are searched in the order shown,
// and the first DOI found is normalised (lowercased, trailing period trimmed). An empty DOI entry
// with no DOI elsewhere gives an empty result.
TEST(ExtractDoiFromPdfMetadata, PrefersEntriesNamedDoiThenAllValuesInOrder) {
  EXPECT_EQ(extract_doi_from_pdf_metadata({}), "");
  EXPECT_EQ(extract_doi_from_pdf_metadata({{"Title", "A paper 10.1000/title"}, {"prism:DOI", "10.1000/named"}}),
            "10.1000/named");
  EXPECT_EQ(extract_doi_from_pdf_metadata({{"Subject", "x"}, {"Keywords", "doi:10.1000/KW."}, {"Title", "10.1000/t"}}),
            "10.1000/kw");
  EXPECT_EQ(extract_doi_from_pdf_metadata({{"DOI", ""}, {"Author", "nobody"}}), "");
}

// Expected ratios computed with Python's difflib.SequenceMatcher(None, a, b).ratio().
TEST(GestaltRatio, MatchesDifflib) {
  // One row: the two strings in the order passed to gestalt_ratio, and the expected ratio.
  struct Case {
    std::string a, b;
    double ratio;
  };
  // Each ratio is 2·M/T, where M counts the matched characters and T is the combined length. For
  // "abcd" against "bcda", the block "bcd" gives 6/8 = 0.75. For "qabxcd" against "abycdf", the
  // blocks "ab" and "cd" give 8/12. The two 209-character rows differ only in argument order yet
  // give different ratios, so the ratio is not symmetric. In the long x rows, all 153 characters
  // of a match (306/406), and all 9 of "aaaaQaaaa" match (18/211).
  const Case cases[] = {
      {"abcd", "bcda", 0.75},
      {"qabxcd", "abycdf", 0.6666666666666666},
      {"private Thread currentThread;", "private volatile Thread currentThread;", 0.8656716417910447},
      // b has 209 characters: spaces and frequent letters do not start blocks.
      {"effects of intensive blood pressure control on cardiovascular outcomes in older adults with hypertension",
       "effects of intensive blood pressure lowering on cardiovascular and renal outcomes in older adults with "
       "hypertension and chronic kidney disease a multicentre randomised controlled trial in primary care settings",
       0.6198083067092651},
      {"effects of intensive blood pressure lowering on cardiovascular and renal outcomes in older adults with "
       "hypertension and chronic kidney disease a multicentre randomised controlled trial in primary care settings",
       "effects of intensive blood pressure control on cardiovascular outcomes in older adults with hypertension",
       0.6261980830670927},
      {"cbd aaeaceaebaaddabaedaeab  eaeedabaebcdbeaece baee bcae aeaebd edcdedccbb baecedc dceaaedbcbdda aeecc "
       "cededaacd  aa  c e dc d cadcbeadabcb bdddabddec",
       "cg egfgdcbccddahceeacg ffc ah ggggbhgadbdhcbfabac bfabdgceffhbbhhhhebcbfehc ad fc a ebe fcfd   fdddgdd "
       "hfaaehedfhffbdbdhdfdhahfbbgdhcgfbghgbcccachchfc  caab cgddaede dfe gcafh g c c  ahcaccchb af   hb addeab h "
       "abhf  deh  h d e dhcgbghfbdgbdebcfcechdb",
       0.005},
      // A block found without popular characters grows through them at both ends.
      {std::string(150, 'x') + "abc", std::string(250, 'x') + "abc", 0.7536945812807881},
      {"aaaaQaaaa", std::string(100, 'a') + "Q" + std::string(100, 'a') + "z", 0.08530805687203792},
      {"xxxxy", std::string(199, 'x'), 0.0392156862745098},
      {"xxxxy", std::string(200, 'x'), 0.03902439024390244},
  };
  // The last two rows both match four x's, so only T changes: 8/204 = 0.0392… and 8/205 = 0.0390….
  // EXPECT_DOUBLE_EQ tolerates the last few bits of rounding, which is all that can differ from
  // the reference values.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(gestalt_ratio(c.a, c.b), c.ratio) << c.a.substr(0, 30);
}

// Entities are decoded and markup is removed before comparing, so the first row scores exactly 1.
// "Randomised" against "Randomized" differs by one letter of 31: 60/62. The aspirin row gives
// 78/97, which is the 39-character card matched whole against a 58-character candidate, one
// character fewer than the text as written. Titles in Chinese characters score 0 even when
// identical, and so does an empty title.
TEST(TitleSimilarity, NormalisesBeforeComparing) {
  struct Case {
    const char* card;
    const char* candidate;
    double similarity;
  };
  const Case cases[] = {
      {"Caf&eacute; <i>society</i> &amp; health outcomes", "Café society & health outcomes", 1.0},
      {"Randomised trial of X in adults", "Randomized trial of X in adults", 0.967741935483871},
      {"Effects of aspirin on stroke prevention", "Effects of aspirin on stroke prevention: a randomized trial",
       0.8041237113402062},
      {"A study of things", "A completely different paper", 0.3111111111111111},
      {"糖尿病研究", "糖尿病研究", 0.0},
      {"", "anything", 0.0},
  };
  // The card title is printed with a failure because the candidates are easier to find from it.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(title_similarity(c.card, c.candidate), c.similarity) << c.card;
}

// The date fields are tried in the order issued, published-print, published-online, and the first
// usable year wins. A null or zero first date part, a year given as a string, an empty date-parts
// list, or a list that is not nested one level deeper all count as unknown. When no field gives a
// year, the result is 0.
TEST(CrossrefWorkYear, FirstKnownDateWins) {
  struct Case {
    const char* work;
    long long year;
  };
  const Case cases[] = {
      {R"({"issued": {"date-parts": [[2019, 5]]}, "published-print": {"date-parts": [[2018]]}})", 2019},
      {R"({"issued": {"date-parts": [[null]]}, "published-print": {"date-parts": [[2018]]}})", 2018},
      {R"({"issued": {"date-parts": [[0]]}, "published-online": {"date-parts": [[2017]]}})", 2017},
      {R"({"issued": "2019", "published-print": {"date-parts": []}, "published-online": {"date-parts": [["2016"]]}})",
       0},
      {R"({"issued": {"date-parts": [2019]}})", 0},
      {R"({})", 0},
  };
  // Each work is parsed from its literal so that the raw JSON shape, including nulls and strings,
  // reaches crossref_work_year unchanged.
  for (const auto& c : cases) EXPECT_EQ(crossref_work_year(Json::parse(c.work)), c.year) << c.work;
}

TEST(MergeCrossrefWork, OverlaysStableFieldsOnly) {
  // The card's title is non-blank, so it must survive the merge. The DOI "bad" is not a DOI and
  // must be replaced by the registry's value.
  InformationCard card{.title = "Model title",
                       .authors = {"A B"},
                       .year = 2018,
                       .journal = "Model J",
                       .doi = "bad",
                       .volume = "1",
                       .issue = "2",
                       .pages = "3-4",
                       .abstract = "kept"};
  Json work = Json::parse(R"({
    "DOI": "10.1000/ABC", "title": ["Registry title"], "container-title": ["The  <i>Journal</i> of Z."],
    "issued": {"date-parts": [[2020]]}, "volume": "12", "issue": ["3"], "page": "", "article-number": "e123",
    "author": [{"family": "Other"}]})");
  // Overlaid from the work: DOI, journal, year, volume, issue and pages. Kept from the card:
  // title, authors and abstract.
  InformationCard merged = merge_crossref_work_metadata(card, work);
  EXPECT_EQ(merged.title, "Model title");
  EXPECT_EQ(merged.doi, "10.1000/abc");
  // Markup is stripped from the container title, the double space is collapsed, and the trailing
  // period is removed.
  EXPECT_EQ(merged.journal, "The Journal of Z");
  EXPECT_EQ(merged.year, 2020);
  EXPECT_EQ(merged.volume, "12");
  // The issue arrives as a one-element array and is taken as its single string.
  EXPECT_EQ(merged.issue, "3");
  // The work's page is empty, so article-number supplies the pages and replaces the card's "3-4".
  EXPECT_EQ(merged.pages, "e123");
  // The registry's author list never replaces the card's, even though the work carries one.
  EXPECT_EQ(merged.authors, std::vector<std::string>{"A B"});
  EXPECT_EQ(merged.abstract, "kept");
  EXPECT_EQ(card.journal, "Model J");  // the input is not changed

  // A blank title is filled; empty work values leave the card's; no DOI anywhere leaves "doi".
  InformationCard sparse = merge_crossref_work_metadata(
      {.title = " ", .pages = "9"}, Json::parse(R"({"title": ["T &amp; U."], "page": "", "volume": []})"));
  // The same clean-up applies to a filled title: "&amp;" is decoded and the trailing period
  // dropped.
  EXPECT_EQ(sparse.title, "T & U");
  EXPECT_EQ(sparse.pages, "9");
  EXPECT_EQ(sparse.doi, "");
  // An empty volume array leaves the card's empty volume as it is.
  EXPECT_EQ(sparse.volume, "");
}

// ---- Lookups against the Crossref stand-in -----------------------------------------------------

class CrossrefLookup : public ::testing::Test {
 protected:
  // It must be declared before `base`, because members are built in declaration order and `base`
  // reads crossref.base_url().
  CrossrefServer crossref;
  ScopedEnv base{"CARREL_CROSSREF_BASE_URL", crossref.base_url()};
  // nullopt for lookup and mailto, so that no value from the surrounding environment changes
  // whether lookups run or what query they send.
  ScopedEnv lookup{"CARREL_CROSSREF_LOOKUP", std::nullopt};
  ScopedEnv mailto{"CARREL_CROSSREF_MAILTO", std::nullopt};
  ScopedEnv timeout{"CARREL_CROSSREF_TIMEOUT_SECONDS", "20"};

  // Builds a card holding only a title and, optionally, a year, which is all the search acceptance
  // tests vary.
  static InformationCard card(const std::string& title, std::optional<long long> year = std::nullopt) {
    return {.title = title, .year = year};
  }
};

// This title is 39 characters, long enough for a search to be sent.
const char* kTitle = "Effects of aspirin on stroke prevention";

// The bibliographic query joins the title, the trimmed journal, the year and the first two
// non-blank authors. The blank author is skipped and the third real one left out, while the volume
// is not sent. The query is form-encoded (":" to %3A, "&" to %26, spaces to +) with rows=5 and a
// fixed select list. A mailto setting is trimmed, added as a parameter, and appended to the
// User-Agent.
TEST_F(CrossrefLookup, SearchSendsTheExactQueryAndUserAgent) {
  InformationCard c{.title = "Aspirin: stroke & prevention",
                    .authors = {"Smith J", "  ", "Doe A", "Roe B"},
                    .year = 2019,
                    .journal = " Lancet ",
                    .volume = "0"};
  lookup_crossref_doi(c);
  {
    // Inner scope, so the mailto setting applies to the second lookup only and is restored before
    // the requests are read.
    ScopedEnv m{"CARREL_CROSSREF_MAILTO", " me+lab@example.org "};
    lookup_crossref_doi(c);
  }
  auto requests = crossref.requests();
  // Exactly one request per lookup.
  ASSERT_EQ(requests.size(), 2u);
  const std::string expected =
      "/works?query.bibliographic=Aspirin%3A+stroke+%26+prevention+Lancet+2019+Smith+J+Doe+A&rows=5"
      "&select=DOI%2Ctitle%2Cissued%2Cpublished-print%2Cpublished-online%2Ccontainer-title%2Cscore";
  EXPECT_EQ(requests[0].target, expected);
  EXPECT_EQ(requests[0].user_agent, "Carrel/" CARREL_VERSION);
  EXPECT_EQ(requests[1].target, expected + "&mailto=me%2Blab%40example.org");
  EXPECT_EQ(requests[1].user_agent, "Carrel/" CARREL_VERSION " (mailto:me+lab@example.org)");
}

// The DOI is pulled out of a URL and lowercased before the request. In the path, the slash is kept
// and the parentheses are percent-encoded. In the query, the mailto's space becomes "+" and "@"
// becomes %40, while the User-Agent carries the raw value. Input without a DOI returns an empty
// object and sends nothing.
TEST_F(CrossrefLookup, WorkRequestEncodesTheDoiPath) {
  ScopedEnv m{"CARREL_CROSSREF_MAILTO", "a b@x.org"};
  crossref.on_work("10.1000/abc(1)", {200, CrossrefServer::work_body(CrossrefServer::work("10.1000/abc(1)", "T"))});
  Json work = lookup_crossref_work("https://doi.org/10.1000/ABC(1)");
  EXPECT_EQ(work["DOI"], "10.1000/abc(1)");
  ASSERT_EQ(crossref.request_count(), 1u);
  EXPECT_EQ(crossref.requests()[0].target, "/works/10.1000/abc%281%29?mailto=a+b%40x.org");
  EXPECT_EQ(crossref.requests()[0].user_agent, "Carrel/" CARREL_VERSION " (mailto:a b@x.org)");
  EXPECT_TRUE(lookup_crossref_work("no doi").empty());
  EXPECT_EQ(crossref.request_count(), 1u);
}

// A candidate is accepted only if its title is similar and its year is within one of the card's.
// 2019 passes for 2020, while 2018 and 2022 fail. When the card has no year, any year passes, and
// a candidate without a year also passes. Rejected items are passed over, not treated as the end
// of the list. Malformed items are skipped: a non-object, a DOI with a two-digit registrant, and a
// work without a title. A plain-string title is read like the usual array.
TEST_F(CrossrefLookup, SearchAcceptsOnlySimilarTitlesWithinOneYear) {
  struct Case {
    std::optional<long long> card_year;
    Json items;
    std::string doi;
  };
  const Case cases[] = {
      {2020,
       {CrossrefServer::work("10.1000/two-off", kTitle, 2018), CrossrefServer::work("10.1000/one-off", kTitle, 2019)},
       "10.1000/one-off"},
      {2020, {CrossrefServer::work("10.1000/two-off", kTitle, 2022)}, ""},
      {std::nullopt, {CrossrefServer::work("10.1000/any-year", kTitle, 1950)}, "10.1000/any-year"},
      {2020, {CrossrefServer::work("10.1000/no-year", kTitle)}, "10.1000/no-year"},
      {2020,
       {CrossrefServer::work("10.1000/other", "A completely different paper on kidneys", 2020),
        CrossrefServer::work("10.1000/similar", "Effects of Aspirin on Stroke Prevention: A Trial", 2020)},
       "10.1000/similar"},
      {2020,
       {"not an object", Json{{"DOI", "10.12/bad"}, {"title", {kTitle}}}, Json{{"DOI", "10.1000/untitled"}},
        Json{{"DOI", "10.1000/x"}, {"title", kTitle}}},
       "10.1000/x"},
  };
  // Each row replaces the canned search reply before its lookup, so the rows do not see each
  // other's items.
  for (const auto& c : cases) {
    crossref.on_search({200, CrossrefServer::search_body(c.items)});
    EXPECT_EQ(lookup_crossref_doi(card(kTitle, c.card_year)), c.doi) << c.items.dump();
  }
}

// An 11-character title sends no request at all. A title in Chinese characters is searched, but
// its similarity is always 0, so no hit is taken. The disabling values are matched without regard
// to case or surrounding spaces. They switch off both the search and the work lookup.
TEST_F(CrossrefLookup, NoRequestForShortOrChineseTitlesOrWhenOff) {
  crossref.on_search({200, CrossrefServer::search_body(nlohmann::json::array(
                               {CrossrefServer::work("10.1000/hit", "糖尿病研究與治療的隨機對照試驗")}))});
  EXPECT_EQ(lookup_crossref_doi(card("Short title")), "");  // 11 characters
  EXPECT_EQ(crossref.request_count(), 0u);
  EXPECT_EQ(lookup_crossref_doi(card("糖尿病研究與治療的隨機對照試驗")), "");  // searched, never accepted
  EXPECT_EQ(crossref.request_count(), 1u);
  for (const char* off : {"OFF", " no ", "False", "0"}) {
    ScopedEnv l{"CARREL_CROSSREF_LOOKUP", off};
    EXPECT_EQ(lookup_crossref_doi(card(kTitle)), "");
    EXPECT_TRUE(lookup_crossref_work("10.1000/hit").empty());
  }
  EXPECT_EQ(crossref.request_count(), 1u);
}

// The year can only be read if the client follows the 301 to /elsewhere and parses the body found
// there.
TEST_F(CrossrefLookup, FollowsRedirects) {
  crossref.on_work("10.1000/moved", CrossrefServer::Reply::redirect(301, "/elsewhere"));
  crossref.on_path("/elsewhere", {200, CrossrefServer::work_body(CrossrefServer::work("10.1000/moved", "T", 2001))});
  EXPECT_EQ(crossref_work_year(lookup_crossref_work("10.1000/moved")), 2001);
}

// Whatever Crossref answers, its source answers with the DOI it was asked about.
TEST_F(CrossrefLookup, AnyReplyShapeKeepsTheDoi) {
  using Reply = CrossrefServer::Reply;
  // A well-formed work body. Several rows below send it cut short, with an error status, or too
  // slowly.
  const std::string valid = CrossrefServer::work_body(CrossrefServer::work("10.1000/x", kTitle, 2020, "J"));
  // 4 << 20 = 4,194,304 bytes that do not parse as JSON.
  std::string huge_junk(4 << 20, 'x');
  std::string invalid_utf8 =
      R"({"message": {"DOI": "10.1000/x", "container-title": [")" + std::string("\xC3\x28") + R"("]}})";
  const std::vector<std::pair<std::string, Reply>> replies = {
      {"html", {200, "<html><body>Service unavailable</body></html>", "text/html"}},
      {"truncated json", {200, valid.substr(0, valid.size() / 2)}},
      {"connection cut", Reply(200, valid).cut_after(valid.size() / 2)},
      {"server error", {500, valid}},
      {"not found", {404, "Resource not found.", "text/plain"}},
      {"time-out", Reply(200, valid).delayed(2.0)},
      {"empty body", {200, ""}},
      {"array", {200, "[1, 2]"}},
      {"no message", {200, R"({"status": "ok"})"}},
      {"message not object", {200, R"({"message": ["10.1000/x"]})"}},
      {"wrong types", {200, R"({"message": {"DOI": 10, "title": {"a": 1}, "container-title": 5, "volume": null,
                                 "issue": true, "page": [], "issued": {"date-parts": "2020"}}})"}},
      {"invalid utf-8", {200, invalid_utf8}},
      {"huge junk", {200, huge_junk}},
  };
  // The DOI already on the request card is expected to survive whatever the reply is. Journal and
  // year are expected to stay unset, because no reply gives usable values for them, apart from the
  // one row checked below.
  for (const auto& [name, reply] : replies) {
    crossref.on_work("10.1000/x", reply);
    // Only the time-out row drops the timeout to 0.5 s, under the reply's 2 s delay. The other
    // rows keep 20 s, so slow machines do not turn them into time-outs.
    ScopedEnv short_timeout{"CARREL_CROSSREF_TIMEOUT_SECONDS", name == "time-out" ? "0.5" : "20"};
    std::optional<InformationCard> found;
    // The request card holds only a DOI, so the source fetches the work directly without
    // searching.
    ASSERT_NO_THROW(found = CrossrefSource().lookup({.card = {.doi = "10.1000/x"}}));
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->doi, "10.1000/x") << name;
    // A numeric container-title is turned into its text "5". Every other row leaves the journal
    // empty.
    EXPECT_EQ(found->journal, name == "wrong types" ? "5" : "") << name;
    EXPECT_EQ(found->year, std::nullopt) << name;
  }
}

// A 4 MiB abstract in a valid reply is still parsed whole. Size alone does not make a reply be
// dropped, unlike the junk body of the same size above.
TEST_F(CrossrefLookup, HugeValidReplyIsRead) {
  Json work = CrossrefServer::work("10.1000/x", kTitle, 2020, "Big Journal");
  work["abstract"] = std::string(4 << 20, 'a');
  crossref.on_work("10.1000/x", {200, CrossrefServer::work_body(work)});
  EXPECT_EQ(CrossrefSource().lookup({.card = {.doi = "10.1000/x"}})->journal, "Big Journal");
}

TEST_F(CrossrefLookup, UnreachableServiceGivesEmptyResults) {
  // The base URL names a port taken from free_port, so the connection is expected to fail.
  ScopedEnv unreachable{"CARREL_CROSSREF_BASE_URL", "http://127.0.0.1:" + std::to_string(testing::free_port())};
  // A failed connection yields empty results instead of an exception.
  EXPECT_EQ(lookup_crossref_doi(card(kTitle)), "");
  EXPECT_TRUE(lookup_crossref_work("10.1000/x").empty());
}

// ---- Crossref as a metadata source -------------------------------------------------------------

// Without a DOI the source searches: by the whole record for a model's title, by the title and
// first author for one read from the page; the work found is read whole, with no search when the
// DOI is known.
TEST_F(CrossrefLookup, SourceFindsTheWorkByDoiOrTitle) {
  // The volume is set on this work so that the test can see the overlay of fields onto the found
  // card.
  Json work = CrossrefServer::work("10.1000/found", kTitle, 2019, "Journal of Z");
  work["volume"] = "12";
  crossref.on_search({200, CrossrefServer::search_body(Json::array({work}))});
  crossref.on_work("10.1000/found", {200, CrossrefServer::work_body(work)});
  // Without a DOI, the source must search first.
  const InformationCard known{.title = kTitle, .authors = {"Smith J"}, .year = 2019, .journal = "Lancet"};
  for (bool from_page : {false, true}) {
    // The request is built from the card and the from_page flag, and each value of the flag sends
    // one search.
    std::optional<InformationCard> found = CrossrefSource().lookup({known, from_page});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->doi, "10.1000/found");
    EXPECT_EQ(found->journal, "Journal of Z");
    EXPECT_EQ(found->volume, "12");
  }
  std::vector<CrossrefServer::Request> searches = crossref.searches();
  ASSERT_EQ(searches.size(), 2u);
  // The record search adds the journal and the year.
  EXPECT_EQ(searches[0].params.find("query.bibliographic")->second, std::string(kTitle) + " Lancet 2019 Smith J");
  // The page search sends only the title and the first author.
  EXPECT_EQ(searches[1].params.find("query.bibliographic")->second, std::string(kTitle) + " Smith J");

  // Clearing the log makes the next count cover the DOI lookup alone.
  crossref.clear_requests();
  InformationCard with_doi = known;
  with_doi.doi = "10.1000/found";
  EXPECT_EQ(CrossrefSource().lookup({with_doi})->title, kTitle);
  // One request: the work fetch, with no search before it.
  EXPECT_EQ(crossref.request_count(), 1u);

  // No search hits means the source finds nothing, not a card with empty fields.
  crossref.on_search({200, CrossrefServer::search_body(Json::array())});
  EXPECT_EQ(CrossrefSource().lookup({known, true}), std::nullopt);
}

}  // namespace
}  // namespace carrel
