// Library files of reference managers: the `file` field forms, LaTeX in BibTeX values, RIS line
// ends and continuations, CSL-JSON, each format read back from the export, each entry's PDF found
// on disk, the files that are not libraries, and POST /library/read through the real service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "export_formats.hpp"
#include "latex_text.hpp"
#include "library_bibtex.hpp"
#include "library_csl.hpp"
#include "library_file.hpp"
#include "library_ris.hpp"
#include "test_support.hpp"

using namespace carrel;
using carrel::testing::BackendProcess;
using carrel::testing::TempDir;
using carrel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A minimal PDF body. The fixture below pairs it with fake.pdf, which has a .pdf name but HTML
// inside, so that checks by content can tell the two apart.
constexpr const char* kPdfBytes = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n";

// Each case pairs a BibTeX file field with the paths bibtex_file_paths should pull out. A
// description before a path and a type after it are dropped, semicolons separate attachments,
// escaped colons, semicolons and backslashes are unescaped, and a drive letter's colon stays with
// its path.
TEST(LibraryBibtex, FileFieldForms) {
  struct Case {
    std::string field;
    std::vector<std::string> paths;
  };
  // In the $\backslash$ case the LaTeX is turned to text first. So "C$\backslash$:Users" becomes
  // the escaped colon "C\:Users" and then "C:Users", while the later ones, before letters, stay as
  // backslashes.
  const Case cases[] = {
      {"Full Text PDF:/home/u/My Papers/a b.pdf:application/pdf", {"/home/u/My Papers/a b.pdf"}},
      {":papers/論文 第1號.pdf:PDF", {"papers/論文 第1號.pdf"}},
      {"papers/x.pdf:pdf", {"papers/x.pdf"}},
      {"/abs/plain path.pdf", {"/abs/plain path.pdf"}},
      {"  spaced.pdf  ", {"spaced.pdf"}},
      {"Main:a.pdf:PDF;Supplement:b.pdf:PDF; :c.pdf:PDF", {"a.pdf", "b.pdf", "c.pdf"}},
      // Escaped colons and backslashes, as some managers write Windows paths and odd names.
      {"PDF:C\\:\\\\Users\\\\me\\\\a.pdf:PDF", {"C:\\Users\\me\\a.pdf"}},
      {"Notes:dir/with\\:colon\\;semi.pdf:PDF", {"dir/with:colon;semi.pdf"}},
      {":C$\\backslash$:Users$\\backslash$me$\\backslash$a.pdf:pdf", {"C:Users\\me\\a.pdf"}},
      // A Windows path written as it is: the drive's colon stays with the path.
      {"Full Text:C:\\Users\\me\\a.pdf:application/pdf", {"C:\\Users\\me\\a.pdf"}},
      {"C:/Users/me/a.pdf", {"C:/Users/me/a.pdf"}},
      {"", {}},
      {" ; ", {}},
  };
  // Empty and blank-only fields give no paths, not one empty path.
  for (const Case& c : cases) EXPECT_EQ(bibtex_file_paths(c.field), c.paths) << c.field;
}

// Accent commands with or without braces, the dotless i, named letters, protective braces, font
// commands, escaped specials, math symbols, dashes, quotes and runs of whitespace must all become
// plain Unicode text.
TEST(LibraryBibtex, LatexToUnicode) {
  // An unknown command keeps its argument's text. An accent with nothing to sit on gives the bare
  // combining mark. A lone apostrophe stays straight while `` and '' become curly quotes, and a
  // trailing backslash is dropped with the space before it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({\"O}zt{\"u}rk)", "Öztürk"},
      {R"(\'{e}t\'e \`a \^{o})", "été à ô"},
      {R"(\c{c}a \v s \k{a} \H{o} \u{g} \={a} \.{z} \r{a} \d{s})", "ça š ą ő ğ ā ż å ṣ"},
      {R"({\'\i}ndice \"{\i})", "índice ï"},
      {R"(Stra{\ss}e {\o}re \AE{}sop {\L}{\'o}d{\'z})", "Straße øre Æsop Łódź"},
      {R"({T}he {MRI} {{Study}} of {\em rats})", "The MRI Study of rats"},
      {R"(5\% \& \$10 \#1 a\_b \{x\})", "5% & $10 #1 a_b {x}"},
      {R"($\beta$-blockers and $\alpha \pm 2$, CD4$^{+}$, 37~$^\circ$C)", "β-blockers and α ± 2, CD4+, 37 °C"},
      {"pages 1--2 --- x -- y", "pages 1–2 — x – y"},
      {"``quoted'' O'Brien", "“quoted” O'Brien"},
      {R"(\emph{very} \textbf{bold} \unknown{kept})", "very bold kept"},
      {R"(\textbackslash{}n \textasciitilde{} \textbraceleft{}x\textbraceright{})", "\\n ~ {x}"},
      {"  Dr.~Who\n  and\tco  ", "Dr. Who and co"},
      {"糖尿病 and ñ", "糖尿病 and ñ"},
      {R"(\'{})", "\u0301"},
      {R"(trailing \)", "trailing"},
  };
  for (const auto& [latex, text] : cases) EXPECT_EQ(latex_to_unicode(latex), text) << latex;
}

// A whole .bib text: the @comment and @preamble blocks give no entries, and the @string macro is
// expanded and joined with the quoted text by #. Field names match in any case, as AUTHOR shows.
TEST(LibraryBibtex, EntriesWithMacrosNamesAndFields) {
  const std::string bib = R"(@comment{written by hand}
@string{ajm = "Am. J. M{\'e}d."}
@preamble{"\newcommand{\noop}[1]{}"}
@Article{muller2020,
  AUTHOR = {M{\"u}ller, J{\"o}rg and {World Health Organization} and Jan van der Berg and Kim JH and others},
  title = {{COVID}-19 and the {\em Heart}:
           a {Review}},
  journal = ajm # " Suppl.",
  year = 2020, number = {4}, volume = "12",
  pages = {45--67},
  doi = {https://doi.org/10.1000/ABC\_1},
  keywords = {heart; covid-19, review},
  abstract = {First line.
    Second line.},
}
@book{nofields, title = {Only a title}, date = {2019-05-01}}
)";
  std::vector<LibraryEntry> entries = read_bibtex(bib);
  ASSERT_EQ(entries.size(), 2u);
  const LibraryEntry& e = entries[0];
  EXPECT_EQ(e.key, "muller2020");
  EXPECT_EQ(e.card.title, "COVID-19 and the Heart: a Review");
  // "and others" is dropped, a braced corporate name stays whole, "Jan van der Berg" is turned to
  // "van der Berg, Jan" and "Kim JH" to "Kim, JH".
  EXPECT_EQ(e.card.authors,
            (std::vector<std::string>{"Müller, Jörg", "World Health Organization", "van der Berg, Jan", "Kim, JH"}));
  EXPECT_EQ(e.card.journal, "Am. J. Méd. Suppl.");
  EXPECT_EQ(e.card.year, 2020);
  EXPECT_EQ(e.card.volume, "12");
  EXPECT_EQ(e.card.issue, "4");
  // Pages keep a plain hyphen, not the en dash latex_to_unicode gives for "--".
  EXPECT_EQ(e.card.pages, "45-67");
  // The resolver prefix is stripped, the escaped underscore unescaped and the DOI lowercased.
  EXPECT_EQ(e.card.doi, "10.1000/abc_1");
  EXPECT_EQ(e.card.keywords, (std::vector<std::string>{"heart", "covid-19", "review"}));
  // The line break and indent inside the abstract collapse to one space.
  EXPECT_EQ(e.card.abstract, "First line. Second line.");
  EXPECT_TRUE(e.files.empty());
  EXPECT_EQ(entries[1].key, "nofields");
  // With no year field, the year comes from the leading part of the date field.
  EXPECT_EQ(entries[1].card.year, 2019);
  EXPECT_TRUE(entries[1].card.authors.empty());
}

TEST(LibraryRis, LineEndsContinuationsAndAuthors) {
  const std::string ris =
      "TY  - JOUR\n"
      "ID  - rec1\n"
      "TI  - Blood pressure in\n"
      "  older adults\n"
      "AU  - Smith, John A.\n"
      "AU  - García-López, José\n"
      "A1  - Kim JH\n"
      "PY  - 2018///\n"
      "JO  - J Hypertens\n"
      "VL  - 7\n"
      "IS  - 2\n"
      "SP  - 101\n"
      "EP  - 109\n"
      "DO  - 10.1000/XYZ\n"
      "AB  - An abstract.\n"
      "KW  - pressure\n"
      "KW  - aged; elderly\n"
      "UR  - https://example.org/article\n"
      "L1  - file:///home/u/My%20Papers/a.pdf\n"
      "UR  - papers/b.PDF\n"
      "ER  - \n"
      "\n"
      "TY  - JOUR\n"
      "T1  - Second\n"
      "Y1  - 2001\n"
      "L4  - rel/c.pdf\n"
      "ER  -\n";
  // The same records are read three ways: with LF ends, with CRLF ends, and with CRLF ends behind
  // a leading byte prefix. Each must give identical entries.
  std::string crlf;
  for (char c : ris) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {ris, crlf, "\xEF\xBB\xBF" + crlf}) {
    ASSERT_TRUE(looks_like_ris(text));
    std::vector<LibraryEntry> entries = read_ris(text);
    ASSERT_EQ(entries.size(), 2u);
    const InformationCard& card = entries[0].card;
    EXPECT_EQ(entries[0].key, "rec1");
    // An indented line with no tag continues the previous field, joined with a space.
    EXPECT_EQ(card.title, "Blood pressure in older adults");
    // AU and A1 both give authors, and "Kim JH" is turned to "Kim, JH" as in BibTeX.
    EXPECT_EQ(card.authors, (std::vector<std::string>{"Smith, John A.", "García-López, José", "Kim, JH"}));
    // The year is taken from before the slashes of "2018///".
    EXPECT_EQ(card.year, 2018);
    EXPECT_EQ(card.journal, "J Hypertens");
    // SP and EP are joined into one page range.
    EXPECT_EQ(card.pages, "101-109");
    EXPECT_EQ(card.doi, "10.1000/xyz");
    EXPECT_EQ(card.keywords, (std::vector<std::string>{"pressure", "aged", "elderly"}));
    // The https UR is left out, while the L1 file URL and the relative UR path are kept with their
    // escapes and case untouched.
    EXPECT_EQ(entries[0].files, (std::vector<std::string>{"file:///home/u/My%20Papers/a.pdf", "papers/b.PDF"}));
    EXPECT_EQ(entries[1].card.title, "Second");
    EXPECT_EQ(entries[1].card.year, 2001);
    // "ER  -" with no trailing space still closes the record, and L4 counts as a file link.
    EXPECT_EQ(entries[1].files, std::vector<std::string>{"rel/c.pdf"});
  }
}

// What every reader gives back from the export of the same record.
TEST(LibraryFormats, ExportsReadBack) {
  // The title holds characters each format has to escape or encode (β, &, %, braces), so a reader
  // that fails to undo them shows up as a card mismatch.
  ReferenceRecord r;
  r.title = "Effects of β-blockers & statins: 50% of {cases} in Ireland";
  r.authors = {"Müller, Jürgen", "José María García-López", "van der Berg, Jan"};
  r.year = 2019;
  r.journal = "Revue médicale";
  r.doi = "10.1000/ABC_1";
  r.volume = "12";
  r.issue = "3";
  r.pages = "45-67";
  r.abstract = "An abstract.";
  r.keywords = {"blood pressure", "β-blockers"};
  InformationCard expected = r;
  // Every reader gives authors as "Last, First", so the given-first name comes back turned.
  expected.authors = {"Müller, Jürgen", "García-López, José María", "van der Berg, Jan"};
  expected.doi = "10.1000/abc_1";

  std::vector<LibraryEntry> bib = read_bibtex(export_references(ExportFormat::bibtex, {r}).body);
  std::vector<LibraryEntry> ris = read_ris(export_references(ExportFormat::ris, {r}).body);
  auto csl = read_csl_json(export_references(ExportFormat::csl_json, {r}).body);
  ASSERT_TRUE(csl);
  // &*csl is reached only because the ASSERT above ends the test when the optional is empty.
  for (const auto* entries : {&bib, &ris, &*csl}) {
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().card, expected);
  }
  // The key is the first author's family name folded to ASCII, "Müller" to "muller", plus the
  // year. Only BibTeX and CSL-JSON keys are checked.
  EXPECT_EQ(bib[0].key, "muller2019");
  EXPECT_EQ((*csl)[0].key, "muller2019");
}

// A numeric id becomes the key "7" and a literal author is kept whole. The year comes from a raw
// date string or from the first date part, even the string "1999". The volume number becomes text,
// the first container-title is the journal, keywords split on commas, and file may be one string
// or an array.
TEST(LibraryCsl, ItemsAndTheirFiles) {
  auto entries = read_csl_json(R"([
    {"id": 7, "title": "A", "author": [{"literal": "WHO"}, {"family": "Ng"}], "issued": {"raw": "2004-05"},
     "volume": 3, "container-title": ["J One"], "keyword": ["x", "y, z"], "file": "a.pdf"},
    {"id": "b", "file": ["file:///tmp/b.pdf", "c.pdf"], "issued": {"date-parts": [["1999", 2]]}}
  ])");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  const LibraryEntry& a = (*entries)[0];
  EXPECT_EQ(a.key, "7");
  EXPECT_EQ(a.card.authors, (std::vector<std::string>{"WHO", "Ng"}));
  EXPECT_EQ(a.card.year, 2004);
  EXPECT_EQ(a.card.volume, "3");
  EXPECT_EQ(a.card.journal, "J One");
  EXPECT_EQ(a.card.keywords, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(a.files, std::vector<std::string>{"a.pdf"});
  EXPECT_EQ((*entries)[1].files, (std::vector<std::string>{"file:///tmp/b.pdf", "c.pdf"}));
  EXPECT_EQ((*entries)[1].card.year, 1999);
  // Each is refused with an empty optional: an object instead of an array, an array of
  // non-objects, truncated JSON, and text that is not JSON.
  for (const char* not_csl : {"{\"id\": 1}", "[1, 2]", "[{\"id\": 1}", "nonsense"})
    EXPECT_FALSE(read_csl_json(not_csl)) << not_csl;
}

// Each test gets a fresh TempDir with a papers folder holding two real PDFs (one with a non-ASCII
// name), a text file and an HTML file named .pdf.
class LibraryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root() / "papers" / "論文 one.pdf", kPdfBytes);
    write_file(root() / "papers" / "second.pdf", kPdfBytes);
    write_file(root() / "papers" / "notes.txt", "notes");
    write_file(root() / "papers" / "fake.pdf", "<html>not a pdf</html>");
  }
  fs::path root() const { return dir_.path(); }
  // Normalizing makes expected paths compare equal to what is found from links like
  // "./papers/../papers/second.pdf".
  std::string abs(const std::string& relative) const { return (root() / relative).lexically_normal().string(); }

  TempDir dir_;
};

// find_entry_pdf gives the first link, in order, that exists and holds a PDF. Otherwise it reports
// no_file when no link names a local file, file_missing when local links name nothing present (a
// directory included), and not_pdf when files exist but none is a PDF.
TEST_F(LibraryFolder, EachEntryFindsItsFirstExistingPdf) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> pdf;
    PdfProblem problem;
  };
  const std::string absolute_second = abs("papers/second.pdf");
  // Relative links resolve against the folder passed in, and file URLs, with or without localhost,
  // are decoded to plain paths. The percent escapes give the same name as the first case.
  const Case cases[] = {
      {{"papers/論文 one.pdf"}, abs("papers/論文 one.pdf"), PdfProblem::none},
      {{"./papers/../papers/second.pdf"}, absolute_second, PdfProblem::none},
      {{absolute_second}, absolute_second, PdfProblem::none},
      {{"file://" + absolute_second}, absolute_second, PdfProblem::none},
      {{"file://localhost" + abs("papers/%E8%AB%96%E6%96%87%20one.pdf")}, abs("papers/論文 one.pdf"), PdfProblem::none},
      // A path whose leading "/" was dropped by the manager that wrote it.
      {{absolute_second.substr(1)}, absolute_second, PdfProblem::none},
      {{"missing.pdf", "papers/notes.txt", "papers/second.pdf"}, absolute_second, PdfProblem::none},
      {{"missing.pdf", "C:\\Users\\me\\a.pdf"}, std::nullopt, PdfProblem::file_missing},
      {{"C:\\Users\\me\\papers\\second.pdf"}, std::nullopt, PdfProblem::file_missing},
      {{"\\\\server\\share\\second.pdf", "file://server/share/second.pdf"}, std::nullopt, PdfProblem::file_missing},
      {{"papers/notes.txt", "papers/fake.pdf"}, std::nullopt, PdfProblem::not_pdf},
      {{"papers"}, std::nullopt, PdfProblem::file_missing},
      {{"https://example.org/a.pdf"}, std::nullopt, PdfProblem::no_file},
      {{}, std::nullopt, PdfProblem::no_file},
  };
  for (const Case& c : cases) {
    FoundPdf found = find_entry_pdf(c.files, root().string());
    EXPECT_EQ(found.pdf, c.pdf) << ::testing::PrintToString(c.files);
    EXPECT_EQ(found.problem, c.problem) << ::testing::PrintToString(c.files);
  }
}

// Each file's extension names a different format from its content, so the expected format shows
// detection goes by content.
TEST_F(LibraryFolder, FormatsAreFoundByContent) {
  write_file(root() / "lib.txt", "% exported\n@article{a, title={A}, file={:papers/second.pdf:PDF}}\n");
  write_file(root() / "lib.bib", "\r\n\r\nTY  - JOUR\r\nTI  - A\r\nL1  - papers/second.pdf\r\nER  - \r\n");
  write_file(root() / "lib.ris", R"([{"id": "a", "title": "A", "file": "papers/second.pdf"}])");
  // An older export in Latin-1.
  write_file(root() / "latin1.bib", "@article{b, title={Caf\xE9}, file={papers/second.pdf}}");
  const std::pair<std::string, LibraryFormat> cases[] = {
      {"lib.txt", LibraryFormat::bibtex},
      {"lib.bib", LibraryFormat::ris},
      {"lib.ris", LibraryFormat::csl_json},
      {"latin1.bib", LibraryFormat::bibtex},
  };
  // Each library gives one entry whose PDF link resolves against the folder holding the library
  // file.
  for (const auto& [name, format] : cases) {
    LibraryFile file = read_library_file((root() / name).string());
    EXPECT_EQ(file.format, format) << name;
    ASSERT_EQ(file.entries.size(), 1u) << name;
    EXPECT_EQ(file.entries[0].found.pdf, abs("papers/second.pdf")) << name;
  }
  // The Latin-1 title comes out as UTF-8 "Café", so bytes that are not UTF-8 are converted rather
  // than refused.
  EXPECT_EQ(read_library_file((root() / "latin1.bib").string()).entries[0].entry.card.title, "Café");
}

// read_library_file reports failure by throwing LibraryFileError with a kind. Text with no
// entries, only macros and comments, a JSON object, broken JSON, an empty file, binary content and
// a PDF all count as not_library, even with an @article inside.
TEST_F(LibraryFolder, FilesThatCannotBeReadAsLibraries) {
  write_file(root() / "notes.bib", "Just some notes, mail me at a@b.org.\n");
  write_file(root() / "strings.bib", "@string{j = {J}}\n@comment{nothing else}\n");
  write_file(root() / "object.json", R"({"items": []})");
  write_file(root() / "broken.json", R"([{"id": "a")");
  write_file(root() / "empty.bib", "");
  write_file(root() / "binary.bib", std::string("%PDF-1.5\n") + '\0' + "@article{x, title={Y}}\n");
  const std::pair<std::string, LibraryFailure> cases[] = {
      {"notes.bib", LibraryFailure::not_library},
      {"strings.bib", LibraryFailure::not_library},
      {"object.json", LibraryFailure::not_library},
      {"broken.json", LibraryFailure::not_library},
      {"empty.bib", LibraryFailure::not_library},
      {"binary.bib", LibraryFailure::not_library},
      {"papers/second.pdf", LibraryFailure::not_library},
      {"missing.bib", LibraryFailure::not_found},
      {"papers", LibraryFailure::unreadable},
      {"notes.bib/inner.bib", LibraryFailure::unreadable},
  };
  for (const auto& [name, failure] : cases) {
    try {
      read_library_file((root() / name).string());
      // Reached only when nothing was thrown; ADD_FAILURE records it and lets the loop go on.
      ADD_FAILURE() << name << " was read";
    } catch (const LibraryFileError& e) {
      EXPECT_EQ(e.failure, failure) << name << ": " << e.what();
    }
  }
}

TEST_F(LibraryFolder, ServiceAnswersEntriesAndRefusals) {
  write_file(root() / "lib.bib",
             "@article{k1, author={Ng, Al and B{\\\"o}hm, Ina}, title={{T}itle}, year={2020}, "
             "file={Full Text:papers/second.pdf:application/pdf}}\n"
             "@article{k2, title={No file}}\n");
  write_file(root() / "notes.txt", "plain notes\n");
  // The backend runs as its own process with a data folder under the temp dir, and is asked about
  // absolute paths beside it.
  BackendProcess backend(root() / "service");
  auto client = backend.client();
  auto read = [&](const std::string& path) {
    return client->Post("/library/read", nlohmann::json{{"path", path}}.dump(), "application/json");
  };
  auto res = read((root() / "lib.bib").string());
  ASSERT_EQ(res->status, 200) << res->body;
  // Parsing both sides as ordered_json makes the comparison check the order of keys as well as
  // their values.
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({"format": "bibtex", "entries": [
    {"key": "k1", "title": "Title", "authors": ["Ng, Al", "Böhm, Ina"], "year": 2020, "journal": "", "doi": "",
     "volume": "", "issue": "", "pages": "", "abstract": "", "keywords": [], "pdf": "PDF", "problem": null},
    {"key": "k2", "title": "No file", "authors": [], "year": null, "journal": "", "doi": "", "volume": "",
     "issue": "", "pages": "", "abstract": "", "keywords": [], "pdf": null, "problem": "no_file"}]})");
  // The "PDF" placeholder is swapped for the real absolute path, which depends on the temp dir.
  expected["entries"][0]["pdf"] = abs("papers/second.pdf");
  EXPECT_EQ(nlohmann::ordered_json::parse(res->body), expected);

  // Not a library maps to 422, a missing file to 404 and an unreadable path to 400, each with a
  // string detail.
  const std::pair<std::string, int> refusals[] = {
      {(root() / "notes.txt").string(), 422},
      {(root() / "missing.bib").string(), 404},
      {(root() / "papers").string(), 400},
  };
  for (const auto& [path, status] : refusals) {
    auto refused = read(path);
    EXPECT_EQ(refused->status, status) << path << ": " << refused->body;
    EXPECT_TRUE(nlohmann::json::parse(refused->body)["detail"].is_string()) << refused->body;
  }
  // A body without a path is also refused with 422.
  EXPECT_EQ(client->Post("/library/read", "{}", "application/json")->status, 422);
}

}  // namespace
