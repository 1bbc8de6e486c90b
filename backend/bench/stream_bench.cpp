// The streamed chat and the notice checks, through the real program against loopback stand-ins:
// - how long after the model writes its first text a client reads it (the model streams 20
//   pieces, 50 ms apart; the backend's share is the delay beyond the loopback transfer itself);
// - how long after a client hangs up a slowly streaming model call is abandoned;
// - notice checks of N references (default 5,000; argument 1) against a Crossref stand-in with no
//   pause between requests: the request rate, the time, and GET /health's median and 99th
//   percentile meanwhile.
// Figures only; nothing here passes or fails.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "event_stream.hpp"
#include "library_backend.hpp"
#include "pdf_fixtures.hpp"

using namespace carrel;
using namespace carrel::testing;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Posts a streamed chat; returns when the first delta event was read (or the epoch when none was).
Clock::time_point first_delta_read(const LibraryBackend& lib, bool hang_up_after_it) {
  Clock::time_point first{};
  EventStreamReader reader;
  Json body{{"question", "What did glucose control do?"}, {"stream", true}};
  lib.backend->client()->Post("/chat", httplib::Headers{}, body.dump(), "application/json",
                              [&](const char* data, std::size_t size) {
                                reader.feed(std::string_view(data, size), [&](const ServerEvent& e) {
                                  if (e.event == "delta" && first == Clock::time_point{}) first = Clock::now();
                                });
                                return !(hang_up_after_it && first != Clock::time_point{});
                              });
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  const int references = argc > 1 ? std::stoi(argv[1]) : 5000;
  LibraryBackend lib(Env{{"CARREL_RAG_MIN_SCORE", "-1"}, {"CARREL_NOTICE_CHECK_INTERVAL_SECONDS", "0"}});
  lib.ai.push(LibraryBackend::card_reply("Glucose control in type 2 diabetes trial"));
  if (auto res = lib.upload("/references/import", "a.pdf", make_pdf(article_layout("Glucose control", 3)));
      !res || res->status != 200) {
    std::cerr << "the import failed\n";
    return 1;
  }

  // First delta: the stand-in's first text frame is the third it writes.
  std::vector<double> added;
  for (int round = 0; round < 10; ++round) {
    lib.ai.push(FakeMessagesApi::stream(FakeMessagesApi::text_frames(std::vector<std::string>(20, "word ")), 0.05));
    Clock::time_point read = first_delta_read(lib, false);
    std::vector<Clock::time_point> written = lib.ai.frame_times();
    if (written.size() > 2 && read != Clock::time_point{}) added.push_back(ms_between(written[2], read));
  }
  std::cout << "first delta read after the model wrote it: median " << percentile(added, 0.5) << " ms, max "
            << percentile(added, 1.0) << " ms (" << added.size() << " chats)\n";

  // Hanging up: a stream of 200 pieces 0.25 s apart, left after the first.
  std::vector<double> freed;
  for (int round = 0; round < 5; ++round) {
    const std::size_t before = lib.ai.abandoned();
    lib.ai.push(FakeMessagesApi::stream(FakeMessagesApi::text_frames(std::vector<std::string>(200, "word ")), 0.25));
    Clock::time_point left = first_delta_read(lib, true);
    for (int i = 0; i < 1000 && lib.ai.abandoned() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (lib.ai.abandoned() > before) freed.push_back(ms_between(left, lib.ai.last_abandoned()));
  }
  std::cout << "model call abandoned after the client left: median " << percentile(freed, 0.5) << " ms, max "
            << percentile(freed, 1.0) << " ms (" << freed.size() << " of 5 stopped)\n";

  // Notice checks of many references with DOIs.
  std::string sql = "BEGIN;";
  for (int i = 0; i < references; ++i) {
    const std::string id = "bench" + std::to_string(i);
    sql += "INSERT INTO \"references\" (id, title, doi, pdf_path, fulltext_path, created_at) VALUES ('" + id +
           "', 'Bench " + std::to_string(i) + "', '10.5555/bench." + std::to_string(i) +
           "', '', '', '2020-01-01T00:00:00+00:00');";
  }
  lib.execute_sql(sql + "COMMIT;");
  const Clock::time_point start = Clock::now();
  std::vector<double> health_ms;
  long long due = references;
  while (due > 0 && ms_between(start, Clock::now()) < 600000) {
    httplib::Client client("127.0.0.1", lib.backend->port());
    const Clock::time_point asked = Clock::now();
    auto res = client.Get("/health");
    health_ms.push_back(ms_between(asked, Clock::now()));
    if (res && res->status == 200) due = Json::parse(res->body)["notices"]["due"];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = ms_between(start, Clock::now()) / 1000;
  std::cout << references << " references checked for notices in " << seconds << " s ("
            << static_cast<double>(references) / seconds << " requests/s with no pause; the program's default pause "
            << "holds it to 1 request/s), " << due << " left; GET /health meanwhile: median "
            << percentile(health_ms, 0.5) << " ms, p99 " << percentile(health_ms, 0.99) << " ms (" << health_ms.size()
            << " polls)\n";
  return 0;
}
