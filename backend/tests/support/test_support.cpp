// Shared test helpers.
#include "test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// The parent's environment is copied from here into the child's.
extern char** environ;

namespace carrel::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  // create_directory returns false when the name already exists, so a clash simply tries another
  // random number, up to 100 times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("carrel-test-" + std::to_string(rd()));
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
// left.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Binding port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed at once, so another process may take the port before the backend binds it.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The old value is saved first, so the destructor can restore it, or unset the variable if it was
// absent before.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

BackendProcess::BackendProcess(const fs::path& dir, std::map<std::string, std::string> env, bool wait,
                               const fs::path& program)
    : dir_(dir), port_(free_port()) {
  // Later assignments win: the parent's variables come first, then the fixed settings, then the
  // caller's `env`.
  std::map<std::string, std::string> full;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    std::string name = kv.substr(0, eq);
    // Start from a clean slate: none of the service's own settings leak in from the test runner.
    if (name.rfind("CARREL_", 0) == 0 || name.rfind("ANTHROPIC_", 0) == 0) continue;
    full[name] = kv.substr(eq + 1);
  }
  full["CARREL_HOST"] = "127.0.0.1";
  full["CARREL_PORT"] = std::to_string(port_);
  full["CARREL_DATA_DIR"] = (dir / "data").string();
  full["CARREL_MODEL_CACHE_DIR"] = (dir / "models").string();
  full["CARREL_SIDECAR_LOG"] = (dir / "sidecar.log").string();
  full["CARREL_PRELOAD_EMBEDDINGS"] = "0";
  full["CARREL_CROSSREF_LOOKUP"] = "0";
  full["XDG_DATA_HOME"] = (dir / "xdg").string();
  full["XDG_CONFIG_HOME"] = (dir / "config").string();
  full["CARREL_ENV_FILE"] = (dir / "settings.env").string();
  for (auto& [k, v] : env) full[k] = v;
  for (auto it = full.begin(); it != full.end();) {
    // An entry whose value is the marker "<unset>" removes the variable.
    if (it->second == "<unset>")
      it = full.erase(it);
    else
      ++it;
  }

  // `envp` points into `storage`, which must stay alive until execve. Both are built before fork,
  // so the child only redirects output and execs.
  std::vector<std::string> storage;
  for (auto& [k, v] : full) storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string err_path = (dir / "backend.stderr").string();

  pid_ = ::fork();
  if (pid_ == 0) {
    // Append mode keeps earlier output in the same folder; stdout and stderr both go to this file,
    // which stderr_text reads.
    FILE* err = std::fopen(err_path.c_str(), "ab");
    if (err) {
      ::dup2(fileno(err), 2);
      ::dup2(fileno(err), 1);
    }
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    // Reached only if execve fails. _Exit ends the child at once with 127, without running
    // destructors or atexit handlers copied from the test process.
    std::_Exit(127);
  }
  // On time-out or early exit, the exception carries the child's output.
  if (wait && !wait_ready(20)) throw std::runtime_error("backend did not become ready: " + stderr_text());
}

// The child is killed and reaped only if wait_exit has not already collected its status.
BackendProcess::~BackendProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::unique_ptr<httplib::Client> BackendProcess::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  c->set_read_timeout(30, 0);
  c->set_connection_timeout(5, 0);
  return c;
}

// Checks for exit once per round (wait_exit(0) polls a single time), then tries /health with a 200
// ms connect limit. It repeats about every 20 ms until the deadline.
bool BackendProcess::wait_ready(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (wait_exit(0)) return false;
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(0, 200000);
    if (auto res = c.Get("/health"); res && res->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The status is cached because a child can be reaped only once. A signal death is reported as 128
// + signal; for example, SIGKILL gives 137.
std::optional<int> BackendProcess::wait_exit(double seconds) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string BackendProcess::stderr_text() const { return read_file(dir_ / "backend.stderr"); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The handle is closed even when opening fails, since sqlite3_open may still allocate one. The
// error text is copied before sqlite3_free releases it.
void run_sql(const fs::path& database, const std::string& statements) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + database.string());
  }
  char* error = nullptr;
  int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("SQL failed: " + message);
}

// Missing parent folders are created first.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

IncomingPdf incoming_pdf(std::string_view bytes) {
  IncomingPdf pdf;
  pdf.append(bytes);
  return pdf;
}

}  // namespace carrel::testing
