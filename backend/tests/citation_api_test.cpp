// GET /references/{id}/apa on the real carrel-backend, reviews answered by the Messages API
// stand-in through the relay settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data_dir.hpp"
#include "messages_api_server.hpp"
#include "repository.hpp"
#include "test_support.hpp"

namespace {

using carrel::testing::BackendProcess;
using carrel::testing::FakeMessagesApi;
using carrel::testing::TempDir;
using json = nlohmann::json;

const char* kId = "0123456789abcdef0123456789abcdef";
// The draft the backend builds from the reference below: "John A. Smith" becomes "Smith, J. A.",
// "Lee, Kim" becomes "Lee, K.", and pages "45-67" take an en dash.
const char* kDraft = "Smith, J. A., & Lee, K. (2020). Effects of X on Y. Journal of Z, 12(3), 45–67.";

// Writes one reference into the data directory the backend of `dir` will use.
void add_reference(const TempDir& dir) {
  // The data directory is set and the database initialised before the insert, so the backend
  // started later on `dir` finds this row.
  carrel::set_data_directory(dir.path() / "data");
  carrel::init_db();
  carrel::insert_reference(kId,
                           {.title = "Effects of X on Y.",
                            .authors = {"John A. Smith", "Lee, Kim"},
                            .year = 2020,
                            .journal = "Journal of Z",
                            .volume = "12",
                            .issue = "3",
                            .pages = "45-67"},
                           "", "");
}

json get(const BackendProcess& backend, const std::string& path, int expected_status) {
  auto res = backend.client()->Get(path);
  EXPECT_TRUE(res) << path;
  // A missing response yields a null json, so callers fail on the comparison instead of
  // dereferencing nothing. The body is parsed whatever its status.
  if (!res) return nullptr;
  EXPECT_EQ(res->status, expected_status) << path << ": " << res->body;
  return json::parse(res->body);
}

json apa(const std::string& draft, bool reviewed, const json& review_error) {
  // The expected body of the route. Here `reviewed` is true only for an accepted model correction,
  // and `review_error` is null when there is no reason to report.
  return json{{"reference_id", kId}, {"apa", draft}, {"reviewed", reviewed}, {"review_error", review_error}};
}

class CitationApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fake API is created before the backend, whose proxy URL needs its address. Teardown
    // deletes the backend first.
    api_ = new FakeMessagesApi();
    dir_ = new TempDir();
    add_reference(*dir_);
    backend_ = new BackendProcess(
        dir_->path(),
        {{"CARREL_AI_MODE", "proxy"}, {"CARREL_PROXY_URL", api_->base_url()}, {"CARREL_PROXY_TOKEN", "relay-token"}});
  }
  static void TearDownTestSuite() {
    delete backend_;
    delete dir_;
    delete api_;
  }

  static inline FakeMessagesApi* api_ = nullptr;
  static inline TempDir* dir_ = nullptr;
  static inline BackendProcess* backend_ = nullptr;
};

TEST_F(CitationApi, DraftWithoutReview) {
  std::size_t calls = api_->request_count();
  // An absent flag, "false", "FALSE" and "0" all mean no review, and the unchanged request count
  // shows no model call.
  for (const char* query : {"", "?review=false", "?review=FALSE", "?review=0"})
    EXPECT_EQ(get(*backend_, std::string("/references/") + kId + "/apa" + query, 200), apa(kDraft, false, nullptr));
  EXPECT_EQ(api_->request_count(), calls);
}

TEST_F(CitationApi, ReviewOutcomes) {
  struct Case {
    const char* query;
    FakeMessagesApi::Reply reply;
    json answer;
  };
  const std::string corrected = "Smith, J. A., & Lee, K. (2020). Effects of X on Y. *Journal of Z*, 12(3), 45–67.";
  // "TRUE", "1" and "True" still call the model, as the request count shows. The padded correction
  // is trimmed and accepted. A reply equal to the draft, an empty content array and a tool_use
  // block all give the draft unreviewed, with no error.
  const Case cases[] = {
      {"true", FakeMessagesApi::text({"  " + corrected + " "}), apa(corrected, true, nullptr)},
      {"TRUE", FakeMessagesApi::text({kDraft}), apa(kDraft, false, nullptr)},
      {"1", FakeMessagesApi::content(nlohmann::ordered_json::array()), apa(kDraft, false, nullptr)},
      {"True", FakeMessagesApi::tool_use("anything", {{"a", 1}}), apa(kDraft, false, nullptr)},
  };
  for (const auto& c : cases) {
    api_->push(c.reply);
    std::size_t calls = api_->request_count();
    EXPECT_EQ(get(*backend_, std::string("/references/") + kId + "/apa?review=" + c.query, 200), c.answer) << c.query;
    ASSERT_EQ(api_->request_count(), calls + 1);
    // The relay token is sent as the x-api-key header.
    EXPECT_EQ(api_->requests().back().header("x-api-key"), "relay-token");
    EXPECT_NE(api_->requests().back().body.find(kDraft), std::string::npos);  // the draft goes to the model
  }
}

// A reply that is not a single citation of this reference (apa_review_test has the rules) is never
// answered as the citation: the draft comes back with the reason.
TEST_F(CitationApi, ChatterIsNeverTakenAsTheCitation) {
  const std::string draft = kDraft;
  struct Case {
    std::string reply;
    std::string reason;
  };
  const Case cases[] = {
      {"Here is the corrected citation:\n\n**" + draft + "**",
       "The reviewed citation was not used: it is more than one paragraph."},
      {"Here is the corrected citation: " + draft,
       "The reviewed citation was not used: it does not begin with the first author (Smith), as a citation of this "
       "reference does."},
      {"**" + draft + "**", "The reviewed citation was not used: it uses Markdown emphasis (** or __)."},
      {"Smith, J. A., & Lee, K. (2020). *Effects of X on Y*. Journal of Z, 12(3), 45–67.",
       "The reviewed citation was not used: it sets \"Effects of X on Y\" in italics; APA sets only the journal name "
       "and volume so."},
  };
  for (const auto& c : cases) {
    api_->push(FakeMessagesApi::text({c.reply}));
    // In every case the answer stays 200, with the draft and the rejection reason as
    // `review_error`.
    EXPECT_EQ(get(*backend_, std::string("/references/") + kId + "/apa?review=true", 200), apa(kDraft, false, c.reason))
        << c.reply;
  }
}

TEST_F(CitationApi, ReviewFailuresComeBackBesideTheDraft) {
  // An auth error, an overload and a non-JSON 200 reply all leave the draft in place with a
  // non-empty error, and the status stays 200.
  const FakeMessagesApi::Reply failures[] = {
      FakeMessagesApi::error(401, "authentication_error", "invalid x-api-key"),
      FakeMessagesApi::error(529, "overloaded_error", "Overloaded"),
      FakeMessagesApi::raw(200, "<html>gateway</html>", "text/html"),
  };
  for (const auto& reply : failures) {
    api_->push(reply);
    json answer = get(*backend_, std::string("/references/") + kId + "/apa?review=true", 200);
    EXPECT_EQ(answer["apa"], kDraft);
    EXPECT_EQ(answer["reviewed"], false);
    ASSERT_TRUE(answer["review_error"].is_string()) << answer;
    EXPECT_FALSE(answer["review_error"].get<std::string>().empty());
  }
}

TEST_F(CitationApi, BadFlagAndMissingReference) {
  // An unparsable flag gives 422, with the query parameter named in the first detail's `loc`.
  json invalid = get(*backend_, std::string("/references/") + kId + "/apa?review=maybe", 422);
  ASSERT_TRUE(invalid["detail"].is_array());
  EXPECT_EQ(invalid["detail"][0]["loc"], json({"query", "review"}));

  std::size_t calls = api_->request_count();
  // An unknown id gives 404 with or without review, and the model is never called.
  for (const char* query : {"", "?review=true"})
    EXPECT_EQ(get(*backend_, std::string("/references/ffffffffffffffffffffffffffffffff/apa") + query, 404),
              json({{"detail", "Reference not found."}}));
  EXPECT_EQ(api_->request_count(), calls);
}

TEST(CitationApiWithoutAi, ConfigurationErrorComesBackBesideTheDraft) {
  TempDir dir;
  add_reference(dir);
  // No proxy settings are passed here, so the review cannot run and its configuration error comes
  // back beside the draft.
  BackendProcess backend(dir.path());
  EXPECT_EQ(get(backend, std::string("/references/") + kId + "/apa?review=true", 200),
            apa(kDraft, false, "ANTHROPIC_API_KEY is missing. Create backend/.env from backend/.env.example."));
}

}  // namespace
