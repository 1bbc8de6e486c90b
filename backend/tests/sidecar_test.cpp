// Start-up, sidecar log and parent watchdog of the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

using carrel::testing::BackendProcess;
using carrel::testing::read_file;
using carrel::testing::TempDir;

namespace {

// Reads the sidecar log and returns the message part of each line. Each line must start with a UTC
// timestamp followed by a space. Only lines ended by '\n' are read, so a trailing partial line is
// left out.
std::vector<std::string> log_messages(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::string text = read_file(log);
  std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00) (.*))");
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch m;
    std::string l = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    out.push_back(m[2]);
  }
  return out;
}

// Forks a child that runs sleep for 60 seconds, giving the backend a parent process that the test
// can kill. The child exits with 127 if exec fails.
pid_t spawn_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "60", nullptr);
    _exit(127);
  }
  return pid;
}

}  // namespace

// A non-numeric parent id is logged trimmed, ahead of "sidecar starting". Startup still goes on
// and logs the bound loopback address with the chosen port.
TEST(Sidecar, LogsStartAndBinding) {
  TempDir dir;
  BackendProcess backend(dir.path(), {{"CARREL_PARENT_PID", " abc "}});
  auto lines = log_messages(dir.path() / "sidecar.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "invalid CARREL_PARENT_PID: abc");
  EXPECT_EQ(lines[1], "sidecar starting");
  EXPECT_EQ(lines[2], "binding 127.0.0.1:" + std::to_string(backend.port()));
}

TEST(Sidecar, IgnoredParentIdsStartNoWatchdog) {
  TempDir dir;
  // pid 1 always exists here, so only the log tells whether a watchdog would have run.
  for (const char* pid : {"0", "-5", ""}) {
    BackendProcess backend(dir.path(), {{"CARREL_PARENT_PID", pid}});
    // Still running after 0.1 s means the bad id did not stop the process.
    EXPECT_FALSE(backend.wait_exit(0.1));
  }
  // All three runs share one log folder, so this one pass checks that none of 0, a negative id or
  // an empty value was logged as invalid.
  for (const auto& l : log_messages(dir.path() / "sidecar.log")) EXPECT_EQ(l.find("invalid"), std::string::npos) << l;
}

TEST(Sidecar, EndsWithStatusZeroWhenTheParentGoes) {
  TempDir dir;
  pid_t parent = spawn_sleeper();
  // The spaces around the id check that it is trimmed before use.
  BackendProcess backend(dir.path(), {{"CARREL_PARENT_PID", " " + std::to_string(parent) + " "}});
  EXPECT_FALSE(backend.wait_exit(0.5));
  kill(parent, SIGKILL);
  // Reaping the killed child means its pid no longer names any process, not even a zombie.
  waitpid(parent, nullptr, 0);
  // The backend gets up to 4.5 s to notice the lost parent and exit on its own.
  auto status = backend.wait_exit(4.5);
  ASSERT_TRUE(status) << "backend outlived its parent";
  EXPECT_EQ(*status, 0);
  auto lines = log_messages(dir.path() / "sidecar.log");
  EXPECT_EQ(lines.back(), "parent process " + std::to_string(parent) + " is unavailable; sidecar exiting");
}

TEST(Sidecar, StartFailuresEndWithNonZeroStatus) {
  TempDir dir;
  {
    // An unparsable port makes the process exit non-zero after "sidecar starting" and before it
    // logs a binding.
    BackendProcess backend(dir.path(), {{"CARREL_PORT", "eighty"}}, false);
    auto status = backend.wait_exit(5);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    auto lines = log_messages(dir.path() / "sidecar.log");
    EXPECT_EQ(lines.back(), "sidecar starting");  // no "binding" line
  }
  {
    // The data folder would sit under a regular file, so it cannot be created and startup fails
    // with a non-zero status.
    carrel::testing::write_file(dir.path() / "blocker", "a file where the data folder should be");
    BackendProcess backend(dir.path(), {{"CARREL_DATA_DIR", (dir.path() / "blocker" / "data").string()}}, false);
    auto status = backend.wait_exit(5);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
  }
}

TEST(Sidecar, UnwritableLogLeavesTheServiceRunning) {
  TempDir dir;
  carrel::testing::write_file(dir.path() / "file", "x");
  // The log path runs through a regular file, so the log cannot be opened, yet /health still
  // answers 200.
  BackendProcess backend(dir.path(), {{"CARREL_SIDECAR_LOG", (dir.path() / "file" / "logs" / "s.log").string()}});
  EXPECT_EQ(backend.client()->Get("/health")->status, 200);
}

// The database, the model cache and the log all resolve under dir/xdg/Carrel. The log has just the
// start and binding lines.
TEST(Sidecar, DefaultsComeFromTheUserDataRoot) {
  TempDir dir;
  BackendProcess backend(
      dir.path(),
      {{"CARREL_DATA_DIR", "<unset>"}, {"CARREL_SIDECAR_LOG", "<unset>"}, {"CARREL_MODEL_CACHE_DIR", "<unset>"}});
  auto health = nlohmann::json::parse(backend.client()->Get("/health")->body);
  std::filesystem::path root = dir.path() / "xdg" / "Carrel";
  EXPECT_EQ(health["db_path"], (root / "data" / "carrel.db").string());
  EXPECT_EQ(health["embedding_cache_dir"], (root / "models").string());
  EXPECT_EQ(log_messages(root / "logs" / "sidecar.log").size(), 2u);
}

// The advice for a missing key names files the program reads: backend/.env while it runs from its
// build, the user's settings folder once installed elsewhere (where the example lies beside it).
TEST(Sidecar, MissingKeyAdviceNamesAFileTheProgramReads) {
  TempDir dir;
  const std::filesystem::path installed = dir.path() / "installed" / "carrel-backend";
  std::filesystem::create_directories(installed.parent_path());
  std::error_code ec;
  // A hard link places the same program outside its build folder. When linking fails, a copy is
  // used instead.
  std::filesystem::create_hard_link(CARREL_BACKEND_EXE, installed, ec);
  if (ec) std::filesystem::copy_file(CARREL_BACKEND_EXE, installed);
  const std::filesystem::path user_file = dir.path() / "config" / "carrel" / ".env";
  struct Case {
    std::filesystem::path program;
    std::string advice;
  } cases[] = {
      {CARREL_BACKEND_EXE, "ANTHROPIC_API_KEY is missing. Create backend/.env from backend/.env.example."},
      {installed, "ANTHROPIC_API_KEY is missing. Create " + user_file.string() + " from " +
                      (installed.parent_path() / ".env.example").string() + "."},
  };
  for (const Case& c : cases) {
    // Removing the settings file first lets each case start with no key and no mode set.
    std::filesystem::remove(user_file);
    BackendProcess backend(dir.path(), {{"CARREL_ENV_FILE", "<unset>"}}, true, c.program);
    auto extract = [&] {
      return backend.client()->Post("/extract", R"({"full_text": "A trial."})", "application/json");
    };
    auto res = extract();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(nlohmann::json::parse(res->body)["detail"], c.advice);
    // Following the advice works at the next request: the settings file names a relay that is
    // not there, so the model call itself now fails.
    carrel::testing::write_file(user_file,
                                "CARREL_AI_MODE=proxy\nCARREL_PROXY_URL=http://127.0.0.1:9\nCARREL_PROXY_TOKEN=t\n");
    res = extract();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502) << c.program << ": " << res->body;
    // An edit of the file applies without a restart.
    carrel::testing::write_file(user_file, "CARREL_AI_MODE=direct\n");
    res = extract();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503) << c.program << ": " << res->body;
  }
}
