// The backend wired to loopback services.
#include "library_backend.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "keyword_tokens.hpp"
#include "model_fixture.hpp"

namespace carrel::testing {
namespace fs = std::filesystem;

// Members are built in declaration order, so dir, ai and crossref exist here, and backend is
// started last. The model cache and the fake model's fallback are ready before the process starts.
LibraryBackend::LibraryBackend(Env env) {
  prepare_model_fixture_cache(dir.path() / "models");
  ai.set_fallback(card_reply("Glucose control and cardiovascular events in type 2 diabetes"));
  std::map<std::string, std::string> full = crossref.env();
  full["CARREL_CROSSREF_LOOKUP"] = "1";
  full["CARREL_AI_MODE"] = "proxy";
  full["CARREL_PROXY_URL"] = ai.base_url();
  full["CARREL_PROXY_TOKEN"] = "relay-token";
  full["HF_HUB_OFFLINE"] = "1";
  // Test values overwrite the wiring key by key, so a test can override any wired variable.
  for (auto& [k, v] : env) full[k] = v;
  // The merged environment is kept so restart() starts the process with identical wiring.
  env_ = full;
  backend = std::make_unique<BackendProcess>(dir.path(), env_);
}

void LibraryBackend::restart() {
  // The old process is destroyed first, so it has stopped before the new one opens the same data
  // folder.
  backend.reset();
  backend = std::make_unique<BackendProcess>(dir.path(), env_);
}

nlohmann::ordered_json LibraryBackend::card(const std::string& title, const std::string& doi) {
  return {{"title", title},
          {"authors", {"Lin Mei-Hua", "John Carter"}},
          {"year", 2021},
          {"journal", "Journal of Clinical Fixtures"},
          {"doi", doi},
          {"volume", "12"},
          {"issue", "3"},
          {"pages", "45-67"},
          {"abstract", "A randomized controlled trial of glucose control in adults with type 2 diabetes."},
          {"keywords", {"diabetes", "glucose control"}},
          {"study_type", "randomized controlled trial"},
          {"study_type_category", "rct"},
          {"key_findings", {"Lower HbA1c", "Fewer cardiovascular events"}}};
}

FakeMessagesApi::Reply LibraryBackend::card_reply(const std::string& title, const std::string& doi) {
  return FakeMessagesApi::tool_use("save_information_card", card(title, doi));
}

httplib::Result LibraryBackend::upload(const std::string& path, const std::string& filename, const std::string& bytes,
                                       const std::map<std::string, std::string>& fields) const {
  // The file part comes first; the fields follow in the map's key order.
  httplib::UploadFormDataItems items{{"file", bytes, filename, "application/pdf"}};
  for (const auto& [name, value] : fields) items.push_back({name, value, "", ""});
  return after_import(path, backend->client()->Post(path, items));
}

httplib::Result LibraryBackend::post_json(const std::string& path, const nlohmann::json& body) const {
  return after_import(path, backend->client()->Post(path, body.dump(), "application/json"));
}

httplib::Result LibraryBackend::after_import(const std::string& path, httplib::Result result) const {
  // Only successful imports wait. The check polls every 10 ms, at most 3000 times (about 30 s),
  // for chunks whose window_count is still 0, then returns the result regardless. Each poll opens
  // a new connection.
  if (path.starts_with("/references/import") && result && result->status == 200) {
    for (int i = 0; i < 3000 && scalar("SELECT COUNT(*) FROM chunks WHERE window_count = 0") > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return result;
}

httplib::Result LibraryBackend::get(const std::string& path) const { return backend->client()->Get(path); }

std::vector<std::string> LibraryBackend::raw_listing() const {
  std::vector<std::string> out;
  fs::path raw = dir.path() / "data" / "raw";
  // A missing raw folder gives an empty list rather than an exception from the directory iterator.
  if (!fs::exists(raw)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(raw))
    out.push_back(fs::relative(entry.path(), raw).string());
  // Sorting makes listings taken before and after a request comparable regardless of directory
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

fs::path LibraryBackend::database() const { return dir.path() / "data" / "carrel.db"; }

namespace {

// Opens the service's database read-write without SQLITE_OPEN_CREATE, so a missing file is an
// error rather than a new empty database. The 5 s busy timeout waits out the running backend's
// locks. The tokenizer is registered so statements on tables that use carrel_words can be
// prepared.
struct Db {
  sqlite3* handle = nullptr;
  explicit Db(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // A failed open can still return a handle; it is read for the message and then closed.
      std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
      sqlite3_close(handle);
      throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    sqlite3_busy_timeout(handle, 5000);
    register_keyword_tokenizer(handle);
  }
  ~Db() { sqlite3_close(handle); }
};

}  // namespace

long long LibraryBackend::count(const std::string& table) const {
  // The name is double-quoted because "references" is an SQL keyword.
  return scalar("SELECT count(*) FROM \"" + table + "\"");
}

long long LibraryBackend::scalar(const std::string& sql) const { return query_scalar(database(), sql); }

long long query_scalar(const std::filesystem::path& database, const std::string& sql) {
  Db db(database);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db.handle));
  // Only column 0 of the first row is read; no row, or a step error, gives -1. The statement is
  // finalized before Db closes the connection.
  long long n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return n;
}

void LibraryBackend::execute_sql(const std::string& sql) const {
  Db db(database());
  char* error = nullptr;
  if (sqlite3_exec(db.handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied before sqlite3_free releases SQLite's buffer.
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

}  // namespace carrel::testing
