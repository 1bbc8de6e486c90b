// The streamed chat through the real backend, against a Messages API stand-in that streams: the
// order of its events, the model's stream failing, cut short, pinging or finding too little, a
// stream the client stops (and a plain chat whose client leaves), each of which stops the model's
// call.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai_client.hpp"
#include "event_stream.hpp"
#include "library_backend.hpp"
#include "pdf_fixtures.hpp"

namespace carrel::testing {
namespace {

using Json = nlohmann::json;
using Frames = std::vector<std::string>;

class ChatStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One backend serves the whole suite, and every test consumes the replies it queues on `ai`.
    // The reply is queued before the upload, so it is waiting when the import calls the model.
    lib_ = new LibraryBackend(Env{{"CARREL_RAG_MIN_SCORE", "-1"}});
    lib_->ai.push(LibraryBackend::card_reply("Glucose control"));
    auto res = lib_->upload("/references/import", "a.pdf", make_pdf(article_layout("Glucose control", 3)));
    ASSERT_EQ(res->status, 200) << res->body;
  }
  static void TearDownTestSuite() { delete lib_; }

  // The events of a streamed chat for `body` (with "stream": true added).
  static std::vector<ServerEvent> chat_events(Json body) {
    body["stream"] = true;
    std::vector<ServerEvent> events;
    EventStreamReader reader;
    // The content receiver feeds each received piece to the reader as it arrives, because an event
    // may be split across pieces. Returning true keeps the response flowing until the server
    // closes it.
    auto res = lib_->backend->client()->Post(
        "/chat", httplib::Headers{}, body.dump(), "application/json", [&](const char* data, std::size_t size) {
          reader.feed(std::string_view(data, size), [&](const ServerEvent& e) { events.push_back(e); });
          return true;
        });
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
    return events;
  }

  static std::string names(const std::vector<ServerEvent>& events) {
    std::string out;
    // Joins the event names with single spaces, with no leading space, e.g. "sources delta done".
    for (const ServerEvent& e : events) out += (out.empty() ? "" : " ") + e.event;
    return out;
  }

  static void wait_for_abandoned(std::size_t count) {
    // Abandonment is counted on the server after the client has gone, so this polls up to 500
    // times at 20 ms (about 10 s). It returns without failing, and the caller checks the count.
    for (int i = 0; i < 500 && lib_->ai.abandoned() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  static inline LibraryBackend* lib_ = nullptr;
};

Json frame_data(const ServerEvent& e) { return Json::parse(e.data); }

TEST_F(ChatStream, SourcesThenDeltasThenTheWholeAnswer) {
  lib_->ai.push(FakeMessagesApi::stream(FakeMessagesApi::text_frames({"Glucose ", "control ", "helped [1]."})));
  std::vector<ServerEvent> events = chat_events({{"question", "What did glucose control do?"}});
  ASSERT_EQ(names(events), "sources delta delta delta done");
  Json sources = frame_data(events[0])["used_chunks"];
  ASSERT_FALSE(sources.empty());
  std::string streamed;
  // Events 1 to 3 are the deltas between "sources" and "done". Joined, they must give the whole
  // answer.
  for (std::size_t i = 1; i < 4; ++i) streamed += frame_data(events[i])["text"].get<std::string>();
  EXPECT_EQ(streamed, "Glucose control helped [1].");
  Json done = frame_data(events[4]);
  EXPECT_EQ(done["answer"], "Glucose control helped [1].");
  EXPECT_EQ(done["used_chunks"], sources);
  EXPECT_EQ(done["citations"].size(), 1u);
  EXPECT_EQ(done["quotes"], Json::array());
  // The last request shows the backend asked the model to stream.
  EXPECT_EQ(lib_->ai.requests().back().json()["stream"], true);

  // Without "stream" the answer is the same object, whole.
  lib_->ai.push(FakeMessagesApi::text({"Glucose control helped [1]."}));
  // Comparing the plain body with the streamed "done" data checks that both paths build the same
  // answer object.
  auto plain = lib_->post_json("/chat", {{"question", "What did glucose control do?"}});
  ASSERT_EQ(plain->status, 200);
  EXPECT_EQ(Json::parse(plain->body), done);
}

TEST_F(ChatStream, TheModelsStreamFailingCutShortPingingOrFindingTooLittle) {
  const std::string insufficient = kInsufficientAnswer;
  Frames whole = FakeMessagesApi::text_frames({"Partial ", "answer [1]."});
  // Going by the expected "sources delta error", the first three frames of `whole` carry one
  // delta, and the error frame then ends the stream.
  Frames failing(whole.begin(), whole.begin() + 3);
  failing.push_back(FakeMessagesApi::frame(
      {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}));
  // Dropping the last frame delivers both deltas, but the stream never finishes, so the backend
  // reports it as cut short.
  Frames cut(whole.begin(), whole.end() - 1);
  // A ping goes before every frame. The expected events show that pings add nothing to the
  // client's stream.
  Frames pinging;
  for (const std::string& f : whole) {
    pinging.push_back(FakeMessagesApi::frame({{"type", "ping"}}));
    pinging.push_back(f);
  }
  struct Case {
    const char* name;
    FakeMessagesApi::Reply reply;
    std::string events;
    std::string last;  // the done answer or the error detail
  } cases[] = {
      {"error event", FakeMessagesApi::stream(failing), "sources delta error",
       "Chat failed: The model service reported an error: overloaded_error: Overloaded"},
      {"cut short", FakeMessagesApi::stream(cut), "sources delta delta error",
       "Chat failed: The model's answer was cut short."},
      {"pings", FakeMessagesApi::stream(pinging), "sources delta delta done", "Partial answer [1]."},
      {"insufficient", FakeMessagesApi::stream(FakeMessagesApi::text_frames({insufficient})), "sources delta done",
       insufficient},
      {"error status", FakeMessagesApi::error(529, "overloaded_error", "Busy"), "sources error",
       "Chat failed: The model service answered HTTP 529: overloaded_error: Busy"},
  };
  for (const Case& c : cases) {
    lib_->ai.push(c.reply);
    std::vector<ServerEvent> events = chat_events({{"question", "What did glucose control do?"}});
    EXPECT_EQ(names(events), c.events) << c.name;
    // Guards the `back()` call below when no events arrived.
    if (events.empty()) continue;
    Json last = frame_data(events.back());
    EXPECT_EQ(events.back().event == "done" ? last["answer"] : last["detail"], c.last) << c.name;
  }

  // No source passes the filters: the fixed answer, streamed, with no model call.
  const std::size_t calls = lib_->ai.request_count();
  // A 1900 year filter leaves no source, so the fixed answer comes back and the request count must
  // not change.
  std::vector<ServerEvent> none = chat_events({{"question", "Anything?"}, {"filters", {{"year", 1900}}}});
  ASSERT_EQ(names(none), "sources done");
  EXPECT_EQ(frame_data(none[0])["used_chunks"], Json::array());
  EXPECT_EQ(frame_data(none[1])["answer"], insufficient);
  EXPECT_EQ(lib_->ai.request_count(), calls);
}

TEST_F(ChatStream, AClientThatLeavesStopsTheModelsCall) {
  // A stream of 40 pieces, 0.25 s apart: the client reads the first and hangs up.
  Frames slow = FakeMessagesApi::text_frames(std::vector<std::string>(40, "word "));
  lib_->ai.push(FakeMessagesApi::stream(slow, 0.25));
  const std::size_t before = lib_->ai.abandoned();
  Json body{{"question", "What did glucose control do?"}, {"stream", true}};
  std::string received;
  auto res = lib_->backend->client()->Post("/chat", httplib::Headers{}, body.dump(), "application/json",
                                           [&](const char* data, std::size_t size) {
                                             received.append(data, size);
                                             // Returning false once a delta has been received
                                             // makes the client abandon the response.
                                             return received.find("event: delta") == std::string::npos;
                                           });
  EXPECT_NE(received.find("event: delta"), std::string::npos);
  wait_for_abandoned(before + 1);
  EXPECT_EQ(lib_->ai.abandoned(), before + 1) << "the model's stream ran on after its client left";

  // A plain chat whose client gives up: its model call is stopped too.
  lib_->ai.push(FakeMessagesApi::text({"Late [1]."}).delayed(30));
  httplib::Client impatient("127.0.0.1", lib_->backend->port());
  // The 1 s read timeout is far shorter than the reply's delay, so the Post fails and the client
  // leaves mid-call.
  impatient.set_read_timeout(1, 0);
  EXPECT_FALSE(impatient.Post("/chat", Json{{"question", "What did glucose control do?"}}.dump(), "application/json"));
  wait_for_abandoned(before + 2);
  EXPECT_EQ(lib_->ai.abandoned(), before + 2) << "the model's call ran on after its client left";
  // The health check shows the backend still answers after both abandoned calls.
  EXPECT_EQ(lib_->get("/health")->status, 200);
}

}  // namespace
}  // namespace carrel::testing
