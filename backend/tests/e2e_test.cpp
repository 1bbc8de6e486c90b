// End to end: the real carrel-backend over HTTP with the real AI client, Crossref client and
// embedding model against loopback stand-ins. A library is built by upload and by path, then
// listed, faceted, read, cited, searched, asked and pruned; imports run eight at once while the
// health endpoint is polled; hundreds of damaged PDFs go through extraction and import.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "library_backend.hpp"
#include "pdf_fixtures.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace carrel::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The fixed answer the service gives when no chunk is left to answer from.
const char* kInsufficient = "資訊不足：目前檢索到的來源不足以回答這個問題。";

// Dereferences the result, so it is only used on requests that got an answer.
Json body_of(const httplib::Result& res) { return Json::parse(res->body); }

// Builds the card input for a save_information_card tool reply: the given year, study type and
// single author. The keyword is "glucose" for "rct" and "mobilisation" otherwise, and the abstract
// is derived from the title.
Json card_with(const std::string& title, int year, const std::string& category, const std::string& author) {
  Json card = LibraryBackend::card(title);
  card["year"] = year;
  card["study_type_category"] = category;
  card["authors"] = {author};
  card["keywords"] = {category == "rct" ? "glucose" : "mobilisation"};
  card["abstract"] = "Summary of: " + title;
  return card;
}

// Ids in the order the list returns them, so that tests can check the ranking as well as the
// membership.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const Json& r : list) ids.push_back(r["id"]);
  return ids;
}

TEST(EndToEnd, LibraryFromImportToDeletion) {
  // Every chunk passes both thresholds, whatever the fixture model scores.
  LibraryBackend lib(Env{{"CARREL_RAG_MIN_SCORE", "-1"}, {"CARREL_SEARCH_MIN_SCORE", "-1"}});
  const std::string glucose_title = "Glucose control and cardiovascular events in type 2 diabetes";
  const std::string stroke_title = "Early mobilisation after acute stroke: a cohort study";

  // Import by upload, with the DOI in the PDF and the work at Crossref.
  lib.crossref.on_work(
      "10.5555/carrel.e2e.1",
      CrossrefServer::Reply(200, CrossrefServer::work_body(CrossrefServer::work("10.5555/carrel.e2e.1", glucose_title,
                                                                                2021, "Diabetes Fixtures"))));
  // Queued reply for the model call made during this import.
  lib.ai.push(FakeMessagesApi::tool_use("save_information_card", card_with(glucose_title, 2021, "rct", "Lin Mei-Hua")));
  // The filename is not ASCII, and the PDF carries the DOI that the Crossref work above is
  // registered under.
  auto res =
      lib.upload("/references/import", "血糖.pdf", make_pdf(article_layout(glucose_title, 3, "10.5555/carrel.e2e.1")));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string glucose = body_of(res)["id"];
  // The model's card sets no journal, so this value comes from the Crossref work.
  EXPECT_EQ(body_of(res)["journal"], "Diabetes Fixtures");

  // Import by path.
  PdfLayout stroke_pdf = article_layout(stroke_title, 3);
  // The second page is given an English and a Chinese sentence about mobilisation.
  stroke_pdf.pages[1].lines = {"Patients mobilised within 24 hours after stroke walked sooner.",
                               "早期下床活動的中風病人較早恢復行走能力。"};
  write_file(lib.dir.path() / "incoming" / "stroke.pdf", make_pdf(stroke_pdf));
  lib.ai.push(FakeMessagesApi::tool_use("save_information_card", card_with(stroke_title, 2019, "cohort", "Wang Wei")));
  // Import by a file path on disk instead of an upload. The reported filename is the file's base
  // name.
  res = lib.post_json("/references/import_path", {{"path", (lib.dir.path() / "incoming" / "stroke.pdf").string()}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string stroke = body_of(res)["id"];
  EXPECT_EQ(body_of(res)["filename"], "stroke.pdf");

  // List (newest first), filters and facets.
  res = lib.get("/references");
  ASSERT_TRUE(res);
  // Newest first: the stroke study, imported second, leads.
  EXPECT_EQ(ids_of(body_of(res)), std::vector<std::string>({stroke, glucose}));
  // Both references pass year_min 2018 (2019 and 2021), so only the author filter removes the
  // glucose trial.
  res = lib.get("/references?author=Wang&year_min=2018");
  EXPECT_EQ(ids_of(body_of(res)), std::vector<std::string>({stroke}));
  res = lib.get("/index");
  ASSERT_TRUE(res);
  Json index = body_of(res);
  std::set<std::string> categories;
  for (const Json& item : index["study_types"]) categories.insert(item["name"]);
  EXPECT_EQ(categories, std::set<std::string>({"rct", "cohort"}));
  // Two distinct years, 2019 and 2021.
  EXPECT_EQ(index["years"].size(), 2u);

  // Detail and citation.
  res = lib.get("/references/" + glucose);
  ASSERT_TRUE(res);
  EXPECT_TRUE(body_of(res)["fulltext_preview"].get<std::string>().starts_with(glucose_title));
  // The assertions below run only on a 200 reply, so that an error body is not parsed as a
  // citation.
  res = lib.get("/references/" + glucose + "/apa");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  if (res->status == 200) {
    EXPECT_NE(body_of(res)["apa"].get<std::string>().find("https://doi.org/10.5555/carrel.e2e.1"), std::string::npos)
        << res->body;
  }

  // Semantic search: ranked chunks, filters respected, no threshold.
  res = lib.post_json("/search/semantic", {{"query", "glucose control"}, {"limit", 3}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json hits = body_of(res);
  ASSERT_FALSE(hits.empty());
  EXPECT_LE(hits.size(), 3u);
  // Hits must come in non-increasing score order.
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1]["score"], hits[i]["score"]);
  res = lib.post_json("/search/semantic", {{"query", "stroke"}, {"filters", {{"year", 2019}}}});
  // The year filter keeps only chunks of the 2019 stroke study.
  for (const Json& hit : body_of(res)) EXPECT_EQ(hit["reference_id"], stroke);

  // The list's text query: the keyword match first, then the other reference by meaning, once.
  res = lib.get("/references?q=Glucose%20control");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // The stroke study has no word of the query, and only appears because the thresholds of -1 let
  // every chunk through.
  EXPECT_EQ(ids_of(body_of(res)), std::vector<std::string>({glucose, stroke}));

  // Chat: the model's answer with its citation, every kept chunk in used_chunks.
  lib.ai.push(FakeMessagesApi::text({"Intensive glucose control lowered HbA1c [1]."}));
  // The question has surrounding spaces and the history holds one earlier turn. top_k caps the
  // chunks kept at 4.
  res = lib.post_json("/chat", {{"question", "  What did glucose control do?  "},
                                {"history", {{{"role", "user"}, {"content", "Hello"}}}},
                                {"top_k", 4}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json chat = body_of(res);
  EXPECT_EQ(chat["answer"], "Intensive glucose control lowered HbA1c [1].");
  ASSERT_EQ(chat["citations"].size(), 1u);
  ASSERT_FALSE(chat["used_chunks"].empty());
  EXPECT_LE(chat["used_chunks"].size(), 4u);
  // The first citation points at the same reference as source 1.
  EXPECT_EQ(chat["citations"][0]["reference_id"], chat["used_chunks"][0]["reference_id"]);
  // Chunks are numbered from 1 in the order they are kept.
  for (std::size_t i = 0; i < chat["used_chunks"].size(); ++i)
    EXPECT_EQ(chat["used_chunks"][i]["source_number"], i + 1);
  Json sent = lib.ai.requests().back().json();
  // The model sees the question trimmed, inside a JSON field of the first message.
  EXPECT_NE(sent["messages"][0]["content"].get<std::string>().find("\"question\": \"What did glucose control do?\""),
            std::string::npos);

  // Chat where no chunk passes the filters: the fixed answer, no model call.
  std::size_t calls = lib.ai.request_count();
  res = lib.post_json("/chat", {{"question", "Anything?"}, {"filters", {{"year", 1900}}}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // The whole reply is checked, so every list must be present and empty, not left out.
  EXPECT_EQ(body_of(res), Json({{"answer", kInsufficient},
                                {"citations", Json::array()},
                                {"used_chunks", Json::array()},
                                {"quotes", Json::array()}}));
  EXPECT_EQ(lib.ai.request_count(), calls);

  // Request checks.
  struct Case {
    const char* path;
    Json body;
    int status;
  } bad[] = {
      {"/chat", {{"question", "   "}}, 400},
      {"/chat", {{"question", ""}}, 422},
      {"/chat", {{"question", "q"}, {"top_k", 21}}, 422},
      {"/chat", {{"question", "q"}, {"history", {{{"role", "user"}}}}}, 422},
      {"/search/semantic", {{"query", ""}}, 422},
      {"/search/semantic", {{"query", "q"}, {"limit", 51}}, 422},
      {"/search/semantic", {{"query", "q"}, {"filters", "year"}}, 422},
  };
  for (const Case& c : bad) {
    res = lib.post_json(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body.dump() << " " << res->body;
  }
  res = lib.post_json("/chat", {{"question", "   "}});
  EXPECT_EQ(body_of(res)["detail"], "Question is empty.");

  // Deletion removes the row, its chunks and its folder.
  long long chunks_before = lib.count("chunks");
  res = lib.get("/references/" + glucose);
  long long glucose_chunks = body_of(res)["chunks_count"];
  res = lib.backend->client()->Delete("/references/" + glucose);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(lib.get("/references/" + glucose)->status, 404);
  EXPECT_EQ(lib.count("chunks"), chunks_before - glucose_chunks);
  // The stroke study's folder and files are all that remain. Each entry starts with its reference
  // id.
  for (const std::string& entry : lib.raw_listing()) EXPECT_TRUE(entry.starts_with(stroke)) << entry;
}

// Imports a glucose trial and a stroke study of three pages each.
void import_two_articles(LibraryBackend& lib) {
  for (const char* title : {"Glucose control in type 2 diabetes trial", "Early mobilisation after acute stroke"}) {
    lib.ai.push(LibraryBackend::card_reply(title));
    auto res = lib.upload("/references/import", "a.pdf", make_pdf(article_layout(title, 3)));
    ASSERT_EQ(res->status, 200) << res->body;
  }
}

TEST(EndToEnd, ScoresEqualToAThresholdPass) {
  LibraryBackend lib;
  ASSERT_NO_FATAL_FAILURE(import_two_articles(lib));
  // A query that matches no reference by its words, so that the list holds semantic matches only.
  const std::string question = "xylophone quartz";
  // Thresholds are left at their defaults here. The limit of 50 gathers all hits for the
  // comparison below.
  auto res = lib.post_json("/search/semantic", {{"query", question}, {"limit", 50}});
  ASSERT_TRUE(res);
  Json hits = body_of(res);
  // At least four hits ensures that some hits rank below the chosen threshold.
  ASSERT_GE(hits.size(), 4u);
  // Hits come in descending score order, so this is the third-best score.
  const double threshold = hits[2]["score"];
  char text[64];
  // %.17g prints enough digits for the text to parse back to exactly the same double. That makes
  // an equal score pass the threshold, rather than miss it by rounding.
  std::snprintf(text, sizeof text, "%.17g", threshold);

  // A second service on the same data and model, with both thresholds at exactly the third best
  // score.
  LibraryBackend strict(Env{{"CARREL_DATA_DIR", (lib.dir.path() / "data").string()},
                            {"CARREL_MODEL_CACHE_DIR", (lib.dir.path() / "models").string()},
                            {"CARREL_RAG_MIN_SCORE", text},
                            {"CARREL_SEARCH_MIN_SCORE", text}});
  strict.ai.push(FakeMessagesApi::text({"An answer [1]."}));
  res = strict.post_json("/chat", {{"question", question}, {"top_k", 20}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  std::vector<long long> expected, used;
  // The expected chunks are every hit at or above the threshold, in ranked order and capped at the
  // top_k of 20.
  for (const Json& hit : hits)
    if (hit["score"].get<double>() >= threshold && expected.size() < 20) expected.push_back(hit["chunk_id"]);
  Json answer = body_of(res);
  for (const Json& chunk : answer["used_chunks"]) used.push_back(chunk["chunk_id"]);
  EXPECT_EQ(used, expected);
  // At least the three best hits must pass, ties included.
  EXPECT_GE(used.size(), 3u);

  // The list query must return each passing hit's reference once, in the order of its first
  // passing hit.
  std::vector<std::string> references;
  for (const Json& hit : hits) {
    std::string id = hit["reference_id"];
    if (hit["score"].get<double>() >= threshold &&
        std::find(references.begin(), references.end(), id) == references.end())
      references.push_back(id);
  }
  res = strict.get("/references?q=xylophone%20quartz");
  ASSERT_TRUE(res);
  EXPECT_EQ(ids_of(body_of(res)), references);
}

// A chunk holding a rare word of the question counts at any threshold, unless meaning alone ranks.
TEST(EndToEnd, RareWordsPassEveryThreshold) {
  LibraryBackend lib;
  ASSERT_NO_FATAL_FAILURE(import_two_articles(lib));
  // The Env keeps the name `unreachable` as it stands. It points at the same data and model cache,
  // with a chat threshold of 2.
  Env unreachable{{"CARREL_DATA_DIR", (lib.dir.path() / "data").string()},
                  {"CARREL_MODEL_CACHE_DIR", (lib.dir.path() / "models").string()},
                  {"CARREL_RAG_MIN_SCORE", "2"}};
  LibraryBackend fused(unreachable);
  fused.ai.push(FakeMessagesApi::text({"Early mobilisation [1]."}));
  auto res = fused.post_json("/chat", {{"question", "When did mobilisation start?"}});
  ASSERT_EQ(res->status, 200) << res->body;
  Json used = body_of(res)["used_chunks"];
  // Only one chunk is used, the first of its reference, and its score is below the threshold. It
  // is let in because it holds the question's rare word.
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0]["chunk_index"], 0);
  EXPECT_EQ(used[0]["source_number"], 1);
  EXPECT_LT(used[0]["score"].get<double>(), 2.0);

  // With retrieval by meaning alone, the threshold of 2 removes every chunk. The fixed answer
  // comes back without any model reply being queued.
  unreachable["CARREL_RETRIEVAL"] = "semantic";
  LibraryBackend meaning(unreachable);
  res = meaning.post_json("/chat", {{"question", "When did mobilisation start?"}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(body_of(res)["answer"], kInsufficient);
  EXPECT_TRUE(body_of(res)["used_chunks"].empty());
}

// A kill at any moment of an import leaves, once the program starts again, either the whole
// reference (row, chunks, folder) or nothing at all.
TEST(EndToEnd, KilledImportsLeaveAllOrNothing) {
  LibraryBackend lib;
  // Twelve pages make the work after the model call last long enough for the later kill points to
  // land inside it.
  const std::string pdf = make_pdf(article_layout("Glucose control in type 2 diabetes trial", 12));
  struct Point {
    const char* name;
    double model_seconds;  // how long the model takes to answer
    int kill_after_ms;
  };
  // The first point delays the model by 3 s and kills at 400 ms, which is inside the model call.
  // The others answer at once and kill at growing delays.
  const std::vector<Point> points = {{"while the model is asked", 3.0, 400},
                                     {"just after the model", 0, 60},
                                     {"during the work after the model", 0, 150},
                                     {"later", 0, 300},
                                     {"later still", 0, 600}};
  int whole = 0, nothing = 0;
  for (const Point& p : points) {
    // A snapshot of rows, chunks and files, to compare with the state after the restart.
    const long long references = lib.count("references"), chunks = lib.count("chunks");
    const std::vector<std::string> listing = lib.raw_listing();
    lib.ai.push(LibraryBackend::card_reply("Glucose control in type 2 diabetes trial").delayed(p.model_seconds));
    // The upload runs on its own thread because the kill cuts its connection. It is joined before
    // the restart.
    std::thread upload([&] { lib.upload("/references/import", "a.pdf", pdf); });
    std::this_thread::sleep_for(std::chrono::milliseconds(p.kill_after_ms));
    ::kill(lib.backend->pid(), SIGKILL);
    upload.join();
    lib.restart();

    // An unchanged reference count means nothing is expected to remain. Otherwise exactly one
    // whole reference must have been added.
    if (lib.count("references") == references) {
      ++nothing;
      EXPECT_EQ(lib.count("chunks"), chunks) << p.name;
      EXPECT_EQ(lib.raw_listing(), listing) << p.name;
    } else {
      ++whole;
      EXPECT_EQ(lib.count("references"), references + 1) << p.name;
      EXPECT_GT(lib.count("chunks"), chunks) << p.name;
      EXPECT_EQ(lib.raw_listing().size(), listing.size() + 3) << p.name;  // the folder and its two files
    }
  }
  // How many points leave a whole reference depends on timing, so only at least one empty outcome
  // is required. The split is printed.
  EXPECT_GE(nothing, 1);
  std::cout << "killed imports: " << whole << " whole, " << nothing << " left nothing\n";
}

// Of two deletes of one reference at once, exactly one succeeds.
TEST(EndToEnd, DeletingTwiceAtOnceSucceedsOnce) {
  LibraryBackend lib;
  for (int round = 0; round < 10; ++round) {
    auto res = lib.upload("/references/import", "a.pdf", make_pdf(article_layout("Trial " + std::to_string(round), 2)));
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string id = body_of(res)["id"];
    // Each thread writes only its own element, through a reference taken before any thread starts.
    // -1 marks a delete that got no answer.
    std::vector<int> statuses(2);
    std::vector<std::thread> deletes;
    for (int& status : statuses) {
      deletes.emplace_back([&] {
        auto r = lib.backend->client()->Delete("/references/" + id);
        status = r ? r->status : -1;
      });
    }
    for (auto& t : deletes) t.join();
    std::sort(statuses.begin(), statuses.end());
    // Sorted, the statuses must be exactly one 200 and one 404, whichever thread won.
    EXPECT_EQ(statuses, (std::vector<int>{200, 404})) << "round " << round;
  }
  EXPECT_EQ(lib.count("references"), 0);
  EXPECT_TRUE(lib.raw_listing().empty());
}

// With no references stored, the list query, semantic search and chat all answer without a model
// call. Health still reports the embedding model as not loaded.
TEST(EndToEnd, QueriesOverAnEmptyLibraryNeverLoadTheModel) {
  LibraryBackend lib;
  auto res = lib.get("/references?q=glucose");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(body_of(res), Json::array());
  res = lib.post_json("/search/semantic", {{"query", "glucose"}});
  EXPECT_EQ(body_of(res), Json::array());
  res = lib.post_json("/chat", {{"question", "glucose?"}});
  EXPECT_EQ(body_of(res)["answer"], kInsufficient);
  EXPECT_EQ(lib.ai.request_count(), 0u);
  EXPECT_EQ(body_of(lib.get("/health"))["embedding_status"], "not_loaded");

  // An unconfigured client fails the chat even when there is nothing to answer from.
  LibraryBackend unconfigured(Env{{"CARREL_PROXY_URL", "<unset>"}});
  res = unconfigured.post_json("/chat", {{"question", "glucose?"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(body_of(res)["detail"], "CARREL_PROXY_URL is missing for proxy AI mode.");
}

TEST(EndToEnd, EightImportsAtOnceWhileHealthIsPolled) {
  LibraryBackend lib;
  // Every card reply takes a while, so that all eight imports are inside the model call at once.
  lib.ai.set_fallback(LibraryBackend::card_reply("Concurrent import of a glucose trial").delayed(2.0));
  constexpr int kImports = 8;
  std::vector<std::string> pdfs;
  for (int i = 0; i < kImports; ++i)
    pdfs.push_back(make_pdf(article_layout("Concurrent article " + std::to_string(i), 3)));

  std::atomic<int> finished{0};
  // An empty optional marks an import that got no answer, as opposed to a non-200 status.
  std::vector<std::optional<int>> statuses(kImports);
  std::vector<std::string> ids(kImports);
  std::vector<std::thread> imports;
  for (int i = 0; i < kImports; ++i) {
    imports.emplace_back([&, i] {
      auto res = lib.upload("/references/import", "paper" + std::to_string(i) + ".pdf", pdfs[i]);
      if (res) {
        statuses[i] = res->status;
        if (res->status == 200) ids[i] = body_of(res)["id"];
      }
      ++finished;
    });
  }
  std::atomic<bool> polling{true};
  std::atomic<int> health_answers{0}, health_failures{0};
  std::thread poller([&] {
    while (polling) {
      auto res = lib.get("/health");
      (res && res->status == 200 ? health_answers : health_failures)++;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Once all eight imports wait on the model, health still answers before any of them ends.
  for (int i = 0; i < 500 && lib.ai.request_count() < kImports; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Up to 5 s (500 × 10 ms) is allowed for all eight requests to reach the model.
  EXPECT_EQ(lib.ai.request_count(), static_cast<std::size_t>(kImports));
  int answers_before = health_answers;
  auto res = lib.get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // No import has finished while health answers, so health is not held up behind imports that are
  // waiting on the model.
  EXPECT_EQ(finished.load(), 0);
  for (auto& t : imports) t.join();
  polling = false;
  poller.join();
  EXPECT_GE(health_answers.load(), answers_before);
  EXPECT_EQ(health_failures.load(), 0);

  long long chunks = 0;
  int succeeded = 0;
  // Chunk totals are summed from each detail reply, to check them against the table count below.
  for (int i = 0; i < kImports; ++i) {
    ASSERT_TRUE(statuses[i]) << "import " << i << " got no answer";
    EXPECT_EQ(*statuses[i], 200) << "import " << i;
    if (*statuses[i] != 200) continue;
    ++succeeded;
    auto detail = lib.get("/references/" + ids[i]);
    ASSERT_EQ(detail->status, 200);
    EXPECT_GT(body_of(detail)["chunks_count"], 0);
    chunks += body_of(detail)["chunks_count"].get<long long>();
  }
  EXPECT_EQ(lib.count("references"), succeeded);
  EXPECT_EQ(lib.count("chunks"), chunks);
  EXPECT_EQ(lib.raw_listing().size(), 3u * succeeded);  // a folder, the PDF and the text per reference
}

// A minute of everything at once: imports, deletes, searches, lists, chat and health. No request
// fails (in particular none with a locked database) and the store agrees with itself afterwards.
TEST(EndToEnd, AMinuteOfConcurrentWorkLeavesAConsistentStore) {
  LibraryBackend lib;
  // The duration defaults to 60 s, and CARREL_STRESS_SECONDS can set it to any whole number of
  // seconds.
  const auto seconds =
      std::chrono::seconds(env_get("CARREL_STRESS_SECONDS") ? std::stoi(*env_get("CARREL_STRESS_SECONDS")) : 60);
  const auto until = std::chrono::steady_clock::now() + seconds;
  auto running = [&] { return std::chrono::steady_clock::now() < until; };

  std::mutex mutex;
  std::vector<std::string> failures;  // "request: status body"
  std::vector<std::string> imported, deleted;
  std::atomic<int> requests{0};
  // Counts every request and records each one that does not return the expected status, under the
  // mutex. It returns false so that an importer skips reading an id from a failed reply.
  auto check = [&](const std::string& what, const httplib::Result& res, int expected = 200) {
    ++requests;
    if (res && res->status == expected) return true;
    std::lock_guard lock(mutex);
    failures.push_back(what + ": " + (res ? std::to_string(res->status) + " " + res->body : "no answer"));
    return false;
  };

  std::vector<std::thread> workers;
  // Two importers with distinct title prefixes, so that every title is unique.
  for (int importer = 0; importer < 2; ++importer) {
    workers.emplace_back([&, importer] {
      for (int n = 0; running(); ++n) {
        const std::string title =
            "Stress article " + std::to_string(importer) + "-" + std::to_string(n) + " on glucose";
        auto res = lib.upload("/references/import", "s.pdf", make_pdf(article_layout(title, 2)));
        if (!check("import", res)) continue;
        std::lock_guard lock(mutex);
        imported.push_back(body_of(res)["id"]);
      }
    });
  }
  // The entries of `imported` before index deleted.size() are the deleted ids. A random live id is
  // swapped into that slot and marked deleted, so the rest of the vector stays exactly the live
  // set. It only deletes while more than three live references remain.
  workers.emplace_back([&] {
    // A fixed seed gives the same sequence of picks on every run.
    std::mt19937 rng(7);
    while (running()) {
      std::string id;
      {
        std::lock_guard lock(mutex);
        if (imported.size() > deleted.size() + 3) {
          id = imported[deleted.size() + rng() % (imported.size() - deleted.size())];
          std::swap(*std::find(imported.begin(), imported.end(), id), imported[deleted.size()]);
          deleted.push_back(id);
        }
      }
      if (!id.empty()) check("delete", lib.backend->client()->Delete("/references/" + id));
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  for (int reader = 0; reader < 2; ++reader) {
    workers.emplace_back([&, reader] {
      for (int n = 0; running(); ++n) {
        // The two readers are offset by one kind, so that they never send the same kind of request
        // at the same time.
        switch ((n + reader) % 5) {
          case 0:
            check("search", lib.post_json("/search/semantic", {{"query", "glucose control"}, {"top_k", 8}}));
            break;
          case 1:
            check("list query", lib.get("/references?q=stress"));
            break;
          case 2:
            check("list", lib.get("/references?year=2024&study_type=rct"));
            break;
          case 3:
            check("facets", lib.get("/index"));
            break;
          default:
            check("chat", lib.post_json("/chat", {{"question", "What did the glucose trials find?"}}));
        }
      }
    });
  }
  workers.emplace_back([&] {
    while (running()) {
      check("health", lib.get("/health"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (auto& t : workers) t.join();

  // Failures are reported from the main thread once every worker has finished.
  for (const std::string& f : failures) ADD_FAILURE() << f;
  std::cout << requests.load() << " requests, " << imported.size() << " imports, " << deleted.size() << " deletes\n";
  ASSERT_GT(imported.size(), deleted.size());

  // Exactly the references imported and not deleted remain, each whole.
  std::set<std::string> expected(imported.begin() + static_cast<std::ptrdiff_t>(deleted.size()), imported.end());
  Json list = body_of(lib.get("/references"));
  std::vector<std::string> listed = ids_of(list);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
  long long chunks = 0;
  for (const std::string& id : expected)
    chunks += body_of(lib.get("/references/" + id))["chunks_count"].get<long long>();
  EXPECT_EQ(lib.count("chunks"), chunks);
  EXPECT_EQ(lib.raw_listing().size(), 3 * expected.size());  // a folder, the PDF and the text per reference
  // No chunk_windows row may be left for a chunk that was deleted.
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM chunk_windows WHERE chunk_id NOT IN (SELECT id FROM chunks)"), 0);
  // SQLite's integrity check must report only "ok".
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
  // The special 'integrity-check' insert of SQLite FTS5 fails if the chunk_words full-text index
  // disagrees with its content.
  EXPECT_NO_THROW(lib.execute_sql("INSERT INTO chunk_words(chunk_words) VALUES ('integrity-check')"));
  // Search must not return any chunk of a deleted reference.
  for (const Json& hit : body_of(lib.post_json("/search/semantic", {{"query", "glucose"}, {"top_k", 50}}))) {
    EXPECT_TRUE(expected.count(hit["reference_id"].get<std::string>())) << hit.dump();
  }
}

// Damaged copies of a valid article: bytes flipped, cut short, sections swapped, random bytes.
std::vector<std::string> mutations(const std::string& pdf, int count) {
  // A fixed seed makes every run damage the file in the same way.
  std::mt19937 rng(20261215);
  // Uniform over [0, n - 1], so n must be at least 1.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string m = pdf;
    // Five kinds of damage in turn, two of them byte flips, so flips make up two fifths of the
    // set.
    switch (i % 5) {
      case 0:  // a few bytes flipped
      case 1:
        // 1 to 24 bytes are picked, possibly the same one twice. XOR with a value from 1 to 255
        // always changes a byte, though a second flip of the same byte can restore it.
        for (int k = 0, n = 1 + static_cast<int>(pick(24)); k < n; ++k)
          m[pick(m.size())] ^= static_cast<char>(1 + pick(255));
        break;
      case 2:  // cut short
        // The new size is below the original, so the copy is always shorter by at least one byte.
        m.resize(pick(m.size()));
        break;
      case 3: {  // a stretch overwritten by another stretch of the file
        std::size_t from = pick(m.size()), to = pick(m.size()),
                    n = std::min({pick(400) + 1, m.size() - from, m.size() - to});
        m.replace(to, n, pdf.substr(from, n));
        break;
      }
      default: {  // random bytes behind a PDF header
        // A valid header followed by 0 to 3999 random bytes.
        m = "%PDF-1.7\n";
        for (std::size_t k = 0, n = pick(4000); k < n; ++k) m += static_cast<char>(pick(256));
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

TEST(EndToEnd, DamagedPdfsNeverBreakTheService) {
  LibraryBackend lib;
  PdfLayout layout = article_layout("Damaged copies of a glucose article", 3, "10.5555/carrel.damaged.1");
  std::vector<std::string> inputs = mutations(make_pdf(layout), 200);
  // The second batch damages a copy of the PDF locked for its owner only.
  layout.lock = PdfLock::owner_only;
  for (std::string& m : mutations(make_pdf(layout), 100)) inputs.push_back(std::move(m));

  std::set<std::string> imported;
  std::mutex mutex;
  std::atomic<int> unanswered{0}, unexpected{0};
  // Each thread sends every second input. Inputs whose index is a multiple of 3 go to import and
  // the rest to parse.
  auto send = [&](std::size_t first) {
    for (std::size_t i = first; i < inputs.size(); i += 2) {
      const char* path = i % 3 == 0 ? "/references/import" : "/parse";
      auto res = lib.upload(path, "damaged.pdf", inputs[i]);
      if (!res) {
        ++unanswered;
        continue;
      }
      // 200, 400, 500 and 502 are the only statuses allowed. Anything else, or no answer at all,
      // counts against the service.
      bool known = res->status == 200 || res->status == 400 || res->status == 500 || res->status == 502;
      if (!known) {
        ++unexpected;
        ADD_FAILURE() << path << " #" << i << ": " << res->status << " " << res->body;
      }
      if (res->status == 200 && std::string(path) == "/references/import") {
        std::lock_guard lock(mutex);
        imported.insert(body_of(res)["id"].get<std::string>());
      }
    }
  };
  std::thread a(send, 0), b(send, 1);
  a.join();
  b.join();

  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  // wait_exit(0) must report that the process has not exited.
  EXPECT_FALSE(lib.backend->wait_exit(0)) << "the service died";
  auto health = lib.get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(lib.count("references"), static_cast<long long>(imported.size()));
  std::set<std::string> folders;
  // The part before the first '/' of each raw entry is the folder, named by its reference id.
  for (const std::string& entry : lib.raw_listing()) folders.insert(entry.substr(0, entry.find('/')));
  EXPECT_EQ(folders, imported);
  // Three entries per imported reference: its folder, its PDF and its text.
  EXPECT_EQ(lib.raw_listing().size(), 3 * imported.size());
}

}  // namespace
}  // namespace carrel::testing
