// The route table: which route serves a path does not depend on the order routes were added.
#include <gtest/gtest.h>

#include "api.hpp"

using namespace carrel::api;

namespace {

// A table whose handlers answer their own name and captures.
Routes table(bool literal_first) {
  Routes routes;
  auto named = [](std::string name) {
    return [name](Call& c) {
      std::string body = name;
      for (const auto& p : c.params) body += ":" + p;
      c.response.status = 200;
      c.response.set_content(body, "text/plain");
    };
  };
  if (literal_first) routes.get("/references/ids", named("ids"));
  routes.get("/references/([^/]+)", named("one"));
  routes.del("/references/([^/]+)", named("delete"));
  routes.get("/references/([^/]+)/pdf", named("pdf"));
  if (!literal_first) routes.get("/references/ids", named("ids"));
  return routes;
}

}  // namespace

TEST(Routes, PlainSegmentsWinWhicheverOrderTheyWereAdded) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/references/ids", 200, "ids"},
      {"HEAD", "/references/ids", 200, "ids"},
      {"GET", "/references/r1", 200, "one:r1"},
      {"GET", "/references/r1/pdf", 200, "pdf:r1"},
      {"DELETE", "/references/ids", 200, "delete:ids"},  // no plain route of that method
      {"POST", "/references/r1", 405, ""},
      {"GET", "/nowhere", 404, ""},
  };
  for (bool literal_first : {true, false}) {
    const Routes routes = table(literal_first);
    for (const Case& c : cases) {
      httplib::Request request;
      request.method = c.method;
      request.path = c.path;
      httplib::Response response;
      routes.dispatch(request, response);
      EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
      if (c.status == 200) {
        EXPECT_EQ(response.body, c.body) << c.method << " " << c.path << " " << literal_first;
      }
    }
  }
}
