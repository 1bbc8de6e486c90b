// Notices of retraction and correction: read from Crossref's works that update a DOI (a table of
// update types, other DOIs ignored), and through the real backend asked about in the background,
// kept without duplicates when asked again, kept when Crossref is out of reach, and carried by
// the record, the list, the search hits and the chat's sources and prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "library_backend.hpp"
#include "notices.hpp"
#include "pdf_fixtures.hpp"

namespace carrel::testing {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Builds one Crossref update-to item: the DOI it updates, its type (also used as the label) and a
// date-parts array, which may be empty.
OJson update(const std::string& doi, const std::string& type, OJson date_parts) {
  return {{"DOI", doi}, {"type", type}, {"label", type}, {"updated", {{"date-parts", date_parts}}}};
}

OJson notice_work(const std::string& doi, std::vector<OJson> updates) { return {{"DOI", doi}, {"update-to", updates}}; }

TEST(NoticesFromWorks, Table) {
  const std::string doi = "10.5555/Trial.1";
  // The second item targets the trial as a resolver URL in other case. The "other" item targets
  // another paper and must be ignored.
  OJson items = OJson::array({
      notice_work("10.5555/RETRACT", {update(doi, "retraction", {{2021, 3, 4}})}),
      notice_work("10.5555/fix", {update("https://doi.org/10.5555/trial.1", "correction", {{2020, 11}})}),
      notice_work("10.5555/eoc", {update(doi, "expression_of_concern", {{2020}})}),
      notice_work("10.5555/gone", {update(doi, "Withdrawal", {{2022, 1, 2}})}),
      notice_work("10.5555/other", {update("10.5555/another.paper", "retraction", {{2019, 1, 1}})}),
      notice_work("10.5555/eoc", {update(doi, "expression_of_concern", {{2020}})}),  // listed twice
      notice_work("10.5555/nodate", {update(doi, "erratum", OJson::array())}),
      OJson{{"DOI", "10.5555/plain"}},  // no update-to
  });
  // Notices are ordered by date, the undated one first. Kinds and DOIs are lowercased, the
  // duplicate appears once, and dates become YYYY, YYYY-MM or YYYY-MM-DD with zero padding.
  std::vector<Notice> expected = {
      {"erratum", "10.5555/nodate", ""},
      {"expression_of_concern", "10.5555/eoc", "2020"},
      {"correction", "10.5555/fix", "2020-11"},
      {"retraction", "10.5555/retract", "2021-03-04"},
      {"withdrawal", "10.5555/gone", "2022-01-02"},
  };
  EXPECT_EQ(notices_from_works(items, doi), expected);
  EXPECT_TRUE(notices_from_works(items, "10.5555/unrelated").empty());
  // An object where an array of works is expected gives no notices rather than an error.
  EXPECT_TRUE(notices_from_works(OJson::object(), doi).empty());
}

const std::string kDoi = "10.5555/carrel.notices.1";

class NoticesApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zero check interval keeps the test from waiting on the background check. A score floor of
    // -1 keeps the one imported reference from being filtered out of search and chat.
    lib_ = std::make_unique<LibraryBackend>(
        Env{{"CARREL_NOTICE_CHECK_INTERVAL_SECONDS", "0"}, {"CARREL_RAG_MIN_SCORE", "-1"}});
    // The stub answers the updates query for kDoi with a retraction of it and a correction of
    // another DOI, which must not be kept.
    lib_->crossref.on_updates(
        kDoi, CrossrefServer::Reply(
                  200, CrossrefServer::search_body(Json::array({
                           Json(notice_work("10.5555/retraction.1", {update(kDoi, "retraction", {{2023, 5, 6}})})),
                           Json(notice_work("10.5555/other.1", {update("10.5555/x", "correction", {{2023}})})),
                       }))));
    // The queued card reply is what the import's model call consumes, giving the record kDoi.
    lib_->ai.push(LibraryBackend::card_reply("Retracted glucose trial", kDoi));
    auto res =
        lib_->upload("/references/import", "r.pdf", make_pdf(article_layout("Retracted glucose trial", 3, kDoi)));
    ASSERT_EQ(res->status, 200) << res->body;
    id_ = Json::parse(res->body)["id"];
  }

  // Waits until no reference is due for a check, then answers the health's notices object.
  Json settled_notices() {
    Json notices;
    // Polls up to 250 times at 20 ms, about five seconds. If nothing settles it returns the last
    // answer, and the caller's assertions fail.
    for (int i = 0; i < 250; ++i) {
      notices = Json::parse(lib_->get("/health")->body)["notices"];
      if (notices["due"] == 0 && notices["status"] != "checking") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return notices;
  }

  std::unique_ptr<LibraryBackend> lib_;
  std::string id_;
};

TEST_F(NoticesApi, AskedAboutInTheBackgroundAndCarriedEverywhere) {
  Json health = settled_notices();
  EXPECT_EQ(health["status"], "idle");
  EXPECT_TRUE(health["last_check"].is_string());
  const Json expected =
      Json::array({{{"kind", "retraction"}, {"doi", "10.5555/retraction.1"}, {"date", "2023-05-06"}}});
  EXPECT_EQ(Json::parse(lib_->get("/references/" + id_)->body)["notices"], expected);
  EXPECT_EQ(Json::parse(lib_->get("/references")->body)[0]["notices"], expected);
  Json hits = Json::parse(lib_->post_json("/search/semantic", {{"query", "glucose"}})->body);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["notices"], expected);

  lib_->ai.push(FakeMessagesApi::text({"It was a glucose trial [1]."}));
  Json chat = Json::parse(lib_->post_json("/chat", {{"question", "What about glucose?"}})->body);
  EXPECT_EQ(chat["used_chunks"][0]["notices"], expected);
  std::string prompt = lib_->ai.requests().back().json()["messages"][0]["content"];
  // The notices reach the model as JSON inside the prompt text, not only in the response.
  EXPECT_NE(prompt.find("\"notices\": [{\"kind\": \"retraction\""), std::string::npos);

  // Asked again (a week later): the same notices, no duplicates.
  lib_->execute_sql("UPDATE \"references\" SET notices_checked_at = '2000-01-01T00:00:00+00:00'");
  settled_notices();
  EXPECT_EQ(Json::parse(lib_->get("/references/" + id_)->body)["notices"], expected);
  EXPECT_EQ(lib_->scalar("SELECT COUNT(*) FROM notices"), 1);
}

TEST_F(NoticesApi, CrossrefOutOfReachKeepsWhatWasKnown) {
  settled_notices();
  // From here Crossref answers 503 for the same DOI.
  lib_->crossref.on_updates(kDoi, CrossrefServer::Reply(503, "down"));
  lib_->execute_sql("UPDATE \"references\" SET notices_checked_at = '2000-01-01T00:00:00+00:00'");
  Json health = Json::object();
  // Polls until the status turns offline or the tries run out.
  for (int i = 0; i < 250 && health.value("status", "") != "offline"; ++i) {
    health = Json::parse(lib_->get("/health")->body)["notices"];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(health["status"], "offline");
  // A failed check leaves the reference due.
  EXPECT_EQ(health["due"], 1);
  // The notice from the first check survives the failed one.
  EXPECT_EQ(Json::parse(lib_->get("/references/" + id_)->body)["notices"].size(), 1u);

  // With lookups off nothing is asked and nothing fails.
  lib_->execute_sql("DELETE FROM notices");
  // A backend with lookups turned off reports the status off.
  auto off = std::make_unique<LibraryBackend>(Env{{"CARREL_CROSSREF_LOOKUP", "off"}});
  EXPECT_EQ(Json::parse(off->get("/health")->body)["notices"]["status"], "off");
}

}  // namespace
}  // namespace carrel::testing
