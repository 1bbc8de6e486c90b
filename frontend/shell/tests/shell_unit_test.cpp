// The shell's pure parts: the backend's environment, the release configuration, path selection,
// dropped folders opened for import, the held paths, the library files the shell may open, the access list, the
// owning GLib handles, and the launcher and its keeper against a stand-in backend.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "backend_keeper.hpp"
#include "bridge.hpp"
#include "glib_owned.hpp"
#include "import_folders.hpp"
#include "import_paths.hpp"
#include "library_files.hpp"
#include "navigation.hpp"
#include "release_config.hpp"
#include "shell.hpp"
#include "sidecar.hpp"

namespace carrel {
namespace {

// Builds an EnvLookup over a fixed map, so a test decides exactly which variables look set. The
// lambda holds its own copy of the map, so the lookup stays valid after the argument is gone. An
// absent name gives nullopt, while a name mapped to "" gives an empty string, which keeps "unset"
// and "empty" apart.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// Flattens the list to "NAME=value;" in list order, so one string comparison checks names, values
// and their order together; {A,1},{B,""} renders as "A=1;B=;".
std::string render(const std::vector<EnvVar>& env) {
  std::string out;
  for (const auto& v : env) out += v.name + "=" + v.value + ";";
  return out;
}

const std::string kBase =
    "CARREL_HOST=127.0.0.1;CARREL_PORT=4321;CARREL_PARENT_PID=77;CARREL_ALLOWED_ORIGINS=carrel://localhost;";

// The cases pin down how the variables are chosen. HOME is not passed on. A shell value wins even
// when it is empty. A release member that is only whitespace is dropped, while a padded one is
// passed unchanged. Only some release members are passed: PROXY_TOKEN goes through, SEARCH_TOP_K
// and OTHER do not. Tuning variables come from the shell alone, so RAG_MIN_SCORE from the release
// is ignored, and they appear in the table's order rather than the map's alphabetical order.
TEST(ChildEnvironment, Table) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> shell;
    ReleaseConfig release;
    std::string expected;
  } cases[] = {
      {"nothing optional anywhere", {{"HOME", "/root"}}, {}, kBase},
      {"shell's empty AI mode wins over the release file",
       {{"CARREL_AI_MODE", ""}},
       {{"CARREL_AI_MODE", "proxy"}},
       kBase + "CARREL_AI_MODE=;"},
      {"blank member is not passed, padded one is passed as written",
       {},
       {{"CARREL_AI_MODE", " \t "}, {"CARREL_PROXY_URL", "  https://relay.example  "}},
       kBase + "CARREL_PROXY_URL=  https://relay.example  ;"},
      {"other members are not passed",
       {},
       {{"CARREL_PROXY_TOKEN", "t"}, {"CARREL_SEARCH_TOP_K", "5"}, {"OTHER", "x"}},
       kBase + "CARREL_PROXY_TOKEN=t;"},
      {"tuning variables come from the shell only, in table order",
       {{"CARREL_SEARCH_TOP_K", "9"}, {"CARREL_EMBEDDING_MODEL", "m"}, {"CARREL_PROXY_URL", "u"}},
       {{"CARREL_RAG_MIN_SCORE", "0.5"}},
       kBase + "CARREL_PROXY_URL=u;CARREL_EMBEDDING_MODEL=m;CARREL_SEARCH_TOP_K=9;"},
  };
  // Every case uses the same port, pid and origin so that kBase stays the common prefix. The
  // streamed name says which case failed.
  for (const auto& c : cases)
    EXPECT_EQ(render(child_environment(4321, 77, "carrel://localhost", c.release, env_of(c.shell))), c.expected)
        << c.name;
}

// process_env reads the real process environment, and setenv with overwrite 1 replaces any value
// left by an earlier run.
TEST(ChildEnvironment, ValueThatIsNotUtf8CountsAsUnset) {
  ::setenv("CARREL_TEST_BYTES", "\xff\xfe", 1);
  ::setenv("CARREL_TEST_EMPTY", "", 1);
  // Bytes that are not valid UTF-8 count as unset, whereas an empty value below stays an empty
  // string.
  EXPECT_EQ(process_env("CARREL_TEST_BYTES"), std::nullopt);
  EXPECT_EQ(process_env("CARREL_TEST_EMPTY"), std::optional<std::string>(""));
}

// Each test gets a fresh temporary folder that TearDown removes, plus a helper that writes a named
// file into it.
class ReleaseConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/carrel-release-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // The temporary ofstream is closed at the end of its statement, so the file is complete before
  // its path is returned. Binary mode writes "\r\n" and other bytes exactly as given.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

// Candidates are tried in order. The missing file produces no log line. The file whose member is a
// number is reported and skipped. The third file is accepted despite its trailing whitespace and
// its unknown member. The last file is never consulted, because the first valid candidate wins.
TEST_F(ReleaseConfigFiles, InvalidCandidateIsReportedAndTheNextOneUsed) {
  auto number = write("a.json", R"({"CARREL_PROXY_URL": 42})");
  auto good = write("b.json", R"({"CARREL_PROXY_URL": "https://relay.example", "X": "y"})"
                              "\n\t \r\n");
  auto later = write("c.json", R"({"CARREL_PROXY_URL": "https://other.example"})");
  std::ostringstream log;
  // The log must hold exactly one line, which shows that the missing candidate is passed over
  // silently.
  auto config = load_release_config({dir_ + "/missing.json", number, good, later}, log);
  EXPECT_EQ(config.at("CARREL_PROXY_URL"), "https://relay.example");
  EXPECT_EQ(log.str(), "Ignored invalid Carrel release config " + number +
                           ": member CARREL_PROXY_URL is a number, expected a string\n");
}

// All three files are rejected, so the result is empty. Invalid UTF-8 is skipped without a
// message. The trailing-text file is reported with its position: in `{"CARREL_AI_MODE": "proxy"}
// x` the closing brace is column 27, the space is 28 and the stray x is column 29. A top-level
// array is reported as the wrong kind of value.
TEST_F(ReleaseConfigFiles, UnreadableAndMalformedFiles) {
  auto bytes = write("bytes.json", "{\"CARREL_AI_MODE\": \"\xff\"}");
  auto trailing = write("trailing.json", "{\"CARREL_AI_MODE\": \"proxy\"} x");
  auto array = write("array.json", "[\"proxy\"]");
  std::ostringstream log;
  EXPECT_TRUE(load_release_config({bytes, trailing, array}, log).empty());
  std::string text = log.str();
  EXPECT_EQ(text.find(bytes), std::string::npos) << "invalid UTF-8 is skipped without a word";
  EXPECT_NE(text.find("Ignored invalid Carrel release config " + trailing + ": "), std::string::npos);
  EXPECT_NE(text.find("line 1, column 29"), std::string::npos) << text;
  EXPECT_NE(text.find(array + ": expected a JSON object, found an array"), std::string::npos) << text;
}

// The program folder's file comes first and the build's CARREL_SHELL_PROJECT_DIR file second.
// Without a program folder only one candidate remains.
TEST(ReleaseConfigCandidates, ProgramFolderThenProjectFolder) {
  auto files = release_config_candidates(std::string("/opt/carrel"));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "/opt/carrel/release-config/release-config.json");
  EXPECT_EQ(files[1], std::string(CARREL_SHELL_PROJECT_DIR) + "/release-config/release-config.json");
  EXPECT_EQ(release_config_candidates(std::nullopt).size(), 1u);
}

using Base = std::optional<std::string>;

// Surrounding whitespace, including the Unicode spaces U+3000 and U+2003, is stripped, and so are
// quotes. A relative argument is joined to the base with one "/", and "/" as the base is not
// doubled. With no base, a relative path stays as written. Neither "." nor ".." is folded, and
// existence is not checked. Only a final ".pdf" suffix in any case passes, and a bare ".pdf" file
// name does not. Invalid bytes become U+FFFD.
TEST(ImportPathFromArg, LinuxRules) {
  struct Case {
    const char* arg;
    Base base;
    std::optional<std::string> expected;
  } cases[] = {
      {"/papers/A.PDF", Base("/home/u"), "/papers/A.PDF"},
      {" \"report.pdf\" ", Base("/home/u"), "/home/u/report.pdf"},
      {"report.pdf", Base("/"), "/report.pdf"},
      {"sub/../x.Pdf", std::nullopt, "sub/../x.Pdf"},
      {"./missing.pdf", Base("/w"), "/w/./missing.pdf"},
      {"\u3000論文.pdf\u2003", Base("/w"), "/w/論文.pdf"},
      {"notes.txt", Base("/w"), std::nullopt},
      {"a.pdfx", Base("/w"), std::nullopt},
      {"a.pdf.zip", Base("/w"), std::nullopt},
      {".pdf", Base("/w"), std::nullopt},
      {"dir/.pdf", Base("/w"), std::nullopt},
      {"  \"\" \" ", Base("/w"), std::nullopt},
      {"/usr/bin/carrel", Base("/w"), std::nullopt},
      {"bad\xff.pdf", Base("/w"), "/w/bad\uFFFD.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(import_path_from_arg(c.arg, c.base), c.expected) << c.arg;
}

TEST(ImportPathFromArg, WindowsRules) {
  struct Case {
    const char* arg;
    Base base;
    std::optional<std::string> expected;
  } cases[] = {
      {"\"C:\\Papers\\A.PDF\"", Base("D:\\work"), "C:\\Papers\\A.PDF"},
      {" report.pdf ", Base("D:\\work"), "D:\\work\\report.pdf"},
      {"\\Papers\\a.pdf", Base("D:\\work"), "D:\\Papers\\a.pdf"},
      {"C:a.pdf", Base("D:\\work"), "C:a.pdf"},
      {"\\\\server\\share\\a.pdf", Base("D:\\work"), "\\\\server\\share\\a.pdf"},
      {"\\\\?\\C:\\long\\a.pdf", Base("D:\\work"), "\\\\?\\C:\\long\\a.pdf"},
      {"sub/a.pdf", Base("D:\\work\\"), "D:\\work\\sub/a.pdf"},
      {"a.pdf", std::nullopt, "a.pdf"},
      {"C:\\Program Files\\Carrel\\carrel.exe", Base("D:\\work"), std::nullopt},
      {"x\\.pdf", Base("D:\\work"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(import_path_from_arg_windows(c.arg, c.base), c.expected) << c.arg;
}

TEST(PendingImportPaths, SecondTakeIsEmpty) {
  // The .txt argument is filtered out, the duplicate a.pdf is kept twice, and both are resolved
  // against /w.
  PendingImportPaths pending(import_paths_from_args({"a.pdf", "b.txt", "a.pdf"}, std::string("/w")));
  EXPECT_EQ(pending.take(), (std::vector<std::string>{"/w/a.pdf", "/w/a.pdf"}));
  // take hands the paths over once, and the holder is then empty.
  EXPECT_TRUE(pending.take().empty());
}

TEST(WalkImportPaths, FoldersGiveTheirPdfsInPathOrderAndCountWhatTheyLeaveOut) {
  char pattern[] = "/tmp/carrel-walk-XXXXXX";
  // The tree contains nested, hidden, empty and non-PDF entries, a loose file and a folder link,
  // so that every rule of the walk is reached.
  const std::string dir = ::mkdtemp(pattern);
  for (const char* folder : {"/top", "/top/sub/deeper", "/top/.git", "/top/empty", "/other"})
    g_mkdir_with_parents((dir + folder).c_str(), 0755);
  for (const char* file :
       {"/top/b.pdf", "/top/A.PDF", "/top/sub/deeper/c.pdf", "/top/sub/notes.txt", "/top/.hidden.pdf",
        "/top/.git/x.pdf", "/top/sub/.DS_Store", "/top/readme", "/other/d.pdf", "/loose.txt"})
    std::ofstream(dir + file) << "%PDF-1.4";
  // A link to a folder is not entered: its PDFs would come twice.
  ASSERT_EQ(::symlink((dir + "/other").c_str(), (dir + "/top/link").c_str()), 0);

  // The input order is kept. Paths named directly pass through unchecked, even loose.txt and the
  // missing PDF. A folder is replaced by its PDFs in path order: A.PDF, then b.pdf, then the
  // nested c.pdf. The link inside top is neither entered nor counted as skipped, so d.pdf appears
  // only once, from /other itself. The empty folder adds nothing.
  WalkedPaths walked = walk_import_paths({dir + "/loose.txt", dir + "/top", dir + "/missing.pdf", dir + "/other"});
  EXPECT_EQ(walked.paths,
            (std::vector<std::string>{dir + "/loose.txt", dir + "/top/A.PDF", dir + "/top/b.pdf",
                                      dir + "/top/sub/deeper/c.pdf", dir + "/missing.pdf", dir + "/other/d.pdf"}));
  // Only the two folders given as arguments, top and other, are counted here.
  EXPECT_EQ(walked.folders, 2u);
  // .hidden.pdf, .git (once), .DS_Store, notes.txt, readme.
  EXPECT_EQ(walked.skipped, 5u);

  // A lone file passes through unchanged, and no folders are counted.
  WalkedPaths files_only = walk_import_paths({dir + "/top/b.pdf"});
  EXPECT_EQ(files_only.paths, std::vector<std::string>{dir + "/top/b.pdf"});
  EXPECT_EQ(files_only.folders, 0u);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Records which of resolve or reject was called. Both fields are optional, so a test can check
// that the other one never fired.
struct RecordingReply : CommandReply {
  std::optional<nlohmann::json> result;
  std::optional<std::string> error;
  void resolve(const nlohmann::json& r) override { result = r; }
  void reject(const std::string& m) override { error = m; }
};

// Commands off the list are rejected with "command not allowed: <name>". The variant with a
// trailing space shows that names are compared exactly, without trimming.
TEST(AccessList, RefusesCommandsOffTheListWithoutRunningAnything) {
  Shell shell({"/w/a.pdf"});
  CommandTable table = main_window_commands(shell);
  for (const char* command :
       {"shell.execute", "fs.read_file", "window.close", "window.set_size", "backend_base_url "}) {
    auto reply = std::make_shared<RecordingReply>();
    dispatch_command(table, command, nlohmann::json::object(), reply);
    EXPECT_EQ(reply->error, "command not allowed: " + std::string(command));
    EXPECT_FALSE(reply->result);
  }
  auto reply = std::make_shared<RecordingReply>();
  // An allowed command still runs and returns the paths that the Shell was built with.
  dispatch_command(table, "take_pending_import_paths", nlohmann::json::object(), reply);
  EXPECT_EQ(reply->result, nlohmann::json::array({"/w/a.pdf"}));
}

// The table's names must equal this list in its iteration order, so adding or removing a bridge
// command means changing this list too.
TEST(AccessList, IsExactlyTheBridgeContract) {
  Shell shell({});
  std::vector<std::string> names;
  for (const auto& [name, handler] : main_window_commands(shell)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"app.identifier",
                                             "app.name",
                                             "app.version",
                                             "app.webview_version",
                                             "backend_base_url",
                                             "event.emit",
                                             "event.emit_to",
                                             "event.listen",
                                             "event.unlisten",
                                             "library.open_pdf",
                                             "library.show_folder",
                                             "process.exit",
                                             "process.restart",
                                             "take_pending_import_paths",
                                             "updater.check",
                                             "updater.download",
                                             "updater.download_and_install",
                                             "updater.install",
                                             "window.inner_size",
                                             "window.is_focused",
                                             "window.is_maximized",
                                             "window.is_minimized",
                                             "window.is_visible",
                                             "window.outer_size",
                                             "window.scale_factor",
                                             "window.title",
                                             "window.toggle_maximize"}));
}

// Counts its destructions, so that a handle that frees twice or never shows in the count.
struct Counted {
  // Keeps a reference to the caller's counter, so the count outlives each Counted object.
  explicit Counted(int& count) : destroyed(count) {}
  ~Counted() { ++destroyed; }
  int& destroyed;
};

// Each connection owns its own Counted. Unary plus turns the captureless lambda into a plain
// function pointer for G_CALLBACK. The signal is never emitted; only destruction is observed.
TEST(GlibOwned, CallbackDataIsDestroyedOnceWithItsConnectionOrItsCallback) {
  int destroyed = 0;
  GObjectPtr<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  connect_owning(object.get(), "notify", G_CALLBACK(+[] {}), std::make_unique<Counted>(destroyed));
  connect_owning(object.get(), "notify", G_CALLBACK(+[] {}), std::make_unique<Counted>(destroyed));
  EXPECT_EQ(destroyed, 0);
  // Destroying the object releases both connections, and each frees its data exactly once.
  object.reset();
  EXPECT_EQ(destroyed, 2);

  // hand_over gives up ownership into a gpointer without destroying the object. take_back takes it
  // back, and because its result is discarded here, the Counted is destroyed.
  gpointer handed = hand_over(std::make_unique<Counted>(destroyed));
  EXPECT_EQ(destroyed, 2);
  take_back<Counted>(handed);
  EXPECT_EQ(destroyed, 3);
}

// out() lets a handle receive a C out-parameter and adopt the pointer after the call returns.
TEST(GlibOwned, OutParameterIsAdoptedAfterTheCall) {
  GFreePtr<> contents;
  GErrorPtr error;
  // On failure, contents stays empty and error carries G_FILE_ERROR_NOENT.
  EXPECT_FALSE(g_file_get_contents("/nonexistent/carrel", out(contents), nullptr, out(error)));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, G_FILE_ERROR_NOENT);
  EXPECT_FALSE(contents);
  // The same error handle is reused; on success it ends up empty instead of keeping the earlier
  // error.
  EXPECT_TRUE(g_file_get_contents("/proc/self/cmdline", out(contents), nullptr, out(error)));
  EXPECT_TRUE(contents);
  EXPECT_FALSE(error);  // the earlier error is released, not carried over
}

// The cases check several rules. The page origin must match exactly, so localhost.evil is refused.
// A DOI link goes outside only in a new window and only for the exact host doi.org. Backend
// exports download only in the same window. Other backend paths are refused. Blobs download only
// from the page origin and only in the same window. Port 438170 is refused, which shows the port
// is compared whole and not as a prefix.
TEST(Navigation, OwnPagesLoadDoiLinksLeaveExportsDownload) {
  const std::string page = "carrel://localhost", backend = "http://127.0.0.1:43817";
  struct Case {
    const char* uri;
    bool new_window;
    NavigationRule rule;
  };
  for (const Case& c : std::vector<Case>{
           {"carrel://localhost/index.html", false, NavigationRule::load},
           {"carrel://localhost.evil/x", false, NavigationRule::refuse},
           {"https://doi.org/10.1000/a%20b", true, NavigationRule::open_outside},
           {"https://doi.org/10.1000/x", false, NavigationRule::refuse},
           {"https://doi.org.evil/10.1", true, NavigationRule::refuse},
           {"https://example.org/", true, NavigationRule::refuse},
           {"http://127.0.0.1:43817/references/export?format=ris&ids=a", false, NavigationRule::download},
           {"http://127.0.0.1:43817/references/export?format=ris", true, NavigationRule::refuse},
           {"http://127.0.0.1:43817/references/abc", false, NavigationRule::refuse},
           {"blob:carrel://localhost/5f0c7d1e-0d4b-4c1e-9a43-2b1f0e6d7a10", false, NavigationRule::download},
           {"blob:carrel://localhost/5f0c7d1e", true, NavigationRule::refuse},
           {"blob:http://127.0.0.1:43817/5f0c7d1e", false, NavigationRule::refuse},
           {"http://127.0.0.1:438170/references/export?format=ris", false, NavigationRule::refuse},
       }) {
    EXPECT_EQ(navigation_rule(c.uri, c.new_window, page, backend), c.rule) << c.uri;
  }
  // With an empty backend address, a relative export path is refused.
  EXPECT_EQ(navigation_rule("/references/export?format=ris", false, page, ""), NavigationRule::refuse);
}

TEST(LibraryFiles, DataFolderAsTheLaunchedBackendChoosesIt) {
  // A non-empty CARREL_DATA_DIR wins. An empty one counts as unset and falls back to
  // XDG_DATA_HOME/Carrel/data, and after that to HOME/.local/share/Carrel/data.
  EXPECT_EQ(backend_data_dir(env_of({{"CARREL_DATA_DIR", "/d"}, {"XDG_DATA_HOME", "/x"}})), "/d");
  EXPECT_EQ(backend_data_dir(env_of({{"CARREL_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}})), "/x/Carrel/data");
  EXPECT_EQ(backend_data_dir(env_of({{"HOME", "/h"}})), "/h/.local/share/Carrel/data");
}

// Only existing entries under the raw folder pass, judged after links and ".." are resolved.
TEST(LibraryFiles, OnlyPathsInsideTheRawFolderPass) {
  char pattern[] = "/tmp/carrel-library-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  // The tree has "rawer", whose name begins with "raw", a secret file outside the raw folder, a
  // link inside raw that leads out, and a link outside that leads into raw.
  std::string raw = dir + "/data/raw";
  g_mkdir_with_parents((raw + "/ab").c_str(), 0700);
  g_mkdir_with_parents((dir + "/data/rawer").c_str(), 0700);
  for (const std::string& file : {raw + "/ab/paper.pdf", dir + "/secret.pdf", dir + "/data/rawer/x.pdf"})
    std::ofstream(file) << "%PDF";
  ASSERT_EQ(::symlink((dir + "/secret.pdf").c_str(), (raw + "/ab/link.pdf").c_str()), 0);
  ASSERT_EQ(::symlink(raw.c_str(), (dir + "/raw-link").c_str()), 0);
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {raw + "/ab/paper.pdf", raw + "/ab/paper.pdf"},
           {raw + "/ab/../ab/./paper.pdf", raw + "/ab/paper.pdf"},
           {dir + "/raw-link/ab/paper.pdf", raw + "/ab/paper.pdf"},
           {raw + "/ab", raw + "/ab"},
           {raw + "/ab/link.pdf", std::nullopt},
           {raw + "/../../secret.pdf", std::nullopt},
           {raw + "/ab/../../rawer/x.pdf", std::nullopt},
           {dir + "/data/rawer/x.pdf", std::nullopt},
           {raw, std::nullopt},
           {raw + "/ab/missing.pdf", std::nullopt},
           {"ab/paper.pdf", std::nullopt},
           {"", std::nullopt},
       }) {
    // A match returns the resolved path. The raw folder itself is refused, so only entries
    // strictly inside it pass. A link from outside into raw passes, a link inside raw that leads
    // out does not, and "rawer" is not mistaken for raw. Relative, empty and missing paths are
    // refused.
    EXPECT_EQ(path_inside(c.path, raw), c.expected) << c.path;
  }
  // The commands refuse anything else before any handler is asked to open it.
  g_setenv("CARREL_DATA_DIR", (dir + "/data").c_str(), TRUE);
  Shell shell({});
  CommandTable table = main_window_commands(shell);
  for (const char* command : {"library.open_pdf", "library.show_folder"}) {
    // The folder raw/ab passes path_inside above, yet both commands refuse it along with the
    // outside paths.
    for (const std::string& path : {dir + "/secret.pdf", raw + "/ab/link.pdf", raw + "/ab"}) {
      auto reply = std::make_shared<RecordingReply>();
      dispatch_command(table, command, nlohmann::json{{"path", path}}, reply);
      EXPECT_EQ(reply->error, "not a file of the library") << command << " " << path;
    }
  }
  g_unsetenv("CARREL_DATA_DIR");
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A stand-in backend: prints what it received, then either exits or sleeps.
class StandInBackend : public ::testing::Test {
 protected:
  // Each test writes its own carrel-backend shell script into a fresh folder and makes it
  // executable.
  void SetUp() override {
    char pattern[] = "/tmp/carrel-sidecar-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void write_program(const std::string& body) {
    std::string path = dir_ + "/carrel-backend";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }
  // Runs the main loop until process `pid` is reaped (or five seconds pass), then a little longer
  // so that its last events are handled.
  static void spin_until_reaped(long pid) {
    // kill with signal 0 sends nothing and only checks that the pid still exists. Once the child
    // is reaped the call fails and the loop ends.
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (::kill(static_cast<pid_t>(pid), 0) == 0 && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    // An extra 200 ms of main-loop turns lets output and exit handlers run after the reap.
    for (gint64 end = g_get_monotonic_time() + 200000; g_get_monotonic_time() < end; g_usleep(1000))
      g_main_context_iteration(nullptr, FALSE);
  }
  std::string dir_;
};

// The script echoes two of its variables, writes one line to stderr and exits with 3. Stderr is
// captured because every event is logged there.
TEST_F(StandInBackend, ChildGetsItsEnvironmentAndEveryEventIsLogged) {
  write_program("echo \"port=$CARREL_PORT parent=$CARREL_PARENT_PID\"\necho oops >&2\nexit 3\n");
  testing::internal::CaptureStderr();
  std::string ended;
  BackendProcess process = start_backend(dir_, {{"CARREL_PORT", "5555"}, {"CARREL_PARENT_PID", "12"}},
                                         [&](GSubprocess*, const std::string& how) { ended = how; });
  spin_until_reaped(process.pid());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Carrel backend sidecar: stdout: port=5555 parent=12\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Carrel backend sidecar: stderr: oops\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Carrel backend sidecar: terminated: exit code 3\n"), std::string::npos) << log;
  // The end callback receives the same wording that the log uses.
  EXPECT_EQ(ended, "exit code 3");
  process.kill_and_reap();  // the child has ended already: the kill fails quietly
}

// The default policy starts at 500 ms, doubles with each end inside the window, and gives up on
// the fifth. In the second case the end at 0 s has left the window by 61 s, so four ends count and
// the pause stays at 4000 ms. By 200 s every earlier end is gone and the pause drops back to 500
// ms.
TEST(RestartPause, DoublesWithinTheWindowAndGivesUpAtTheLimit) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<int> end_seconds;
    std::vector<std::optional<int>> pauses_ms;
  } cases[] = {
      {"rapid ends", {0, 1, 2, 3, 4}, {500, 1000, 2000, 4000, std::nullopt}},
      {"ends older than the window no longer count", {0, 1, 2, 3, 61, 200}, {500, 1000, 2000, 4000, 4000, 500}},
  };
  for (const auto& c : cases) {
    std::deque<Clock::time_point> ends;
    std::vector<std::optional<int>> pauses;
    for (int second : c.end_seconds) {
      // restart_pause records each end in ends, and that growing history is why the pauses double
      // across the loop.
      auto pause = restart_pause(RestartPolicy{}, ends, Clock::time_point(std::chrono::seconds(second)));
      pauses.push_back(pause ? std::optional<int>(static_cast<int>(pause->count())) : std::nullopt);
    }
    EXPECT_EQ(pauses, c.pauses_ms) << c.name;
  }
}

// Runs the main loop for `ms` milliseconds.
void spin_for(int ms) {
  // Turns the main loop without blocking, sleeping 1 ms between iterations, until the deadline has
  // passed.
  for (gint64 end = g_get_monotonic_time() + ms * 1000; g_get_monotonic_time() < end; g_usleep(1000))
    g_main_context_iteration(nullptr, FALSE);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Each search resumes one character after the last match, so overlapping occurrences are counted
  // too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(StandInBackend, KeeperStartsAnEndedChildAgainWithItsEnvironmentUntilItGivesUp) {
  write_program("echo \"started port=$CARREL_PORT\"\nexit 3\n");
  testing::internal::CaptureStderr();
  // The policy gives a 10 ms first pause, a 60 s window and a limit of 3. The three starts get
  // pauses of 10 ms and then 20 ms, and the third end gives up; 1500 ms is ample time for all of
  // this.
  BackendKeeper keeper(RestartPolicy{std::chrono::milliseconds(10), std::chrono::milliseconds(60000), 3});
  keeper.start(dir_, {{"CARREL_PORT", "5555"}});
  spin_for(1500);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "Carrel backend sidecar: stdout: started port=5555\n"), 3u) << log;
  EXPECT_NE(log.find("Carrel backend sidecar ended unexpectedly: exit code 3; starting it again in 10 ms\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Carrel backend sidecar ended unexpectedly: exit code 3; starting it again in 20 ms\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Carrel backend sidecar ended unexpectedly: exit code 3; it ended 3 times within 60 s, so it is "
                     "not started again\n"),
            std::string::npos)
      << log;
  // After giving up, the keeper reports no child.
  EXPECT_EQ(keeper.pid(), std::nullopt);
}

TEST_F(StandInBackend, KeeperStopKillsTheChildOnceAndNeverStartsItAgain) {
  // exec makes sleep the child process itself, so killing the keeper's pid ends it directly.
  write_program("exec sleep 30\n");
  testing::internal::CaptureStderr();
  BackendKeeper keeper(RestartPolicy{std::chrono::milliseconds(10)});
  keeper.start(dir_, {});
  auto pid = keeper.pid();
  ASSERT_TRUE(pid);
  // stop kills and reaps before it returns, as the kill(pid, 0) check that follows shows. A second
  // stop does nothing, and an end caused by stop is not logged as unexpected.
  keeper.stop();
  EXPECT_NE(::kill(static_cast<pid_t>(*pid), 0), 0) << "the child is gone and reaped";
  keeper.stop();
  spin_for(300);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("ended unexpectedly"), std::string::npos) << log;
  EXPECT_EQ(keeper.pid(), std::nullopt);
}

TEST_F(StandInBackend, KeeperStopDropsAPendingStart) {
  write_program("exit 3\n");
  testing::internal::CaptureStderr();
  // The child exits at once, and the keeper schedules a new start after 400 ms. stop runs inside
  // that pause, and 700 ms of spinning shows that the scheduled start never happened: only one
  // termination is logged.
  BackendKeeper keeper(RestartPolicy{std::chrono::milliseconds(400)});
  keeper.start(dir_, {});
  spin_until_reaped(*keeper.pid());
  keeper.stop();
  spin_for(700);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "Carrel backend sidecar: terminated: "), 1u) << log;
  EXPECT_NE(log.find("starting it again in 400 ms"), std::string::npos) << log;
}

TEST_F(StandInBackend, MissingProgramIsAnError) {
  try {
    // A missing program throws SidecarError, and its message carries the full path that was tried.
    start_backend(dir_, {});
    FAIL() << "started a missing program";
  } catch (const SidecarError& e) {
    EXPECT_NE(std::string(e.what()).find(dir_ + "/carrel-backend"), std::string::npos) << e.what();
  }
}

TEST(PickBackendPort, GivesAFreeLoopbackPort) {
  // The port must be nonzero, and the base address is plain HTTP on 127.0.0.1.
  auto port = pick_backend_port();
  EXPECT_NE(port, 0);
  EXPECT_EQ(backend_base_url(port), "http://127.0.0.1:" + std::to_string(port));
}

}  // namespace
}  // namespace carrel
