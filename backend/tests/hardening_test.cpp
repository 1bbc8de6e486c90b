// Requests that cost little to send and could cost the service a great deal, sent to the real
// program (costly texts, hostile PDFs, wildcards, long names, ranges, many headers, a foreign
// origin, a huge announced body): each is answered with its status, no answer shows where the
// library lies, and the service answers its health check right after. The figures printed are each request's time.
// Beside them: settings written by many requests at once, a PDF that takes longer than its time
// limit, and the modes of the library's files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "env_file.hpp"
#include "hostile_pdfs.hpp"
#include "library_backend.hpp"
#include "pdf_fixtures.hpp"

namespace carrel::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class Hardening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No reference matches by meaning alone, so that a list query shows its words' matches only.
    lib_ = new LibraryBackend(Env{{"CARREL_SEARCH_MIN_SCORE", "1.5"}});
    for (const char* title : {"Glucose control in adults", "Glucose control in children"}) {
      lib_->ai.push(LibraryBackend::card_reply(title));
      auto res = lib_->upload("/references/import", "paper.pdf", make_pdf(article_layout(title)));
      ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
      ids_.push_back(Json::parse(res->body)["id"].get<std::string>());
    }
  }
  static void TearDownTestSuite() { delete lib_; }

  static httplib::Result patch(const std::string& id, const Json& body) {
    return lib_->backend->client()->Patch("/references/" + id, body.dump(), "application/json");
  }

  static inline LibraryBackend* lib_ = nullptr;
  static inline std::vector<std::string> ids_;
};

// The longest title a card may hold, nearly the same for both references (so each is the other's
// likely duplicate, and their likeness is worked out at every GET).
std::string longest_title(const std::string& last_word) {
  std::string title;
  while (title.size() + last_word.size() + 8 <= 4000) title += "glucose ";
  return title + last_word;
}

// Sends `head` (a request line and headers) on a connection of its own and returns what the
// service answers before it closes the connection (or 10 s pass).
std::string raw_exchange(int port, const std::string& head) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST_F(Hardening, CostlyRequestsAreAnsweredQuicklyAndTheServiceGoesOn) {
  struct Probe {
    std::string name;
    std::function<httplib::Result()> send;
    int status;
    std::function<void(const httplib::Response&)> check = [](const httplib::Response&) {};
  };
  const std::string megabyte_question = [] {
    std::string q;
    while (q.size() < 1000000) q += "Which trials lowered HbA1c in adults with diabetes? ";
    return q.substr(0, 1000000);
  }();
  auto total_is_zero = [](const httplib::Response& res) { EXPECT_EQ(res.get_header_value("X-Total-Count"), "0"); };
  const Probe probes[] = {
      {"PATCH a DOI of 10.1234/ and 200,000 ')'",
       [&] {
         return patch(ids_[0], {{"doi", "10.1234/" + std::string(200000, ')')}});
       },
       422},
      {"PATCH a title of 300 KB",
       [&] {
         return patch(ids_[0], {{"title", std::string(300000, 't')}});
       },
       422,
       [](const httplib::Response& res) {
         EXPECT_EQ(Json::parse(res.body)["detail"][0]["msg"], "String should have at most 4000 characters");
       }},
      {"PATCH 100,000 authors",
       [&] {
         return patch(ids_[0], {{"authors", std::vector<std::string>(100000, "A")}});
       },
       422},
      {"PATCH the longest title",
       [&] {
         return patch(ids_[0], {{"title", longest_title("adults")}});
       },
       200},
      {"PATCH the longest title beside it",
       [&] {
         return patch(ids_[1], {{"title", longest_title("children")}});
       },
       200},
      {"GET a reference with a long, alike title", [&] { return lib_->get("/references/" + ids_[0]); }, 200,
       [](const httplib::Response& res) {
         EXPECT_EQ(Json::parse(res.body)["duplicates"][0]["reason"], "similar_title");
       }},
      {"search question of 1 MB",
       [&] {
         return lib_->post_json("/search/semantic", {{"query", megabyte_question}, {"limit", 5}});
       },
       200},
      {"chat question of 1 MB",
       [&] {
         lib_->ai.push(FakeMessagesApi::text({"The context does not answer this."}));
         return lib_->post_json("/chat", {{"question", megabyte_question}});
       },
       200},
      {"GET /references?q=%", [&] { return lib_->get("/references?q=%25"); }, 200, total_is_zero},
      {"GET /references?q=_", [&] { return lib_->get("/references?q=_"); }, 200, total_is_zero},
      {"GET /references?author=%", [&] { return lib_->get("/references?author=%25"); }, 200, total_is_zero},
      {"GET /references?tag=%", [&] { return lib_->get("/references?tag=%25"); }, 200, total_is_zero},
      {"upload named with 300 bytes",
       [&] {
         lib_->ai.push(LibraryBackend::card_reply("A long file name"));
         return lib_->upload("/references/import", std::string(296, 'n') + ".pdf",
                             make_pdf(article_layout("A long file name")));
       },
       200,
       [](const httplib::Response& res) {
         const std::string stored = fs::path(Json::parse(res.body)["pdf_path"].get<std::string>()).filename();
         EXPECT_EQ(stored, std::string(196, 'n') + ".pdf");
       }},
      {"import a PDF whose DOI entry is 10.1234/ and 200,000 ')'",
       [&] {
         lib_->ai.push(LibraryBackend::card_reply("A DOI of brackets"));
         return lib_->upload("/references/import", "brackets.pdf",
                             make_pdf(article_layout("A DOI of brackets", 3, "10.1234/" + std::string(200000, ')'))));
       },
       200, [](const httplib::Response& res) { EXPECT_EQ(Json::parse(res.body)["doi"], ""); }},
      {"import a page tree of 10^8 pages",
       [&] { return lib_->upload("/references/import", "tree.pdf", page_tree_pdf(8)); }, 413,
       [](const httplib::Response& res) {
         EXPECT_EQ(Json::parse(res.body)["detail"], "PDF has 100000000 pages, more than the 5000 a document may have.");
       }},
      {"parse a page tree of 10^8 pages", [&] { return lib_->upload("/parse", "tree.pdf", page_tree_pdf(8)); }, 413},
      {"GET /health with 200 ranges",
       [&] {
         std::string ranges = "bytes=0-";
         for (int i = 1; i < 200; ++i) ranges += ",0-";
         return lib_->backend->client()->Get("/health", httplib::Headers{{"Range", ranges}});
       },
       200,
       [](const httplib::Response& res) {
         EXPECT_FALSE(res.has_header("Content-Range"));
         EXPECT_EQ(Json::parse(res.body)["status"], "ok");
       }},
      {"GET /health with 200 header lines",
       [&] {
         httplib::Headers headers;
         for (int i = 0; i < 200; ++i) headers.emplace("X-Probe-" + std::to_string(i), "1");
         return lib_->backend->client()->Get("/health", headers);
       },
       431},
      {"GET /health from http://localhost:5173",
       [&] {
         return lib_->backend->client()->Get("/health", httplib::Headers{{"Origin", "http://localhost:5173"}});
       },
       403},
  };
  const std::string data_dir = (lib_->dir.path() / "data").string();
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    const auto started = std::chrono::steady_clock::now();
    httplib::Result res = probe.send();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(res) << "no answer";
    std::printf("  %-58s %d in %8.1f ms\n", probe.name.c_str(), res->status, ms);
    EXPECT_EQ(res->status, probe.status) << res->body.substr(0, 300);
    if (res->status == probe.status) probe.check(*res);
    if (res->status >= 400) {
      EXPECT_EQ(res->body.find(data_dir), std::string::npos) << res->body.substr(0, 300);
    }
    auto health = lib_->get("/health");
    ASSERT_TRUE(health && health->status == 200) << "the service no longer answers";
  }
  // A body of 400 MB announced and never sent: refused on its Content-Length alone.
  const auto started = std::chrono::steady_clock::now();
  const std::string answer = raw_exchange(
      lib_->backend->port(), "POST /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(lib_->backend->port()) +
                                 "\r\n"
                                 "Content-Type: application/json\r\n"
                                 "Content-Length: 419430400\r\nConnection: close\r\n\r\n");
  std::printf("  %-58s %.12s in %8.1f ms\n", "POST /chat announcing 400 MB", answer.c_str(),
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
  ASSERT_EQ(lib_->get("/health")->status, 200);

  EXPECT_EQ(lib_->count("references"), 4);
  EXPECT_EQ(lib_->raw_listing().size(), 12u);  // four folders, each of a PDF and its text; nothing staged
}

TEST_F(Hardening, SettingsWrittenAtOnceLoseNothing) {
  const fs::path file = lib_->dir.path() / "settings.env";
  for (int round = 0; round < 10; ++round) {
    const std::string n = std::to_string(round);
    const std::map<std::string, std::pair<std::string, std::string>> changes = {
        {"ai_mode", {"CARREL_AI_MODE", round % 2 ? "direct" : "proxy"}},
        {"api_key", {"ANTHROPIC_API_KEY", "sk-ant-round-" + n}},
        {"proxy_url", {"CARREL_PROXY_URL", "http://127.0.0.1:9/relay-" + n}},
        {"proxy_token", {"CARREL_PROXY_TOKEN", "token-" + n}},
    };
    std::vector<int> statuses;
    std::vector<std::thread> writers;
    std::mutex statuses_mutex;
    for (const auto& [field, entry] : changes) {
      writers.emplace_back([&, field, value = entry.second] {
        auto res = lib_->backend->client()->Put("/settings", Json{{field, value}}.dump(), "application/json");
        std::lock_guard lock(statuses_mutex);
        statuses.push_back(res ? res->status : -1);
      });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(statuses, std::vector<int>(changes.size(), 200)) << "round " << round;
    std::map<std::string, std::string> written;
    for (const auto& [name, value] : parse_env_file(read_file(file))) written[name] = value;
    for (const auto& [field, entry] : changes) EXPECT_EQ(written[entry.first], entry.second) << "round " << round;
  }
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(HardeningTimeLimit, APdfSlowerThanItsTimeLimitIsRefused) {
  TempDir dir;
  BackendProcess backend(dir.path(), {{"CARREL_PDF_TIME_LIMIT_SECONDS", "0.01"}, {"CARREL_PDF_MAX_PAGES", "100000"}});
  auto res = backend.client()->Post(
      "/parse", httplib::UploadFormDataItems{{"file", page_tree_pdf(5), "tree.pdf", "application/pdf"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422) << res->body;
  EXPECT_EQ(Json::parse(res->body)["detail"], "Reading the PDF's text took longer than 0.01 s.");
  EXPECT_EQ(backend.client()->Get("/health")->status, 200);
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every folder of the library 0700 and every file 0600: after imports, and again after a start on
// a library whose modes were loosened.
TEST_F(Hardening, LibraryFilesArePrivate) {
  const fs::path data = lib_->dir.path() / "data";
  auto expect_private = [&] {
    EXPECT_EQ(mode_of(data), 0700u);
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      if (entry.is_directory()) {
        EXPECT_EQ(mode_of(entry.path()), 0700u) << entry.path();
      } else if (entry.is_regular_file()) {
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
      }
    }
  };
  ASSERT_TRUE(fs::exists(data / "carrel.db"));
  expect_private();

  fs::permissions(data / "carrel.db", fs::perms(0644));
  fs::permissions(data / "raw", fs::perms(0755));
  fs::permissions(data / "raw" / ids_[0], fs::perms(0755));
  lib_->restart();
  expect_private();
}

}  // namespace
}  // namespace carrel::testing
