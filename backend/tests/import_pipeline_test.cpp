// The import pipeline called directly, with a model, metadata sources and an index of the test's own
// in its context, over a real library in a temporary folder and real PDFs; and the card step's DOI
// and source precedence on its own.
#include "import_pipeline.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_completion.hpp"
#include "data_dir.hpp"
#include "import_card.hpp"
#include "pdf_fixtures.hpp"
#include "repository.hpp"
#include "test_support.hpp"

namespace carrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kTitle = "Glucose control and cardiovascular events in adults";
const std::string kArticleDoi = "10.5555/article.1";

// A model whose card is `reply()` (which may throw as a failing model does).
struct FakeModel : AIClient {
  explicit FakeModel(std::function<InformationCard()> reply) : reply(std::move(reply)) {}
  InformationCard extract_record(const std::string&) override { return reply(); }
  std::function<InformationCard()> reply;
};

// A source that answers `answer(clues)` and keeps the clues it was asked with.
struct FakeSource : MetadataSource {
  explicit FakeSource(std::function<std::optional<InformationCard>(const ArticleClues&)> answer)
      : answer(std::move(answer)) {}
  std::optional<InformationCard> lookup(const ArticleClues& clues) const override {
    asked.push_back(clues);
    return answer(clues);
  }
  std::function<std::optional<InformationCard>(const ArticleClues&)> answer;
  mutable std::vector<ArticleClues> asked;
};

std::shared_ptr<FakeSource> answering(InformationCard record) {
  return std::make_shared<FakeSource>([record](const ArticleClues&) { return record; });
}

std::function<std::unique_ptr<AIClient>()> model(std::function<InformationCard()> reply) {
  return [reply] { return std::make_unique<FakeModel>(reply); };
}

std::unique_ptr<AIClient> no_model() { throw AIClientConfigurationError("No model is set up."); }

InformationCard model_card() {
  return {.title = "The model's title",
          .authors = {"Model Author"},
          .year = 2020,
          .journal = "Model Journal",
          .abstract = "The model's summary."};
}

// What a source knows of the article.
InformationCard source_record() {
  return {.title = "The source's title",
          .authors = {"Source Author"},
          .year = 2021,
          .journal = "Source Journal",
          .doi = kArticleDoi,
          .volume = "7",
          .abstract = "The source's abstract."};
}

class ImportPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_directory(dir.path() / "data");
    ensure_storage();
    init_db();
  }

  // The context with `model_client` and `sources`, and the index recording what it is told.
  ImportContext context(std::function<std::unique_ptr<AIClient>()> model_client,
                        std::vector<std::shared_ptr<const MetadataSource>> sources = {}) {
    return {std::move(model_client), std::move(sources), [this](const std::string& id) { committed.push_back(id); }};
  }

  // The article, its title set in `title_size` and the rest of its first page in 10 points.
  static PdfSource article(const std::string& doi = kArticleDoi, double title_size = 16) {
    testing::PdfLayout layout = testing::article_layout(kTitle, 3, doi);
    layout.pages[0].sizes = {title_size};
    PdfSource source{"article.pdf", testing::incoming_pdf(testing::make_pdf(layout))};
    source.pdf.finish();
    return source;
  }

  // The reference folders of the raw folder (the staging folder aside).
  std::vector<fs::path> reference_folders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(raw_directory()))
      if (entry.path().filename() != ".staging") folders.push_back(entry.path());
    return folders;
  }

  testing::TempDir dir;
  testing::ScopedEnv log{"CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string()};
  std::vector<std::string> committed;
};

TEST_F(ImportPipeline, TheModelsCardIsCompletedFromTheSourcesAndTheIndexIsTold) {
  auto source = answering(source_record());
  ImportedReference imported = import_pdf(context(model(model_card), {source}), article());

  const ReferenceRecord& r = imported.record;
  EXPECT_EQ(r.card_source, "model");
  EXPECT_FALSE(r.card_pending);
  EXPECT_EQ(imported.card_error, std::nullopt);
  // The model keeps its title, authors and summary; the source gives the rest.
  EXPECT_EQ(r.title, "The model's title");
  EXPECT_EQ(r.authors, std::vector<std::string>{"Model Author"});
  EXPECT_EQ(r.abstract, "The model's summary.");
  EXPECT_EQ(r.journal, "Source Journal");
  EXPECT_EQ(r.year, 2021);
  EXPECT_EQ(r.volume, "7");
  EXPECT_EQ(r.doi, kArticleDoi);
  ASSERT_EQ(source->asked.size(), 1u);
  EXPECT_EQ(source->asked[0].card.doi, kArticleDoi);  // the DOI the PDF carries
  EXPECT_FALSE(source->asked[0].title_from_page);

  EXPECT_GT(r.chunks_count, 0);
  EXPECT_EQ(committed, std::vector<std::string>{r.id});
  EXPECT_EQ(get_reference(r.id), r);
  EXPECT_TRUE(fs::exists(r.pdf_path));
}

// Whatever way the model fails, the card is read from the article and completed from the sources,
// marked pending, and the reference is stored with the model's message.
TEST_F(ImportPipeline, WithoutTheModelsCardTheArticlesCardIsStored) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<AIClient>()> model_client;
    std::optional<std::string> card_error;
  } cases[] = {
      {"no model", no_model, std::nullopt},
      {"call failed", model([]() -> InformationCard { throw ModelCallError("The model answered HTTP 500."); }),
       "The model answered HTTP 500."},
      {"no card in the reply",
       model([]() -> InformationCard { throw AIClientResponseError("The reply holds no card."); }),
       "The reply holds no card."},
      {"invalid card", model([]() -> InformationCard { throw InformationCardError("year: not a year"); }),
       "year: not a year"},
  };
  for (const Case& c : cases) {
    InformationCard record;
    record.abstract = "A randomised controlled trial of glucose control.";
    auto source = answering(record);
    ImportedReference imported = import_pdf(context(c.model_client, {source}), article());

    const ReferenceRecord& r = imported.record;
    EXPECT_EQ(r.card_source, "metadata") << c.name;
    EXPECT_TRUE(r.card_pending) << c.name;
    EXPECT_EQ(imported.card_error, c.card_error) << c.name;
    EXPECT_EQ(r.title, kTitle) << c.name;  // the PDF's own title
    EXPECT_EQ(r.doi, kArticleDoi) << c.name;
    EXPECT_EQ(r.abstract, record.abstract) << c.name;
    EXPECT_EQ(r.study_type_category, "rct") << c.name;  // inferred from the source's abstract
    ASSERT_EQ(source->asked.size(), 1u) << c.name;
    EXPECT_TRUE(source->asked[0].title_from_page) << c.name;
    EXPECT_EQ(source->asked[0].card.title, kTitle) << c.name;
    EXPECT_TRUE(get_reference(r.id)) << c.name;
  }
  EXPECT_EQ(committed.size(), std::size(cases));
}

// A first page set in one type size has no title of its own to read: the PDF's entries stand.
TEST_F(ImportPipeline, APageInOneTypeSizeKeepsThePdfsTitle) {
  ImportedReference imported = import_pdf(context(no_model), article(kArticleDoi, 10));
  EXPECT_EQ(imported.record.title, kTitle);
  EXPECT_EQ(imported.record.authors, (std::vector<std::string>{"Lin Mei-Hua", "John Carter"}));
}

TEST_F(ImportPipeline, GivenFieldsWinOverTheModelAndTheSources) {
  ImportOptions options;
  options.card = json{{"title", "The importer's title"}, {"journal", "The importer's journal"}};
  ImportedReference imported = import_pdf(context(model(model_card), {answering(source_record())}), article(), options);
  EXPECT_EQ(imported.record.title, "The importer's title");
  EXPECT_EQ(imported.record.journal, "The importer's journal");
  EXPECT_EQ(imported.record.volume, "7");

  // Without a model, the importer's DOI is the one the sources are asked about.
  auto source = answering({});
  options.card = json{{"doi", "https://doi.org/10.5555/Given"}};
  imported = import_pdf(context(no_model, {source}), article(), options);
  ASSERT_EQ(source->asked.size(), 1u);
  EXPECT_EQ(source->asked[0].card.doi, "10.5555/given");
  EXPECT_EQ(imported.record.doi, "https://doi.org/10.5555/Given");  // kept as given
}

// The sources are asked in order, each with what the earlier ones found; an earlier source's
// fields win, a later one fills what they left; a source that fails is passed over.
TEST_F(ImportPipeline, SourcesAreAskedInOrderAndAFailingOneIsPassedOver) {
  auto failing = std::make_shared<FakeSource>(
      [](const ArticleClues&) -> std::optional<InformationCard> { throw std::runtime_error("offline"); });
  auto first = answering({.title = "The first source's title", .doi = "10.5555/first"});
  auto second = answering({.title = "The second source's title", .journal = "Second Journal"});
  ImportedReference imported = import_pdf(context(no_model, {failing, first, second}), article(""));

  EXPECT_EQ(imported.record.title, "The first source's title");
  EXPECT_EQ(imported.record.doi, "10.5555/first");
  EXPECT_EQ(imported.record.journal, "Second Journal");
  ASSERT_EQ(first->asked.size(), 1u);
  EXPECT_EQ(first->asked[0].card.doi, "");  // the article carries none
  ASSERT_EQ(second->asked.size(), 1u);
  EXPECT_EQ(second->asked[0].card.doi, "10.5555/first");
  EXPECT_EQ(second->asked[0].card.title, "The first source's title");
  EXPECT_NE(testing::read_file(dir.path() / "sidecar.log").find("a metadata source failed: offline"),
            std::string::npos);
}

TEST_F(ImportPipeline, ADuplicateIsSkippedOnRequest) {
  int cards = 0;
  ImportContext counted = context(model([&] {
    ++cards;
    return model_card();
  }));
  ImportedReference first = import_pdf(counted, article());
  ImportedReference again = import_pdf(counted, article(), {.skip_duplicate = true});

  EXPECT_EQ(again.duplicate_of, first.record.id);
  EXPECT_TRUE(again.record.id.empty());
  EXPECT_EQ(cards, 1);
  EXPECT_EQ(list_references().size(), 1u);
  EXPECT_EQ(reference_folders().size(), 1u);
  EXPECT_EQ(committed.size(), 1u);
}

// Stopped once its text is read or once its card is made, the import leaves nothing behind.
TEST_F(ImportPipeline, AStoppedImportStoresNothing) {
  for (int stop_at : {1, 2}) {
    int asked = 0;
    ImportOptions options{.stop = [&] { return ++asked == stop_at; }};
    EXPECT_THROW(import_pdf(context(model(model_card)), article(), options), ModelCallStopped) << stop_at;
    EXPECT_EQ(asked, stop_at);
  }
  EXPECT_TRUE(list_references().empty());
  EXPECT_TRUE(reference_folders().empty());
  EXPECT_TRUE(committed.empty());
}

// A pending card is completed with the context's model and sources: their bibliographic fields
// win, the model's summary stays.
TEST_F(ImportPipeline, RegeneratingACardUsesTheContext) {
  ImportedReference pending = import_pdf(context(no_model), article());
  ASSERT_TRUE(pending.record.card_pending);

  std::optional<ReferenceRecord> completed =
      regenerate_card(context(model(model_card), {answering(source_record())}), pending.record);
  ASSERT_TRUE(completed);
  EXPECT_FALSE(completed->card_pending);
  EXPECT_EQ(completed->card_source, "model");
  EXPECT_EQ(completed->title, "The source's title");
  EXPECT_EQ(completed->authors, std::vector<std::string>{"Source Author"});
  EXPECT_EQ(completed->abstract, "The model's summary.");
  EXPECT_EQ(completed->volume, "7");
}

// Which DOI the sources are asked about, and what the card keeps when they find none.
TEST(CardWithSources, DoiPrecedence) {
  struct Case {
    const char* name;
    CardBasis basis;
    std::string own_doi;  // the model's, or the importer's on an article basis
    PdfMetadata metadata;
    std::string text;
    std::string asked;  // the DOI the source is asked about
    std::string kept;   // the card's DOI when the source finds none
  } cases[] = {
      {"PDF entries first",
       CardBasis::model,
       "10.1000/model",
       {{"Subject", "doi:10.1000/PDF"}},
       "Body 10.1000/text",
       "10.1000/pdf",
       "10.1000/pdf"},
      {"then the text", CardBasis::model, "10.1000/model", {}, "Body 10.1000/text", "10.1000/text", "10.1000/text"},
      {"then the model's", CardBasis::model, "doi:10.1000/Model", {}, "Body", "10.1000/model", "10.1000/model"},
      {"a model's non-DOI stays", CardBasis::model, "garbage", {}, "Body", "", "garbage"},
      {"completion drops it", CardBasis::completion, "garbage", {}, "Body", "", ""},
      {"the importer's first",
       CardBasis::article,
       "10.1000/given",
       {{"doi", "10.1000/pdf"}},
       "",
       "10.1000/given",
       "10.1000/given"},
      {"then the article's", CardBasis::article, "", {{"doi", "10.1000/pdf"}}, "", "10.1000/pdf", "10.1000/pdf"},
  };
  for (const Case& c : cases) {
    auto source = answering({});
    ParsedPDF parsed;
    parsed.text = c.text;
    parsed.metadata = c.metadata;
    InformationCard card = card_with_sources({.title = kTitle, .doi = c.own_doi}, c.basis, parsed, {source});
    ASSERT_EQ(source->asked.size(), 1u) << c.name;
    EXPECT_EQ(source->asked[0].card.doi, c.asked) << c.name;
    EXPECT_EQ(card.doi, c.kept) << c.name;
  }
}

}  // namespace
}  // namespace carrel
