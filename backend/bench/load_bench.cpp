// Health under load: the real program with a model that takes 6 s to answer, 48 chat questions
// and 8 imports waiting on it at once, and GET /health polled meanwhile on fresh connections;
// prints the health latency's median and 99th percentile. Figures only.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "library_backend.hpp"
#include "pdf_fixtures.hpp"

using namespace carrel::testing;

int main() {
  LibraryBackend lib(Env{{"CARREL_RAG_MIN_SCORE", "-1"}});  // every source passes, so every chat asks the model
  const std::string pdf = make_pdf(article_layout("Glucose control in type 2 diabetes trial", 3));
  lib.ai.push(LibraryBackend::card_reply("Glucose control in type 2 diabetes trial"));
  if (auto res = lib.upload("/references/import", "a.pdf", pdf); !res || res->status != 200) {
    std::cerr << "the first import failed\n";
    return 1;
  }
  lib.ai.set_fallback(LibraryBackend::card_reply("Slow model").delayed(6.0));

  std::vector<std::thread> load;
  for (int i = 0; i < 48; ++i) {
    load.emplace_back([&] { lib.post_json("/chat", {{"question", "What did glucose control do?"}}); });
  }
  for (int i = 0; i < 8; ++i) load.emplace_back([&] { lib.upload("/references/import", "b.pdf", pdf); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all of it waiting on the model

  std::vector<double> ms;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < until) {
    httplib::Client client("127.0.0.1", lib.backend->port());
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Get("/health");
    const double taken = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!res || res->status != 200) {
      std::cerr << "health failed\n";
      return 1;
    }
    ms.push_back(taken);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& t : load) t.join();
  std::sort(ms.begin(), ms.end());
  std::cout << "GET /health under 48 waiting chats and 8 waiting imports: " << ms.size() << " polls, median "
            << ms[ms.size() / 2] << " ms, 99th percentile " << ms[ms.size() * 99 / 100] << " ms, slowest " << ms.back()
            << " ms\n";
  return 0;
}
