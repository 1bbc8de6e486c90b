/*
 * Checks how reference files are kept under the data folder's raw directory. It covers name
 * sanitising, saving and deleting a reference's PDF and text, staging and publishing, cleanup
 * after interrupted imports, refusal to delete outside the raw folder, and private permissions.
 * The StorageTest fixture points the data directory at a fresh temporary folder and calls
 * ensure_storage before each test, so every test starts with empty storage.
 */
#include "storage.hpp"
#include "data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "repository.hpp"
#include "sqlite_db.hpp"
#include "test_support.hpp"

using namespace carrel;
namespace fs = std::filesystem;
using carrel::testing::incoming_pdf;

TEST(Storage, SafeFilenameTable) {
  struct Case {
    std::optional<std::string> in;
    const char* out;
  };
  // Only the last path component survives, for both slash kinds and a drive prefix. A run of
  // disallowed characters becomes one underscore ("a*?<>|b" gives "a_b"), and spaces and leading
  // dots are trimmed. ".pdf" is added when missing, and an absent, empty or dots-only name gives
  // "reference.pdf".
  const Case cases[] = {
      {R"(C:\Users\me\Paper.PDF)", "Paper.PDF"},
      {"統合 2023.pdf", "_ 2023.pdf"},
      {"...", "reference.pdf"},
      {std::nullopt, "reference.pdf"},
      {"", "reference.pdf"},
      {"report", "report.pdf"},
      {" .notes.pdf ", "notes.pdf"},
      {"../../etc/passwd", "passwd.pdf"},
      {"/abs/dir/a b.pdf", "a b.pdf"},
      {"D:evil.pdf", "evil.pdf"},
      {"a*?<>|b.pdf", "a_b.pdf"},
      {"..\\..\\x.pdf", "x.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_filename(c.in), c.out) << c.in.value_or("<none>");
  // The stem of a 300-byte name is cut so that the whole name, extension kept, is
  // kMaxStoredNameBytes long.
  EXPECT_EQ(safe_filename(std::string(300, 'a') + ".PDF"), std::string(kMaxStoredNameBytes - 4, 'a') + ".PDF");
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_directory(dir_.path() / "data");
    ensure_storage();
  }
  carrel::testing::TempDir dir_;
};

TEST_F(StorageTest, SavesBytesAndTextInTheReferenceFolder) {
  // The explicit length of 12 keeps the embedded NUL, CR and 0xff bytes, so the round trip is
  // checked byte for byte. The text keeps its CRLF too.
  std::string pdf("%PDF-1.4\0\r\n\xff", 12);
  auto [pdf_path, text_path] =
      save_reference_files("abc", std::string("../Paper.pdf"), incoming_pdf(pdf), "line1\nline2\r\n");
  EXPECT_EQ(fs::path(pdf_path), raw_directory() / "abc" / "Paper.pdf");
  EXPECT_EQ(carrel::testing::read_file(pdf_path), pdf);
  EXPECT_EQ(carrel::testing::read_file(text_path), "line1\nline2\r\n");

  // Deleting both files also removes the emptied reference folder. A second call on files already
  // gone must not throw.
  delete_reference_files(pdf_path, text_path);
  EXPECT_FALSE(fs::exists(raw_directory() / "abc"));
  EXPECT_NO_THROW(delete_reference_files(pdf_path, text_path));  // already gone
}

TEST_F(StorageTest, EmptyPdfPathStillRemovesTextAndFolder) {
  auto [pdf_path, text_path] = save_reference_files("r1", std::nullopt, incoming_pdf("x"), "t");
  fs::remove(pdf_path);
  // An empty PDF path is skipped, yet the text and the folder are still removed.
  delete_reference_files("", text_path);
  EXPECT_FALSE(fs::exists(raw_directory() / "r1"));
}

TEST_F(StorageTest, FolderWithOtherFilesStays) {
  auto [pdf_path, text_path] = save_reference_files("r2", std::string("a.pdf"), incoming_pdf("x"), "t");
  carrel::testing::write_file(raw_directory() / "r2" / "notes.md", "keep");
  delete_reference_files(pdf_path, text_path);
  EXPECT_TRUE(fs::exists(raw_directory() / "r2" / "notes.md"));
  EXPECT_FALSE(fs::exists(pdf_path));
}

// The setup holds a committed reference and a row whose files live in a folder not named by its
// id. It also holds an id-named folder with no row, a staged folder, a user folder and an id-named
// link pointing outside. Only the orphan folder and the staging area count as leftovers, hence
// two.
TEST_F(StorageTest, RemovesWhatInterruptedImportsLeft) {
  init_db();
  const std::string kept(32, 'a'), orphan(32, 'b'), legacy_owner(32, 'c');
  auto [pdf, text] = save_reference_files(kept, std::string("k.pdf"), incoming_pdf("x"), "t");
  insert_reference(kept, {.title = "kept"}, pdf, text);
  carrel::testing::write_file(raw_directory() / "legacy" / "l.pdf",
                              "x");  // files of a row, in a folder of another name
  insert_reference(legacy_owner, {.title = "legacy"}, (raw_directory() / "legacy" / "l.pdf").string(), "");
  save_reference_files(orphan, std::string("o.pdf"), incoming_pdf("x"), "t");  // killed before its row was committed
  stage_reference_files(std::string(32, 'd'), std::string("s.pdf"), incoming_pdf("x"), "t");  // killed while staged
  carrel::testing::write_file(raw_directory() / "notes" / "mine.txt", "keep");
  fs::path outside = dir_.path() / "outside";
  carrel::testing::write_file(outside / "victim.pdf", "v");
  fs::create_directory_symlink(outside, raw_directory() / std::string(32, 'e'));

  auto removed = remove_import_leftovers();
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_FALSE(fs::exists(raw_directory() / orphan));
  EXPECT_FALSE(fs::exists(raw_directory() / ".staging"));
  for (const fs::path& kept_path : {fs::path(pdf), raw_directory() / "legacy" / "l.pdf",
                                    raw_directory() / "notes" / "mine.txt", outside / "victim.pdf"}) {
    EXPECT_TRUE(fs::exists(kept_path)) << kept_path;
  }
  // A second pass finds nothing, so the cleanup can run repeatedly.
  EXPECT_TRUE(remove_import_leftovers().empty());

  // Staged files become the reference's folder in one move.
  auto [staged_pdf, staged_text] = stage_reference_files(orphan, std::string("o.pdf"), incoming_pdf("pdf"), "text");
  EXPECT_FALSE(fs::exists(staged_pdf));
  publish_staged_files(orphan);
  EXPECT_EQ(carrel::testing::read_file(staged_pdf), "pdf");
  EXPECT_EQ(carrel::testing::read_file(staged_text), "text");
}

TEST_F(StorageTest, NeverDeletesOutsideTheRawFolder) {
  fs::path outside = dir_.path() / "outside";
  carrel::testing::write_file(outside / "victim.pdf", "v");
  carrel::testing::write_file(outside / "fulltext.txt", "v");
  fs::path data_file = data_directory() / "carrel.db.bak";
  carrel::testing::write_file(data_file, "v");
  // A reference folder holding links that point out of the raw folder.
  fs::create_directories(raw_directory() / "evil");
  fs::create_symlink(outside / "victim.pdf", raw_directory() / "evil" / "victim.pdf");
  fs::create_directory_symlink(outside, raw_directory() / "link");

  // The hostile inputs are an absolute path outside, a ".." escape to the data folder, a link
  // inside a reference folder, a path through a directory link, and relative paths. None of them
  // may remove anything.
  const std::pair<std::string, std::string> hostile[] = {
      {(outside / "victim.pdf").string(), (outside / "fulltext.txt").string()},
      {(raw_directory() / ".." / "carrel.db.bak").string(), ""},
      {(raw_directory() / "evil" / "victim.pdf").string(), ""},
      {(raw_directory() / "link" / "victim.pdf").string(), (raw_directory() / "link" / "fulltext.txt").string()},
      {"relative/victim.pdf", "../outside/fulltext.txt"},
  };
  for (const auto& [pdf, text] : hostile) delete_reference_files(pdf, text);
  EXPECT_TRUE(fs::exists(outside / "victim.pdf"));
  EXPECT_TRUE(fs::exists(outside / "fulltext.txt"));
  EXPECT_TRUE(fs::exists(data_file));
  EXPECT_TRUE(fs::is_directory(outside));
  // ".." is resolved before the check: raw/../raw2 is outside even though it begins with the raw
  // folder's name, while raw/x/../y stays inside.
  EXPECT_FALSE(inside_raw_folder((raw_directory() / ".." / "raw2").string()));
  EXPECT_TRUE(inside_raw_folder((raw_directory() / "x" / ".." / "y").string()));
}

namespace {

// lstat reports a link's own mode, not its target's. The result keeps the permission bits and is 0
// when the path cannot be read.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

// Whatever the umask, a library is made private, and an older one is tightened.
TEST_F(StorageTest, LibraryIsPrivate) {
  // A zero umask means any private mode seen later must have been set by the storage code itself.
  const mode_t old_umask = ::umask(0);
  set_data_directory(dir_.path() / "fresh" / "data");
  init_db();
  auto [pdf, text] = save_reference_files(std::string(32, 'd'), std::string("p.pdf"), incoming_pdf("x"), "t");
  // An open writing connection keeps the -wal and -shm files present so their modes can be
  // checked.
  db::Connection writing;  // keeps the write-ahead log and the shared memory file open
  writing.exec("PRAGMA user_version = 1");
  ::umask(old_umask);
  const fs::path data = dir_.path() / "fresh" / "data";
  for (const fs::path& folder : {data, data / "raw", fs::path(pdf).parent_path()})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const fs::path& file :
       {fs::path(pdf), fs::path(text), data / "carrel.db", data / "carrel.db-wal", data / "carrel.db-shm"})
    EXPECT_EQ(mode_of(file), 0600u) << file;

  // The old library is built with loose 0644/0755 modes for make_library_private to tighten. The
  // file outside is reached only through a link inside raw.
  const fs::path old = dir_.path() / "old";
  carrel::testing::write_file(old / "raw" / "r" / "paper.pdf", "x");
  carrel::testing::write_file(dir_.path() / "elsewhere.txt", "x");
  fs::permissions(old / "raw" / "r" / "paper.pdf", fs::perms(0644));
  fs::permissions(old / "raw", fs::perms(0755));
  fs::permissions(dir_.path() / "elsewhere.txt", fs::perms(0644));
  fs::create_symlink(dir_.path() / "elsewhere.txt", old / "raw" / "link.txt");
  set_data_directory(old);
  make_library_private();
  EXPECT_EQ(mode_of(old), 0700u);
  EXPECT_EQ(mode_of(old / "raw"), 0700u);
  EXPECT_EQ(mode_of(old / "raw" / "r"), 0700u);
  EXPECT_EQ(mode_of(old / "raw" / "r" / "paper.pdf"), 0600u);
  EXPECT_EQ(mode_of(dir_.path() / "elsewhere.txt"), 0644u);  // a link is not followed
}
