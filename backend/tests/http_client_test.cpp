// The HTTP client's own rules, those its users' tests cannot see: which answer's headers a redirect
// chain keeps, and that no scheme but http and https is ever spoken, not even through a redirect.
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "test_support.hpp"

namespace carrel {
namespace {

// A loopback server: /first redirects to /last, /elsewhere redirects to `elsewhere`.
class RedirectServer {
 public:
  explicit RedirectServer(std::string elsewhere) {
    server_.Get("/first", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "first");
      res.set_redirect("/last");
    });
    server_.Get("/last", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "last");
      res.set_content("the end", "text/plain");
    });
    server_.Get("/elsewhere",
                [elsewhere](const httplib::Request&, httplib::Response& res) { res.set_redirect(elsewhere); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    server_.wait_until_ready();
  }
  ~RedirectServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HttpClient, ARedirectChainKeepsTheFirstAnswersHeadersAndTheLastBody) {
  RedirectServer server("");
  HttpRequest request;
  request.url = server.url("/first");
  request.follow_redirects = true;
  HttpReply reply = http_request(request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "the end");
  EXPECT_EQ(reply.headers["x-answer"], "first");
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  testing::TempDir dir;
  const std::string file_url = "file://" + (dir.path() / "readable.txt").string();
  std::ofstream(dir.path() / "readable.txt") << "a file libcurl could read";
  RedirectServer server(file_url);
  for (const std::string& url : {file_url, server.url("/elsewhere")}) {
    HttpRequest request;
    request.url = url;
    request.follow_redirects = true;
    try {
      http_request(request);
      ADD_FAILURE() << url << " was read";
    } catch (const HttpTransportError& e) {
      EXPECT_FALSE(e.timed_out()) << url;
    }
  }
}

}  // namespace
}  // namespace carrel
