// The real carrel-backend wired to loopback stand-ins for every outside service: the Messages API
// (proxy mode, so the real AI client talks to FakeMessagesApi), Crossref (CrossrefServer) and the
// embedding model (a fixture model in the model cache, no hub needed). Plus the views of the data
// directory that tests compare before and after a request: the files below the raw folder and the
// row counts of the database.
//
// The fake model answers every request it has no scripted reply for with an information card
// (card_reply), so imports succeed unless a test scripts otherwise.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "crossref_server.hpp"
#include "messages_api_server.hpp"
#include "test_support.hpp"

namespace carrel::testing {

using Env = std::map<std::string, std::string>;

class LibraryBackend {
 public:
  // `env` is applied on top of the wiring (a value "<unset>" removes a variable).
  explicit LibraryBackend(Env env = {});

  TempDir dir;
  FakeMessagesApi ai;
  CrossrefServer crossref;
  std::unique_ptr<BackendProcess> backend;

  // The card the fake model returns: a trial on glucose control titled `title`.
  static nlohmann::ordered_json card(const std::string& title, const std::string& doi = "");
  static FakeMessagesApi::Reply card_reply(const std::string& title, const std::string& doi = "");

  // Posts `bytes` as the form part "file", with the form fields `fields` after it.
  httplib::Result upload(const std::string& path, const std::string& filename, const std::string& bytes,
                         const std::map<std::string, std::string>& fields = {}) const;
  // Imports (POST /references/import*) return once the background embedding of what they stored
  // is done, so that a search right after them finds it by meaning too.
  httplib::Result post_json(const std::string& path, const nlohmann::json& body) const;
  httplib::Result get(const std::string& path) const;

  // Relative paths of every file and folder below the raw folder, sorted.
  std::vector<std::string> raw_listing() const;
  // SELECT count(*) of a table ("references" or "chunks").
  long long count(const std::string& table) const;
  // The first column of the first row of a query (-1 when there is no row).
  long long scalar(const std::string& sql) const;
  // Runs SQL on the service's database (for example to install a failing trigger).
  void execute_sql(const std::string& sql) const;
  std::filesystem::path database() const;
  // Stops the program (if still running) and starts it again on the same data and wiring.
  void restart();

 private:
  httplib::Result after_import(const std::string& path, httplib::Result result) const;

  Env env_;
};

// The first column of the first row of a query on the SQLite file `database` (-1 when there is no
// row); throws std::runtime_error when the query cannot be prepared.
long long query_scalar(const std::filesystem::path& database, const std::string& sql);

}  // namespace carrel::testing
