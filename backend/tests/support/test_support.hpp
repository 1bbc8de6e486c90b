// Shared test helpers: temporary folders, free loopback ports, and the real carrel-backend
// program started as a child process with its own environment.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage.hpp"

namespace carrel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Scoped environment variable: set (or unset with nullopt) until destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The real backend program, started with the given extra environment (on top of a clean data
// directory, a free port, no model warm-up, a log file and settings folders of its own in `dir`,
// and a settings file dir/settings.env). Killed on destruction. `program` is the built program
// unless another copy of it is named.
class BackendProcess {
 public:
  explicit BackendProcess(const std::filesystem::path& dir, std::map<std::string, std::string> env = {},
                          bool wait_ready = true, const std::filesystem::path& program = CARREL_BACKEND_EXE);
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A client for the service with a 30 s read time-out.
  std::unique_ptr<httplib::Client> client() const;
  // Waits up to `seconds` for the process to end; returns its exit status, or nullopt.
  std::optional<int> wait_exit(double seconds);
  bool wait_ready(double seconds);
  std::string stderr_text() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// An incoming PDF of the data folder in use holding `bytes`.
IncomingPdf incoming_pdf(std::string_view bytes);
// The tables of a database written before volume, issue, pages, categories and search indexing.
inline constexpr const char* kLegacySchema = R"(
  CREATE TABLE "references" (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', authors TEXT NOT NULL DEFAULT '[]',
    year INTEGER, journal TEXT NOT NULL DEFAULT '', doi TEXT NOT NULL DEFAULT '', abstract TEXT NOT NULL DEFAULT '',
    keywords TEXT NOT NULL DEFAULT '[]', study_type TEXT NOT NULL DEFAULT '', key_findings TEXT NOT NULL DEFAULT '[]',
    pdf_path TEXT NOT NULL, fulltext_path TEXT NOT NULL, created_at TEXT NOT NULL);
  CREATE TABLE chunks (id INTEGER PRIMARY KEY AUTOINCREMENT, reference_id TEXT NOT NULL REFERENCES "references"(id)
    ON DELETE CASCADE, chunk_index INTEGER NOT NULL, text TEXT NOT NULL, embedding BLOB NOT NULL);)";

// Runs SQL on a database file over a connection of its own, as another program would; throws
// std::runtime_error with SQLite's message.
void run_sql(const std::filesystem::path& database, const std::string& statements);

}  // namespace carrel::testing
