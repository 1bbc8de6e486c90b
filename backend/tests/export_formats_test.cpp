// BibTeX, RIS and CSL-JSON export of tricky records, the BibTeX read back by btparse (the parser
// under biber), citation keys and author name splitting.
#include "export_formats.hpp"

#include <btparse.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "person_names.hpp"

namespace carrel {
namespace {

using Json = nlohmann::json;

// Sets only authors, year and title; every other field keeps ReferenceRecord's default.
ReferenceRecord record(std::vector<std::string> authors, std::optional<long long> year, std::string title) {
  ReferenceRecord r;
  r.authors = std::move(authors);
  r.year = year;
  r.title = std::move(title);
  return r;
}

// A full record of every field, with the characters each format must escape.
ReferenceRecord full_record() {
  // The title holds each BibTeX special character (& % { } _ # $ ~ ^ \) and mixed-case tokens. The
  // second author has no comma, and the third has a lower-case particle.
  ReferenceRecord r = record({"Smith, John A.", "Lee Kim", "Ludwig van Beethoven"}, 2020,
                             "Effects of HbA1c & 50% {dose} on type_2 #1 $5 ~x ^y \\z in COVID-19 patients");
  r.journal = "Journal of Z & Y";
  r.volume = "12";
  r.issue = "3";
  r.pages = "45-67";
  // The expected outputs show this URL form reduced to the bare DOI in lower case,
  // 10.1000/abc_def.
  r.doi = "https://doi.org/10.1000/ABC_def";
  // BibTeX and RIS flatten this to "First line. Second line.", while CSL-JSON keeps the inner
  // blank line and the tab and drops only the trailing CRLF.
  r.abstract = "First line.\n\nSecond\tline.\r\n";
  r.keywords = {"diabetes", "glucose control"};
  return r;
}

// The tricky cases every format must write correctly.
std::vector<ReferenceRecord> tricky_records() {
  ReferenceRecord accents = record({"Müller, Jürgen", "José María García-López", "Émile Zola"}, 2019,
                                   "Évaluation of Müller's method in Ireland");
  accents.journal = "Revue médicale";
  ReferenceRecord cjk = record({"王小明", "Li Wei"}, 2021, "糖尿病患者的血糖控制：隨機試驗");
  cjk.journal = "醫學雜誌";
  cjk.keywords = {"血糖", "randomized"};
  // With no authors and no year, the key becomes "anonnd" and the author and year fields are left
  // out.
  ReferenceRecord unknown = record({}, std::nullopt, "Guideline for X");
  unknown.abstract = "Para one\nPara two";
  // Year 0 is written as no year, a lone "{" must not unbalance the BibTeX, and "e12" is no range,
  // so no end page is written.
  ReferenceRecord names = record({"Smith and Jones, A.", "World Health Organization,", "Kim JH"}, 0, "{Unbalanced");
  names.pages = "e12";
  return {full_record(), accents, cjk, unknown, names};
}

TEST(PersonNames, Splits) {
  struct Case {
    std::string name, family, given;
    bool literal;
  };
  // With no comma the last word is the family name, and a lower-case particle before it joins it
  // ("van Beethoven"). Run-together initials such as "JA" stay as the given name. A single CJK
  // token, an all-capital word and the multi-word bodies below are literals, and a trailing comma
  // on one is dropped, while an inner comma makes a person. Blank input gives empty parts.
  const Case cases[] = {
      {"Smith, John A.", "Smith", "John A.", false},
      {"John A. Smith", "Smith", "John A.", false},
      {"Smith JA", "Smith", "JA", false},
      {"Kim J.-H.", "Kim", "J.-H.", false},
      {"J.R.R. Tolkien", "Tolkien", "J.R.R.", false},
      {"Ludwig van Beethoven", "van Beethoven", "Ludwig", false},
      {"émile zola", "zola", "émile", false},
      {"  de  la Cruz,   maría  josé ", "de la Cruz", "maría josé", false},
      {"Smith,", "Smith", "", false},
      {"王小明", "王小明", "", true},
      {"WHO", "WHO", "", true},
      {"World Health Organization", "World Health Organization", "", true},
      {"Centers for Disease Control and Prevention", "Centers for Disease Control and Prevention", "", true},
      {"RECOVERY Collaborative Group", "RECOVERY Collaborative Group", "", true},
      {"World Health Organization,", "World Health Organization", "", true},
      {"Organization, World Health", "Organization", "World Health", false},  // a comma: a person
      {"   ", "", "", false},
  };
  for (const auto& c : cases) {
    PersonName name = parse_person_name(c.name);
    EXPECT_EQ(name.family, c.family) << c.name;
    EXPECT_EQ(name.given, c.given) << c.name;
    EXPECT_EQ(name.literal, c.literal) << c.name;
  }
}

// Keys fold the first author's family name to lower-case ASCII letters, so ü becomes u, Ø becomes
// o, and the apostrophe and hyphen are dropped. The year follows, or "nd" when it is missing or 0.
// No author, or one that folds to nothing such as a CJK name, gives "anon", and a blank first
// author is passed over for the next.
TEST(CitationKeys, FoldedFamilyYearAndLettersOnCollision) {
  struct Case {
    std::vector<std::string> authors;
    std::optional<long long> year;
    std::string key;
  };
  // Collisions count in list order: the first smith2020 stays bare, and later ones take a, then b.
  const std::vector<Case> cases = {
      {{"Smith, John"}, 2020, "smith2020"},
      {{"Müller, Jürgen"}, 2019, "muller2019"},
      {{"Ørsted, H. C."}, std::nullopt, "orstednd"},
      {{"O'Brien-SSauer, P."}, 0, "obrienssauernd"},
      {{}, 2020, "anon2020"},
      {{"王小明"}, 2021, "anon2021"},
      {{" ", "Doe, J"}, 2001, "doe2001"},
      {{"John Smith"}, 2020, "smith2020a"},  // collides with the first, in export order
      {{"Doe, A"}, 2001, "doe2001a"},
      {{"Smith, Jane"}, 2020, "smith2020b"},
  };
  std::vector<ReferenceRecord> refs;
  for (const auto& c : cases) refs.push_back(record(c.authors, c.year, "T"));
  std::vector<std::string> keys = citation_keys(refs);
  ASSERT_EQ(keys.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(keys[i], cases[i].key) << i;

  // Past "z" the letters go on as "aa", "ab".
  std::vector<ReferenceRecord> many(29, record({"Roe, R"}, 1999, "T"));
  keys = citation_keys(many);
  EXPECT_EQ(keys[0], "roe1999");
  EXPECT_EQ(keys[26], "roe1999z");
  EXPECT_EQ(keys[27], "roe1999aa");
  EXPECT_EQ(keys[28], "roe1999ab");
}

TEST(ExportFormats, FileKinds) {
  struct Case {
    std::string name;
    std::string media_type, file_name;
  };
  const Case cases[] = {
      {"bibtex", "application/x-bibtex; charset=utf-8", "carrel-references.bib"},
      {"ris", "application/x-research-info-systems; charset=utf-8", "carrel-references.ris"},
      {"csl-json", "application/vnd.citationstyles.csl+json; charset=utf-8", "carrel-references.json"},
  };
  for (const auto& c : cases) {
    // Dereferences the result of export_format_named, which the checks below show is empty for an
    // unknown name.
    ExportedFile file = export_references(*export_format_named(c.name), {});
    EXPECT_EQ(file.media_type, c.media_type);
    EXPECT_EQ(file.file_name, c.file_name);
  }
  EXPECT_EQ(export_references(ExportFormat::csl_json, {}).body, "[]\n");
  // Names must match exactly: a change of case, or "json" for csl-json, gives nothing.
  EXPECT_FALSE(export_format_named("BibTeX"));
  EXPECT_FALSE(export_format_named("json"));
}

// ---- BibTeX ----

TEST(BibTeX, FullEntry) {
  EXPECT_EQ(export_references(ExportFormat::bibtex, {full_record()}).body,
            "@article{smith2020,\n"
            "  author = {Smith, John A. and Kim, Lee and van Beethoven, Ludwig},\n"
            "  title = {Effects of {HbA1c} \\& 50\\% \\textbraceleft{}dose\\textbraceright{} on type\\_2 \\#1 \\$5 "
            "\\textasciitilde{}x \\textasciicircum{}y \\textbackslash{}z in {COVID-19} patients},\n"
            "  journal = {Journal of Z \\& Y},\n"
            "  year = {2020},\n"
            "  volume = {12},\n"
            "  number = {3},\n"
            "  pages = {45--67},\n"
            "  doi = {10.1000/abc_def},\n"
            "  abstract = {First line. Second line.},\n"
            "  keywords = {diabetes, glucose control},\n"
            "}\n");
}

TEST(BibTeX, TitleProtection) {
  struct Case {
    std::string title, bibtex;
  };
  // A capitalised word is braced unless it opens the title, and mixed-case "mRNA" is braced even
  // as the first word. "l'Étude" is braced whole, and CJK text is left as it is.
  const Case cases[] = {
      {"Metformin in adults", "Metformin in adults"},
      {"mRNA vaccines in Chinese adults", "{mRNA} vaccines in {Chinese} adults"},
      {"COVID-19 and the ICU", "{COVID-19} and the {ICU}"},
      {"Évaluation de l'Étude", "Évaluation de {l'Étude}"},
      {"糖尿病 HbA1c", "糖尿病 {HbA1c}"},
  };
  for (const auto& c : cases) {
    std::string body = export_references(ExportFormat::bibtex, {record({}, 2020, c.title)}).body;
    // Looks for the exact title line in the body rather than comparing the whole entry.
    EXPECT_NE(body.find("  title = {" + c.bibtex + "},\n"), std::string::npos) << body;
  }
}

// One entry as btparse reads it: type, key, fields (outer delimiters off, white space collapsed).
struct BibEntry {
  // The type and key as btparse returns them, and each field name mapped to its processed text.
  std::string type, key;
  std::map<std::string, std::string> fields;
};

// Takes the text by value because fmemopen needs a writable buffer. Each call initialises btparse,
// resets its error counts and parses entry by entry from the in-memory FILE. At the end it checks
// that no warning or error of any class was counted, then cleans up.
std::vector<BibEntry> parse_bibtex(std::string text) {
  bt_initialize();
  // BTO_FULL applies btparse's full string processing to regular entries: conversion, macro
  // expansion, pasting and whitespace collapsing.
  bt_set_stringopts(BTE_REGULAR, BTO_FULL);
  bt_reset_error_counts();
  FILE* in = fmemopen(text.data(), text.size(), "r");
  std::vector<BibEntry> entries;
  boolean ok = TRUE;
  // A writable char array, since btparse takes these parameters as non-const char*.
  char file_name[] = "export.bib";
  // bt_parse_entry returns null once the input is used up, which ends the loop.
  while (AST* entry = bt_parse_entry(in, file_name, 0, &ok)) {
    EXPECT_TRUE(ok);
    BibEntry e{bt_entry_type(entry), bt_entry_key(entry), {}};
    char* name = nullptr;
    // Passing null starts at the first field. Each call sets `name`, and it returns null after the
    // last field.
    for (AST* field = nullptr; (field = bt_next_field(entry, field, &name));) {
      std::unique_ptr<char, decltype(&std::free)> text(bt_get_text(field), &std::free);  // the caller's to free
      // A null text is stored as an empty value.
      e.fields[name] = text ? text.get() : "";
    }
    entries.push_back(e);
    bt_free_ast(entry);
  }
  std::fclose(in);
  // One slot per error class up to BTERR_INTERNAL, filled by bt_get_error_counts.
  int counts[BTERR_INTERNAL + 1];
  bt_get_error_counts(counts);
  for (int i = BTERR_LEXWARN; i <= BTERR_INTERNAL; ++i) EXPECT_EQ(counts[i], 0) << "btparse error class " << i;
  bt_cleanup();
  return entries;
}

// The text a BibTeX value stands for: the escapes undone, protecting braces dropped.
std::string untex(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '{' || c == '}') continue;
    if (c != '\\') {
      out += c;
      continue;
    }
    bool found = false;
    for (auto [command, text] :
         {std::pair{"textbraceleft{}", "{"}, std::pair{"textbraceright{}", "}"}, std::pair{"textasciitilde{}", "~"},
          std::pair{"textasciicircum{}", "^"}, std::pair{"textbackslash{}", "\\"}}) {
      // Compares the characters right after the backslash with the command, including its empty
      // braces. On a match, i moves to the command's last character.
      if (value.compare(i + 1, std::string(command).size(), command) == 0) {
        out += text;
        i += std::string(command).size();
        found = true;
        break;
      }
    }
    if (!found) out += value[++i];
  }
  return out;
}

// The name parts btparse finds in an author field: "von Last, First" per name.
std::vector<std::string> bibtex_names(std::string field) {
  char and_word[] = "and", file_name[] = "export.bib", description[] = "name";
  bt_stringlist* list = bt_split_list(field.data(), and_word, file_name, 1, description);
  std::vector<std::string> out;
  for (int i = 0; i < list->num_items; ++i) {
    bt_name* name = bt_split_name(list->items[i], file_name, 1, i);
    auto part = [&](bt_namepart p) {
      std::string words;
      // Tokens are joined with single spaces, with no leading space.
      for (int t = 0; t < name->part_len[p]; ++t) words += (t ? " " : "") + std::string(name->parts[p][t]);
      return untex(words);
    };
    std::string von = part(BTN_VON), first = part(BTN_FIRST);
    // A name with no first part, such as "王小明", comes back without ", ".
    out.push_back((von.empty() ? "" : von + " ") + part(BTN_LAST) + (first.empty() ? "" : ", " + first));
    bt_free_name(name);
  }
  bt_free_list(list);
  return out;
}

TEST(BibTeX, TrickyRecordsReadBack) {
  std::vector<ReferenceRecord> refs = tricky_records();
  std::vector<BibEntry> entries = parse_bibtex(export_references(ExportFormat::bibtex, refs).body);
  ASSERT_EQ(entries.size(), refs.size());
  // The entry keys must be the ones citation_keys gives for the same records in the same order.
  std::vector<std::string> keys = citation_keys(refs);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(entries[i].type, "article");
    EXPECT_EQ(entries[i].key, keys[i]);
    // Undoing the escapes must give back each original title exactly, for all five records,
    // including the lone brace.
    EXPECT_EQ(untex(entries[i].fields["title"]), refs[i].title) << i;
  }
  EXPECT_EQ(bibtex_names(entries[0].fields["author"]),
            (std::vector<std::string>{"Smith, John A.", "Kim, Lee", "van Beethoven, Ludwig"}));
  EXPECT_EQ(untex(entries[0].fields["abstract"]), "First line. Second line.");
  EXPECT_EQ(bibtex_names(entries[1].fields["author"]),
            (std::vector<std::string>{"Müller, Jürgen", "García-López, José María", "Zola, Émile"}));
  EXPECT_EQ(bibtex_names(entries[2].fields["author"]), (std::vector<std::string>{"王小明", "Wei, Li"}));
  EXPECT_EQ(entries[2].fields["journal"], "醫學雜誌");
  EXPECT_EQ(entries[2].fields["keywords"], "血糖, randomized");
  EXPECT_FALSE(entries[3].fields.count("author"));
  EXPECT_FALSE(entries[3].fields.count("year"));
  EXPECT_EQ(entries[3].fields["abstract"], "Para one Para two");
  // "Smith and Jones, A." must stay one name, so its "and" must not split it. "Kim JH" comes back
  // with spaced initials.
  EXPECT_EQ(bibtex_names(entries[4].fields["author"]),
            (std::vector<std::string>{"Smith and Jones, A.", "World Health Organization", "Kim, J. H."}));
  EXPECT_FALSE(entries[4].fields.count("year"));
  EXPECT_EQ(entries[4].fields["pages"], "e12");
}

// An organisation as author is one literal name in every format; initials run together are
// spaced out so that readers take them as initials; page ranges in each format's form.
TEST(ExportFormats, OrganisationsInitialsAndPages) {
  // The spaced "100 -- 110" is normalised to each format's range: "100-110" in CSL-JSON,
  // "100--110" in BibTeX, and SP 100 with EP 110 in RIS.
  ReferenceRecord r = record({"World Health Organization", "Smith JA", "Sartre, Jean-Paul"}, 2020, "T");
  r.pages = "100 -- 110";
  Json item = Json::parse(export_references(ExportFormat::csl_json, {r}).body)[0];
  EXPECT_EQ(item["author"], Json::parse(R"([{"literal": "World Health Organization"},
      {"family": "Smith", "given": "J. A."}, {"family": "Sartre", "given": "Jean-Paul"}])"));
  EXPECT_EQ(item["page"], "100-110");
  // A key from an organisation folds its whole name, spaces removed, then adds the year.
  EXPECT_EQ(item["id"], "worldhealthorganization2020");

  std::string bibtex = export_references(ExportFormat::bibtex, {r}).body;
  // The organisation is wrapped in braces, so BibTeX treats it as one last name with no first
  // part.
  EXPECT_NE(bibtex.find("  author = {{World Health Organization} and Smith, J. A. and Sartre, Jean-Paul},\n"),
            std::string::npos)
      << bibtex;
  EXPECT_NE(bibtex.find("  pages = {100--110},\n"), std::string::npos) << bibtex;
  std::vector<BibEntry> entries = parse_bibtex(bibtex);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(bibtex_names(entries[0].fields["author"]),
            (std::vector<std::string>{"World Health Organization", "Smith, J. A.", "Sartre, Jean-Paul"}));

  std::string ris = export_references(ExportFormat::ris, {r}).body;
  EXPECT_NE(ris.find("AU  - World Health Organization\r\nAU  - Smith, J. A.\r\nAU  - Sartre, Jean-Paul\r\n"),
            std::string::npos)
      << ris;
  EXPECT_NE(ris.find("SP  - 100\r\nEP  - 110\r\n"), std::string::npos) << ris;
}

// ---- RIS ----

TEST(Ris, FullRecord) {
  // CRLF line ends, the journal under T2, the page range split into SP and EP, and one KW line per
  // keyword. The title is kept unescaped, and the record is closed by "ER  - " with its trailing
  // space.
  EXPECT_EQ(export_references(ExportFormat::ris, {full_record()}).body,
            "TY  - JOUR\r\n"
            "AU  - Smith, John A.\r\n"
            "AU  - Kim, Lee\r\n"
            "AU  - van Beethoven, Ludwig\r\n"
            "TI  - Effects of HbA1c & 50% {dose} on type_2 #1 $5 ~x ^y \\z in COVID-19 patients\r\n"
            "T2  - Journal of Z & Y\r\n"
            "PY  - 2020\r\n"
            "VL  - 12\r\n"
            "IS  - 3\r\n"
            "SP  - 45\r\n"
            "EP  - 67\r\n"
            "DO  - 10.1000/abc_def\r\n"
            "AB  - First line. Second line.\r\n"
            "KW  - diabetes\r\n"
            "KW  - glucose control\r\n"
            "ER  - \r\n");
}

TEST(Ris, EveryLineIsATagLine) {
  std::vector<ReferenceRecord> refs = tricky_records();
  std::string body = export_references(ExportFormat::ris, refs).body;
  // Starts with one open record. Each "ER  - " closes it and opens the next, so n records leave n
  // + 1 groups, the last one empty.
  std::vector<std::vector<std::string>> records(1);
  for (std::size_t from = 0; from < body.size();) {
    std::size_t end = body.find("\r\n", from);
    // ASSERT ends the test at the first line with no CRLF, before substr is given a bad length.
    ASSERT_NE(end, std::string::npos) << "the file ends with CRLF";
    std::string line = body.substr(from, end - from);
    from = end + 2;
    // Six characters is the shortest tag line: a two-character tag, two spaces, a hyphen and a
    // space.
    ASSERT_GE(line.size(), 6u) << line;
    // The body was split on CRLF, so a lone CR or LF left inside a line means a value such as a
    // multi-line abstract kept a line break.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_TRUE(std::isupper(line[0]) && std::isalnum(line[1]) && line.compare(2, 4, "  - ") == 0) << line;
    if (line == "ER  - ")
      records.emplace_back();
    else
      records.back().push_back(line);
  }
  ASSERT_EQ(records.size(), refs.size() + 1);
  EXPECT_TRUE(records.back().empty());
  for (std::size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(records[i].front(), "TY  - JOUR");
  // Collects the values of record i's lines with the given tag, the six-character prefix stripped.
  auto lines_of = [&](std::size_t i, const std::string& tag) {
    std::vector<std::string> out;
    for (const std::string& line : records[i])
      if (line.compare(0, 2, tag) == 0) out.push_back(line.substr(6));
    return out;
  };
  EXPECT_EQ(lines_of(1, "AU"), (std::vector<std::string>{"Müller, Jürgen", "García-López, José María", "Zola, Émile"}));
  EXPECT_EQ(lines_of(2, "AU"), (std::vector<std::string>{"王小明", "Wei, Li"}));
  EXPECT_EQ(lines_of(2, "KW"), (std::vector<std::string>{"血糖", "randomized"}));
  EXPECT_TRUE(lines_of(3, "AU").empty());
  EXPECT_TRUE(lines_of(3, "PY").empty());
  EXPECT_EQ(lines_of(3, "AB"), (std::vector<std::string>{"Para one Para two"}));
  EXPECT_EQ(lines_of(4, "SP"), (std::vector<std::string>{"e12"}));
  // "e12" is no range, so no EP line follows its SP.
  EXPECT_TRUE(lines_of(4, "EP").empty());
}

// ---- CSL-JSON ----

TEST(CslJson, Items) {
  std::vector<ReferenceRecord> refs = tricky_records();
  Json items = Json::parse(export_references(ExportFormat::csl_json, refs).body);
  ASSERT_TRUE(items.is_array());
  ASSERT_EQ(items.size(), refs.size());
  // The title is unescaped, names are split into family and given, and the year goes into
  // date-parts. The DOI uses the upper-case key, the abstract keeps its inner line breaks and tab
  // but drops the trailing CRLF, and the keywords join into one string with ", ".
  EXPECT_EQ(items[0], Json::parse(R"({
      "id": "smith2020", "type": "article-journal",
      "title": "Effects of HbA1c & 50% {dose} on type_2 #1 $5 ~x ^y \\z in COVID-19 patients",
      "author": [{"family": "Smith", "given": "John A."}, {"family": "Kim", "given": "Lee"},
                 {"family": "van Beethoven", "given": "Ludwig"}],
      "issued": {"date-parts": [[2020]]},
      "container-title": "Journal of Z & Y", "volume": "12", "issue": "3", "page": "45-67",
      "DOI": "10.1000/abc_def", "abstract": "First line.\n\nSecond\tline.", "keyword": "diabetes, glucose control"})"));
  EXPECT_EQ(items[2]["author"], Json::parse(R"([{"literal": "王小明"}, {"family": "Wei", "given": "Li"}])"));
  EXPECT_EQ(items[2]["title"], "糖尿病患者的血糖控制：隨機試驗");
  // Missing authors and year leave out the author and issued keys entirely rather than writing
  // empty values.
  EXPECT_EQ(items[3], Json::parse(R"({"id": "anonnd", "type": "article-journal", "title": "Guideline for X",
                                      "abstract": "Para one\nPara two"})"));
  // "Smith and Jones, A." stays one person split at its comma, the organisation loses its trailing
  // comma and becomes a literal, and "JH" is spaced into "J. H.".
  EXPECT_EQ(items[4]["author"],
            Json::parse(R"([{"family": "Smith and Jones", "given": "A."}, {"literal": "World Health Organization"},
                            {"family": "Kim", "given": "J. H."}])"));
}

}  // namespace
}  // namespace carrel
