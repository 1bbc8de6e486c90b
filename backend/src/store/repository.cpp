// SQLite repository. One connection and one transaction per operation; statements bind every
// value as a parameter. The table name "references" is an SQL keyword and is always quoted.
#include "repository.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>

#include "json_values.hpp"
#include "keyword_tokens.hpp"
#include "reference_rows.hpp"
#include "runtime.hpp"
#include "schema.hpp"
#include "sort_keys.hpp"
#include "sqlite_db.hpp"
#include "study_types.hpp"
#include "text.hpp"

namespace carrel {
namespace fs = std::filesystem;
using db::Connection;
using db::Statement;
using db::transaction;

// ---- Records ------------------------------------------------------------------------------------

namespace {

// Looks up one reference on the caller's connection, so it sees the caller's uncommitted writes.
// It returns nothing when no row has the id.
std::optional<ReferenceRecord> find_reference(Connection& c, const std::string& reference_id) {
  Statement s(c, select_whole_references() + " WHERE r.id = ?");
  s.bind(1, reference_id);
  if (!s.step()) return std::nullopt;
  return read_whole_reference(s);
}

// Steps the statement to its end and converts every row with read_whole_reference. The statement
// must select the whole-reference columns, as select_whole_references() does.
std::vector<ReferenceRecord> read_records(Statement& s) {
  std::vector<ReferenceRecord> out;
  while (s.step()) out.push_back(read_whole_reference(s));
  return out;
}

}  // namespace

// ---- List fields -------------------------------------------------------------------------------

std::string encode_list_field(const nlohmann::json& value) {
  // Each item is trimmed and blank items are dropped; a value that is not an array is stored as
  // "[]". Example: [" a ", "", "b"] is stored as ["a", "b"]. That spacing is the plain form that
  // decode_plain_string_array reads without the JSON parser.
  std::string out = "[";
  bool first = true;
  if (value.is_array()) {
    for (const auto& item : value) {
      std::string s = text::trim(value_text(item));
      if (s.empty()) continue;
      if (!first) out += ", ";
      // The item is written as a JSON string with escapes. Invalid UTF-8 is replaced rather than
      // thrown, so a bad byte in a card never fails the insert.
      out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      first = false;
    }
  }
  return out + "]";
}

namespace {

// The common stored form, an array of strings without escapes, read without a JSON parser.
// Returns false when the text needs the full parser.
bool decode_plain_string_array(const std::string& s, std::vector<std::string>& out) {
  // i is the read position, shared with skip_space through the lambda. Every path either consumes
  // the whole text and returns true, or returns false.
  std::size_t i = 0, n = s.size();
  auto skip_space = [&] {
    while (i < n && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
  };
  skip_space();
  if (i == n || s[i++] != '[') return false;
  skip_space();
  // An empty array is accepted only if nothing but whitespace follows it.
  if (i < n && s[i] == ']') return ++i, skip_space(), i == n;
  while (true) {
    // Each item must open with a quote. Numbers, nulls or nested values send the text to the full
    // parser.
    if (i == n || s[i++] != '"') return false;
    std::size_t start = i;
    while (i < n && s[i] != '"' && s[i] != '\\' && static_cast<unsigned char>(s[i]) >= 0x20) ++i;
    if (i == n || s[i] != '"') return false;
    std::string item = s.substr(start, i - start);
    ++i;
    // Stored text that is not valid UTF-8 also goes to the full parser, so both paths return the
    // same items.
    if (!text::is_valid_utf8(item)) return false;
    // Blank items are skipped, as in the full-parser path of decode_list_field.
    if (!text::is_blank(item)) out.push_back(std::move(item));
    skip_space();
    // Text that ends after an item, with no "]", is not a complete array.
    if (i == n) return false;
    // Text after the closing bracket other than whitespace makes the fast path fail.
    if (s[i] == ']') return ++i, skip_space(), i == n;
    // Any separator other than a comma, such as a colon inside an object, rejects the text.
    if (s[i++] != ',') return false;
    skip_space();
  }
}

}  // namespace

// Reads a list column written by encode_list_field or by other programs. An empty column,
// malformed JSON or a non-array all give an empty list; blank items are dropped.
std::vector<std::string> decode_list_field(const std::string& stored) {
  std::vector<std::string> out;
  // An empty column is what page_starts holds before it is known. A list column given no value
  // takes the "[]" default instead.
  if (stored.empty()) return out;
  if (decode_plain_string_array(stored, out)) return out;
  // The fast path may have pushed items before it gave up, so they are cleared before the full
  // parse refills the list.
  out.clear();
  // Parsing with exceptions off turns malformed text into a discarded value instead of a throw.
  auto parsed = nlohmann::json::parse(stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  for (const auto& item : parsed) {
    std::string s = value_text(item);
    if (!text::is_blank(s)) out.push_back(s);
  }
  return out;
}

// ---- Sort keys ---------------------------------------------------------------------------------

namespace {

// Makes the sort keys of the rows without them.
void make_sort_keys(Connection& c) {
  // A row's new keys, held until the read statement is closed.
  struct Row {
    long long rowid;
    std::string title, first_author;
  };
  std::vector<Row> rows;
  {
    // Selects the same rows that the partial index idx_references_unsorted covers, those missing
    // either key.
    Statement read(c, R"(SELECT rowid, title, authors FROM "references"
                         WHERE sort_title IS NULL OR sort_first_author IS NULL)");
    while (read.step()) {
      // Column 2 holds the stored JSON list of authors. The first-author key comes from the first
      // non-blank author, or is "" when there is none.
      std::vector<std::string> authors = decode_list_field(read.text(2));
      // A row with an empty key still gets "" rather than NULL, so it is not selected again.
      // order_by puts such rows last.
      rows.push_back({read.integer(0), text_sort_key(read.text(1)), authors.empty() ? "" : name_sort_key(authors[0])});
    }
  }
  // The read statement's scope has ended here, so no select is still stepping over the rows being
  // updated. This UPDATE does not name title or authors, so the triggers that reset the keys do
  // not fire.
  Statement write(c, R"(UPDATE "references" SET sort_title = ?, sort_first_author = ? WHERE rowid = ?)");
  for (const Row& row : rows) {
    write.bind(1, row.title).bind(2, row.first_author).bind(3, row.rowid);
    write.step();
    // The statement is reset so the next row's values can be bound and run.
    write.reset();
  }
}

// Makes the missing sort keys, in a write transaction only when some are missing.
void ensure_sort_keys() {
  // A read transaction checks first, so a library whose keys are all present never takes the write
  // lock.
  bool missing = transaction(false, [](Connection& c) {
    Statement s(c, R"(SELECT 1 FROM "references" WHERE sort_title IS NULL OR sort_first_author IS NULL LIMIT 1)");
    return s.step();
  });
  // Another writer may add rows between the two transactions. make_sort_keys selects again inside
  // its own write transaction, so it covers whatever is missing at that time.
  if (missing) transaction(true, make_sort_keys);
}

}  // namespace

// ---- Schema ------------------------------------------------------------------------------------

void declare_reference_tables(Connection& c) {
  // CREATE ... IF NOT EXISTS makes every statement here safe to repeat. The add_column_if_missing
  // calls below bring a table created with fewer columns up to the same shape.
  c.exec(R"(CREATE TABLE IF NOT EXISTS "references" (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT '',
    authors TEXT NOT NULL DEFAULT '[]',
    year INTEGER,
    journal TEXT NOT NULL DEFAULT '',
    doi TEXT NOT NULL DEFAULT '',
    volume TEXT NOT NULL DEFAULT '',
    issue TEXT NOT NULL DEFAULT '',
    pages TEXT NOT NULL DEFAULT '',
    abstract TEXT NOT NULL DEFAULT '',
    keywords TEXT NOT NULL DEFAULT '[]',
    study_type TEXT NOT NULL DEFAULT '',
    study_type_category TEXT NOT NULL DEFAULT '',
    key_findings TEXT NOT NULL DEFAULT '[]',
    pdf_path TEXT NOT NULL,
    fulltext_path TEXT NOT NULL,
    created_at TEXT NOT NULL))");
  // Each chunk belongs to one reference, and its rows are declared to go with it on delete.
  c.exec(R"(CREATE TABLE IF NOT EXISTS chunks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    reference_id TEXT NOT NULL REFERENCES "references"(id) ON DELETE CASCADE,
    chunk_index INTEGER NOT NULL,
    text TEXT NOT NULL,
    embedding BLOB NOT NULL))");
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_created_at ON "references"(created_at))");
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_year ON "references"(year))");
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_chunks_reference_id ON chunks(reference_id))");

  // These columns already appear in the CREATE above. The calls matter only for a table created
  // without them.
  for (const char* column : {"study_type_category", "volume", "issue", "pages"})
    add_column_if_missing(c, "references", column, "TEXT NOT NULL DEFAULT ''");
  // The card fields the user corrected (a JSON list of field names).
  add_column_if_missing(c, "references", "edited_fields", "TEXT NOT NULL DEFAULT '[]'");
  // The page map: where each page begins in the full text ("[0,1234,...]", code points); empty
  // until known, "[]" when the stored PDF could not give one.
  add_column_if_missing(c, "references", "page_starts", "TEXT NOT NULL DEFAULT ''");
  // Notices that update a reference (retractions, corrections, ...), and when they were last
  // asked for (empty: never).
  add_column_if_missing(c, "references", "notices_checked_at", "TEXT NOT NULL DEFAULT ''");
  // The primary key (reference_id, doi, kind) lets INSERT OR IGNORE in record_notice_check drop a
  // repeated notice. WITHOUT ROWID stores the rows in that key's order.
  c.exec(R"(CREATE TABLE IF NOT EXISTS notices (
    reference_id TEXT NOT NULL REFERENCES "references"(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    doi TEXT NOT NULL,
    date TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (reference_id, doi, kind)) WITHOUT ROWID)");
  // Supports the range test and ordering on notices_checked_at in the notice-check queries.
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_notices_checked_at ON "references"(notices_checked_at))");
  // The SHA-256 of the stored PDF (empty until computed), for noticing a file imported twice.
  add_column_if_missing(c, "references", "file_sha256", "TEXT NOT NULL DEFAULT ''");
  // How the card was made: "model", or "metadata" (the article and Crossref), and whether the
  // model's fields are still to come.
  add_column_if_missing(c, "references", "card_source", "TEXT NOT NULL DEFAULT 'model'");
  // card_pending is read as 0 (complete) or non-zero (waiting for the model's fields).
  // complete_reference_card sets it back to 0.
  add_column_if_missing(c, "references", "card_pending", "INTEGER NOT NULL DEFAULT 0");
  // How many pages' text came from text recognition.
  add_column_if_missing(c, "references", "ocr_pages", "INTEGER NOT NULL DEFAULT 0");
  // The list's sort keys of the title and the first author (sort_keys); NULL until made. Rows
  // written by any program get NULL keys (the column default, and the triggers when a title or
  // the authors change), and the keys are made before the next list is read.
  for (const char* column : {"sort_title", "sort_first_author"}) add_column_if_missing(c, "references", column, "TEXT");
  // Only an UPDATE that names title in its SET list fires this trigger. It clears sort_title so
  // that ensure_sort_keys remakes it before the next list read.
  c.exec(R"(CREATE TRIGGER IF NOT EXISTS references_title_sort AFTER UPDATE OF title ON "references"
    BEGIN UPDATE "references" SET sort_title = NULL WHERE rowid = new.rowid; END)");
  c.exec(R"(CREATE TRIGGER IF NOT EXISTS references_first_author_sort AFTER UPDATE OF authors ON "references"
    BEGIN UPDATE "references" SET sort_first_author = NULL WHERE rowid = new.rowid; END)");
  // A partial index holding only rows without a key, so the "any missing?" probe in
  // ensure_sort_keys stays small once all keys are made.
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_unsorted ON "references"(id)
    WHERE sort_title IS NULL OR sort_first_author IS NULL)");
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_sort_title ON "references"(sort_title))");
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_sort_first_author ON "references"(sort_first_author))");
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_file_sha256 ON "references"(file_sha256))");
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_doi ON "references"(doi))");
  c.exec(R"(CREATE INDEX IF NOT EXISTS idx_references_study_type_category ON "references"(study_type_category))");
  // Where the article's pages begin in the chunk's text ("[[offset,page],...]"; empty: unknown).
  add_column_if_missing(c, "chunks", "pages", "TEXT NOT NULL DEFAULT ''");
}

void init_db() {
  {
    // Readers never block the writer, nor the writer the readers (kept in the file).
    Connection c;
    c.exec("PRAGMA journal_mode = WAL");
  }
  migrate_schema();
  ensure_sort_keys();
}

// ---- Operations --------------------------------------------------------------------------------

std::optional<ReferenceRecord> get_reference(const std::string& reference_id) {
  // Uses a read transaction, so it never waits for the write lock.
  return transaction(false, [&](Connection& c) { return find_reference(c, reference_id); });
}

namespace {

// Writes only the columns named here; the others take their defaults. Lists are stored through
// encode_list_field, the category is normalized, and created_at is the current UTC time.
void insert_reference_row(Connection& c, const std::string& reference_id, const InformationCard& card,
                          const std::string& pdf_path, const std::string& fulltext_path) {
  Statement s(c, R"(INSERT INTO "references" (id, title, authors, year, journal, doi, volume, issue, pages,
      abstract, keywords, study_type, study_type_category, key_findings, pdf_path, fulltext_path, created_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
  s.bind(1, reference_id)
      .bind(2, card.title)
      .bind(3, encode_list_field(nlohmann::json(card.authors)))
      .bind(4, card.year)
      .bind(5, card.journal)
      .bind(6, card.doi)
      .bind(7, card.volume)
      .bind(8, card.issue)
      .bind(9, card.pages)
      .bind(10, card.abstract)
      .bind(11, encode_list_field(nlohmann::json(card.keywords)))
      .bind(12, card.study_type)
      .bind(13, normalize_study_type_category(card.study_type_category))
      .bind(14, encode_list_field(nlohmann::json(card.key_findings)))
      .bind(15, pdf_path)
      .bind(16, fulltext_path)
      .bind(17, utc_timestamp());
  // A duplicate id violates the primary key. The effect of that depends on Statement::step, not on
  // this function.
  s.step();
}

// Each chunk with its windows and keyword entry.
void insert_chunk_rows(Connection& c, const std::string& reference_id, const std::vector<NewChunk>& chunks) {
  // Every chunk is written with in_keyword_index = 1, the flag that delete_reference uses to find
  // the entries to remove from chunk_words.
  Statement chunk(c,
                  "INSERT INTO chunks (reference_id, chunk_index, text, embedding, window_count, in_keyword_index, "
                  "pages) VALUES (?, ?, ?, ?, ?, 1, ?)");
  Statement words(c, "INSERT INTO chunk_words (rowid, text) VALUES (?, ?)");
  Statement window(c,
                   "INSERT INTO chunk_windows (chunk_id, window_index, char_start, char_end, embedding) "
                   "VALUES (?, ?, ?, ?, ?)");
  for (const NewChunk& new_chunk : chunks) {
    chunk.bind(1, reference_id)
        .bind(2, new_chunk.chunk_index)
        .bind(3, new_chunk.text)
        .bind_blob(4, new_chunk.embedding);
    chunk.bind(5, static_cast<long long>(new_chunk.windows.size())).bind(6, new_chunk.pages);
    chunk.step();
    chunk.reset();
    // The new chunk's id is read right after its insert, before any other insert on this
    // connection replaces the last rowid.
    const long long id = sqlite3_last_insert_rowid(c.get());
    // The keyword entry uses the chunk's id as its rowid. This is what lets delete_reference match
    // entries to chunk rows later.
    words.bind(1, id).bind(2, new_chunk.text);
    words.step();
    words.reset();
    // Windows are numbered from 0 in list order, and window_count on the chunk row equals their
    // number.
    for (std::size_t w = 0; w < new_chunk.windows.size(); ++w) {
      const NewWindow& nw = new_chunk.windows[w];
      window.bind(1, id)
          .bind(2, static_cast<long long>(w))
          .bind(3, nw.start)
          .bind(4, nw.end)
          .bind_blob(5, nw.embedding);
      window.step();
      window.reset();
    }
  }
}

// The importer's given fields are stored in edited_fields, sorted and without repeats because of
// the std::set. complete_reference_card then never overwrites them.
void set_card_origin(Connection& c, const std::string& reference_id, const CardOrigin& origin) {
  std::set<std::string> given(origin.given_fields.begin(), origin.given_fields.end());
  Statement s(c, R"(UPDATE "references" SET card_source = ?, card_pending = ?, edited_fields = ? WHERE id = ?)");
  s.bind(1, origin.source)
      .bind(2, static_cast<long long>(origin.pending))
      .bind(3, nlohmann::json(given).dump())
      .bind(4, reference_id);
  s.step();
}

void set_file_hash(Connection& c, const std::string& reference_id, const std::string& file_sha256) {
  Statement s(c, R"(UPDATE "references" SET file_sha256 = ? WHERE id = ?)");
  s.bind(1, file_sha256).bind(2, reference_id);
  s.step();
}

void set_page_starts(Connection& c, const std::string& reference_id, const std::vector<long long>& page_starts) {
  Statement s(c, R"(UPDATE "references" SET page_starts = ? WHERE id = ?)");
  s.bind(1, nlohmann::json(page_starts).dump()).bind(2, reference_id);
  s.step();
}

// The record just inserted, read back through the inserting transaction.
ReferenceRecord read_back(Connection& c, const std::string& reference_id) {
  auto record = find_reference(c, reference_id);
  if (!record) throw DatabaseError("reference insert failed");
  return *record;
}

}  // namespace

ReferenceRecord insert_reference(const std::string& reference_id, const InformationCard& card,
                                 const std::string& pdf_path, const std::string& fulltext_path) {
  return transaction(true, [&](Connection& c) {
    insert_reference_row(c, reference_id, card, pdf_path, fulltext_path);
    return read_back(c, reference_id);
  });
}

// Returns the number of chunks passed in; all of them are written in one write transaction.
std::size_t insert_chunks(const std::string& reference_id, const std::vector<NewChunk>& chunks) {
  transaction(true, [&](Connection& c) { insert_chunk_rows(c, reference_id, chunks); });
  return chunks.size();
}

ReferenceRecord insert_reference_with_chunks(const std::string& reference_id, const InformationCard& card,
                                             const std::string& pdf_path, const std::string& fulltext_path,
                                             const std::string& file_sha256, const std::vector<long long>& page_starts,
                                             const std::vector<NewChunk>& chunks,
                                             const std::function<void()>& before_commit, const CardOrigin& origin,
                                             long long ocr_pages) {
  // All writes share one transaction, so a reader sees either no reference or the reference with
  // its hash, origin, page map and chunks together.
  return transaction(true, [&](Connection& c) {
    insert_reference_row(c, reference_id, card, pdf_path, fulltext_path);
    Statement ocr(c, R"(UPDATE "references" SET ocr_pages = ? WHERE id = ?)");
    ocr.bind(1, ocr_pages).bind(2, reference_id);
    ocr.step();
    set_file_hash(c, reference_id, file_sha256);
    set_card_origin(c, reference_id, origin);
    set_page_starts(c, reference_id, page_starts);
    insert_chunk_rows(c, reference_id, chunks);
    ReferenceRecord record = read_back(c, reference_id);
    // before_commit runs last, inside the write transaction and after every write and the
    // read-back.
    before_commit();
    return record;
  });
}

void set_file_hash(const std::string& reference_id, const std::string& file_sha256) {
  transaction(true, [&](Connection& c) { set_file_hash(c, reference_id, file_sha256); });
}

// An empty hash never matches, so references not yet hashed cannot be mistaken for the same file.
// When several match, the oldest (by created_at, then rowid) is returned.
std::optional<std::string> reference_with_file_hash(const std::string& file_sha256) {
  return transaction(false, [&](Connection& c) -> std::optional<std::string> {
    Statement s(c, R"(SELECT id FROM "references" WHERE file_sha256 <> '' AND file_sha256 = ?
                      ORDER BY datetime(created_at), rowid LIMIT 1)");
    s.bind(1, file_sha256);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  });
}

// A candidate shares the hash, the DOI or the year with r. The year test uses IS, so a reference
// without a year matches every other reference without a year. Empty hashes and DOIs never match,
// and r itself is excluded.
std::vector<DuplicateCandidate> duplicate_candidates(const ReferenceRecord& r) {
  return transaction(false, [&](Connection& c) {
    Statement s(c, R"(SELECT id, title, year, doi, file_sha256 FROM "references"
                      WHERE id <> ?1 AND ((file_sha256 <> '' AND file_sha256 = ?2) OR (doi <> '' AND doi = ?3) OR year IS ?4)
                      ORDER BY datetime(created_at), rowid)");
    s.bind(1, r.id).bind(2, r.file_sha256).bind(3, r.doi).bind(4, r.year);
    std::vector<DuplicateCandidate> out;
    while (s.step()) out.push_back({s.text(0), s.text(1), s.optional_integer(2), s.text(3), s.text(4)});
    return out;
  });
}

namespace {

// `where` is appended to the SQL as text; the callers below pass only fixed clauses.
std::vector<StoredFiles> read_stored_files(const std::string& where) {
  return transaction(false, [&](Connection& c) {
    Statement s(c, R"(SELECT id, pdf_path, fulltext_path FROM "references")" + where);
    std::vector<StoredFiles> out;
    while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2)});
    return out;
  });
}

}  // namespace

std::vector<StoredFiles> stored_files() { return read_stored_files(""); }

// Rows with an empty hash have not been hashed yet; set_file_hash fills them in.
std::vector<StoredFiles> references_without_file_hash() { return read_stored_files(" WHERE file_sha256 = ''"); }

// Rows with an empty page map are still unknown. "[]" marks a PDF that gave no map, so such rows
// are not returned again.
std::vector<StoredFiles> references_without_page_map() { return read_stored_files(" WHERE page_starts = ''"); }

std::vector<StoredChunk> reference_chunks(const std::string& reference_id) {
  return transaction(false, [&](Connection& c) {
    Statement s(c, "SELECT id, chunk_index, text FROM chunks WHERE reference_id = ? ORDER BY chunk_index");
    s.bind(1, reference_id);
    std::vector<StoredChunk> out;
    while (s.step()) out.push_back({s.integer(0), s.integer(1), s.text(2)});
    return out;
  });
}

// An empty notices_checked_at sorts before any timestamp, so never-checked references come first.
// Among equals, the newest references are checked first. Only references with a DOI are returned,
// at most `limit` of them.
std::vector<NoticeCheck> references_due_for_notice_check(const std::string& checked_before, std::size_t limit) {
  return transaction(false, [&](Connection& c) {
    Statement s(c, R"(SELECT id, doi FROM "references" WHERE doi != '' AND notices_checked_at < ?
                      ORDER BY notices_checked_at, datetime(created_at) DESC, rowid DESC LIMIT ?)");
    s.bind(1, checked_before).bind(2, static_cast<long long>(limit));
    std::vector<NoticeCheck> out;
    while (s.step()) out.push_back({s.text(0), s.text(1)});
    return out;
  });
}

// Uses the same condition as references_due_for_notice_check, without the limit.
long long count_due_for_notice_check(const std::string& checked_before) {
  return transaction(false, [&](Connection& c) {
    Statement s(c, R"(SELECT COUNT(*) FROM "references" WHERE doi != '' AND notices_checked_at < ?)");
    s.bind(1, checked_before);
    s.step();
    return s.integer(0);
  });
}

std::string last_notice_check() {
  return transaction(false, [&](Connection& c) {
    // Returns "" both for an empty library and for one that was never checked.
    Statement s(c, R"(SELECT COALESCE(MAX(notices_checked_at), '') FROM "references")");
    s.step();
    return s.text(0);
  });
}

// Replaces the reference's notices with `notices` and stamps the check time. An empty list clears
// the old notices and still records the check.
void record_notice_check(const std::string& reference_id, const std::vector<Notice>& notices,
                         const std::string& checked_at) {
  transaction(true, [&](Connection& c) {
    Statement clear(c, "DELETE FROM notices WHERE reference_id = ?");
    clear.bind(1, reference_id);
    clear.step();
    // Selecting from "references" inserts nothing when no reference has the id. OR IGNORE drops a
    // notice that repeats (doi, kind).
    Statement add(c,
                  "INSERT OR IGNORE INTO notices (reference_id, kind, doi, date) SELECT id, ?, ?, ? FROM "
                  "\"references\" WHERE id = ?");
    for (const Notice& notice : notices) {
      add.bind(1, notice.kind).bind(2, notice.doi).bind(3, notice.date).bind(4, reference_id);
      add.step();
      add.reset();
    }
    Statement when(c, R"(UPDATE "references" SET notices_checked_at = ? WHERE id = ?)");
    when.bind(1, checked_at).bind(2, reference_id);
    when.step();
  });
}

// Returns each id's notices, ordered by date and then DOI. An id with no notices has no entry in
// the map. The contains check skips an id already read.
std::map<std::string, std::vector<Notice>> notices_of(const std::vector<std::string>& reference_ids) {
  return transaction(false, [&](Connection& c) {
    Statement s(c, "SELECT kind, doi, date FROM notices WHERE reference_id = ? ORDER BY date, doi");
    std::map<std::string, std::vector<Notice>> out;
    for (const std::string& id : reference_ids) {
      if (out.contains(id)) continue;
      s.bind(1, id);
      while (s.step()) out[id].push_back({s.text(0), s.text(1), s.text(2)});
      // Resetting clears the cursor so the same statement can run for the next id.
      s.reset();
    }
    return out;
  });
}

void set_page_map(const std::string& reference_id, const std::vector<long long>& page_starts,
                  const std::vector<std::pair<long long, std::string>>& chunk_pages) {
  // Updates the reference's page starts and the given chunks' page lists in one transaction. A
  // chunk id of another reference matches no row and is left alone.
  transaction(true, [&](Connection& c) {
    set_page_starts(c, reference_id, page_starts);
    Statement s(c, "UPDATE chunks SET pages = ? WHERE id = ? AND reference_id = ?");
    for (const auto& [chunk_id, pages] : chunk_pages) {
      s.bind(1, pages).bind(2, chunk_id).bind(3, reference_id);
      s.step();
      s.reset();
    }
  });
}

namespace {

// A WHERE clause over "references" r and its parameters, bound in order.
struct Condition {
  // The clause starts with " WHERE " or is empty, so it can follow a FROM with an alias r
  // directly.
  std::string where;
  // Parameters are numbered from 1 in vector order. A clause may use the same numbered parameter
  // more than once.
  std::vector<std::variant<std::string, long long>> params;

  void add(const std::string& clause) { where += (where.empty() ? " WHERE " : " AND ") + clause; }
  // The number the next pushed parameter will get. Call it before push_back. Example: with two
  // parameters it gives "?3".
  std::string next_param() const { return "?" + std::to_string(params.size() + 1); }
  void bind(Statement& s) const {
    for (std::size_t i = 0; i < params.size(); ++i) {
      // Each value is bound as a string or an integer, as the variant holds.
      std::visit([&](const auto& v) { s.bind(static_cast<int>(i + 1), v); }, params[i]);
    }
  }
};

// The LIKE pattern that finds `v` (trimmed, lower-cased) anywhere: its own "%", "_" and
// backslashes stand for themselves, escaped by a backslash (the ESCAPE character of like()).
std::string like_pattern(const std::string& v) {
  // Example: " 50%_A " gives "%50\%\_a%", which matches the literal text "50%_a" anywhere in a
  // lower-cased column.
  std::string out = "%";
  for (char ch : text::lower(text::trim(v))) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

// "lower(<column>) LIKE <param>" with the backslash as ESCAPE character.
std::string like(const std::string& column, const std::string& param) {
  return "lower(" + column + ") LIKE " + param + " ESCAPE '\\'";
}

Condition filter_condition(const ReferenceFilters& f) {
  Condition c;
  // A search text adds one condition over seven columns. All seven LIKEs use the same numbered
  // parameter, so only one value is pushed. Example: q alone makes ?1 appear seven times, and an
  // author filter then uses ?2.
  if (f.q && !text::trim(*f.q).empty()) {
    std::string any;
    for (const char* column :
         {"r.title", "r.abstract", "r.journal", "r.doi", "r.study_type", "r.authors", "r.keywords"})
      any += (any.empty() ? "(" : " OR ") + like(column, c.next_param());
    c.add(any + ")");
    c.params.push_back(like_pattern(*f.q));
  }
  if (f.author && !text::trim(*f.author).empty()) {
    // The authors column holds the stored JSON list text, so the match can fall inside any
    // author's name.
    c.add(like("r.authors", c.next_param()));
    c.params.push_back(like_pattern(*f.author));
  }
  // An exact year takes precedence over a range. A range needs both bounds for BETWEEN; one bound
  // gives an open-ended comparison.
  if (f.year) {
    c.add("r.year = " + c.next_param());
    c.params.push_back(*f.year);
  } else if (f.year_min && f.year_max) {
    // The two bounds get consecutive numbers. Example: with one parameter already, this gives
    // "BETWEEN ?2 AND ?3", and the min and max are then pushed in that order.
    c.add("r.year BETWEEN " + c.next_param() + " AND ?" + std::to_string(c.params.size() + 2));
    c.params.push_back(*f.year_min);
    c.params.push_back(*f.year_max);
  } else if (f.year_min) {
    c.add("r.year >= " + c.next_param());
    c.params.push_back(*f.year_min);
  } else if (f.year_max) {
    c.add("r.year <= " + c.next_param());
    c.params.push_back(*f.year_max);
  }
  if (f.tag && !text::trim(*f.tag).empty()) {
    c.add(like("r.keywords", c.next_param()));
    c.params.push_back(like_pattern(*f.tag));
  }
  if (f.study_type && !text::trim(*f.study_type).empty()) {
    // An empty or NULL stored category counts as 'other', so filtering by 'other' also finds
    // references whose category was never set.
    c.add(
        "(CASE WHEN r.study_type_category IS NULL OR r.study_type_category = '' THEN 'other' "
        "ELSE r.study_type_category END) = " +
        c.next_param());
    c.params.push_back(normalize_study_type_category(*f.study_type));
  }
  return c;
}

// ORDER BY for `order`. References without the sort key go last in both directions; ties fall
// back to the newest first.
std::string order_by(const ListOrder& order) {
  // The year, title and author sorts put a missing key last in both directions: `IS NULL` and `=
  // ''` give 0 for rows that have a key, and 0 sorts first.
  const char* dir = order.descending ? " DESC" : " ASC";
  const std::string newest = "datetime(r.created_at) DESC, r.rowid DESC";
  switch (order.sort) {
    case ReferenceSort::year:
      return " ORDER BY r.year IS NULL, r.year" + std::string(dir) + ", " + newest;
    case ReferenceSort::title:
      return " ORDER BY r.sort_title = '', r.sort_title" + std::string(dir) + ", " + newest;
    case ReferenceSort::first_author:
      return " ORDER BY r.sort_first_author = '', r.sort_first_author" + std::string(dir) + ", " + newest;
    case ReferenceSort::added:
      break;
  }
  // The added order (and any value not handled above) sorts by creation time, then rowid, both in
  // the chosen direction.
  return " ORDER BY datetime(r.created_at)" + std::string(dir) + ", r.rowid" + dir;
}

std::string limit_clause(const ListWindow& window) {
  // SQLite needs a LIMIT before an OFFSET, and LIMIT -1 means no limit. Example: no limit with
  // offset 20 gives " LIMIT -1 OFFSET 20"; no limit and offset 0 gives no clause.
  if (!window.limit) return window.offset > 0 ? " LIMIT -1 OFFSET " + std::to_string(window.offset) : "";
  return " LIMIT " + std::to_string(*window.limit) + " OFFSET " + std::to_string(window.offset);
}

// The window of the references meeting `condition`, in `order`, and how many meet it.
ReferencePage read_page(const Condition& condition, const ListOrder& order, const ListWindow& window) {
  // Keys are made first, outside the read transaction, because making them may need a write
  // transaction.
  ensure_sort_keys();
  return transaction(false, [&](Connection& c) {
    ReferencePage page;
    // The count and the rows are read in one read transaction, so the total matches the same data
    // as the window.
    Statement count(c, "SELECT count(*) FROM \"references\" r" + condition.where);
    condition.bind(count);
    if (count.step()) page.total = count.integer(0);
    // A window is chosen on the sort keys alone; only its rows are read whole.
    std::string sql = select_whole_references() + condition.where + order_by(order);
    if (window.limit || window.offset > 0) {
      // The subquery picks the window's rowids by the sort. The outer query sorts again because IN
      // does not keep the subquery's order. Both queries are given the same parameters.
      sql = select_whole_references() + " WHERE r.rowid IN (SELECT r.rowid FROM \"references\" r" + condition.where +
            order_by(order) + limit_clause(window) + ")" + order_by(order);
    }
    Statement s(c, sql);
    condition.bind(s);
    page.records = read_records(s);
    return page;
  });
}

}  // namespace

// Empty order and window: the default sort, and every matching reference.
std::vector<ReferenceRecord> list_references(const ReferenceFilters& f) {
  return list_references_page(f, {}, {}).records;
}

ReferencePage list_references_page(const ReferenceFilters& filters, const ListOrder& order, const ListWindow& window) {
  return read_page(filter_condition(filters), order, window);
}

// Returns every matching id in the list's order, with no window, reading only the id column.
std::vector<std::string> list_reference_ids(const ReferenceFilters& filters, const ListOrder& order) {
  ensure_sort_keys();
  Condition condition = filter_condition(filters);
  return transaction(false, [&](Connection& c) {
    Statement s(c, "SELECT r.id FROM \"references\" r" + condition.where + order_by(order));
    condition.bind(s);
    std::vector<std::string> ids;
    while (s.step()) ids.push_back(s.text(0));
    return ids;
  });
}

ReferencePage references_in_order(const std::vector<std::string>& ids, const ListOrder& order,
                                  const ListWindow& window) {
  Condition c;
  // The ids go in as one JSON array, expanded by json_each, so any number of ids uses a single
  // parameter. The rows come back in `order`, not in the order of `ids`.
  c.add("r.id IN (SELECT value FROM json_each(?1))");
  // in_place_type makes the variant hold the JSON text as a string.
  c.params.emplace_back(std::in_place_type<std::string>, nlohmann::json(ids).dump());
  return read_page(c, order, window);
}

std::optional<ReferenceRecord> delete_reference(const std::string& reference_id) {
  // One write transaction: of two deletes of one reference, the second finds nothing.
  return transaction(true, [&](Connection& c) -> std::optional<ReferenceRecord> {
    // The record is read before the delete, so the caller gets what was removed. Nothing is
    // returned when the id is unknown.
    std::optional<ReferenceRecord> record = find_reference(c, reference_id);
    if (!record) return std::nullopt;
    // The keyword index keeps no text of its own: its entries go while the texts are still there.
    Statement words(c,
                    "INSERT INTO chunk_words (chunk_words, rowid, text) SELECT 'delete', id, text FROM chunks "
                    "WHERE reference_id = ? AND in_keyword_index = 1");
    words.bind(1, reference_id);
    words.step();
    Statement s(c, R"(DELETE FROM "references" WHERE id = ?)");
    s.bind(1, reference_id);
    s.step();
    return record;
  });
}

namespace {

// Counts names in first-met order, then sorts by count (highest first) and `key`.
std::vector<NameCount> count_names(const std::vector<ReferenceRecord>& refs,
                                   const std::vector<std::string> ReferenceRecord::*field,
                                   const std::function<std::string(std::string_view)>& key) {
  // counts keeps names in first-met order; position maps each trimmed name to its slot there.
  std::vector<NameCount> counts;
  std::map<std::string, std::size_t> position;
  for (const auto& r : refs) {
    for (const auto& raw : r.*field) {
      std::string name = text::trim(raw);
      if (name.empty()) continue;
      // The exact trimmed name is the identity: "Smith" and " Smith " count together, but
      // differently spelled names stay separate entries.
      auto [it, inserted] = position.emplace(name, counts.size());
      if (inserted) counts.push_back({name, 0});
      ++counts[it->second].count;
    }
  }
  std::vector<std::pair<std::string, NameCount>> keyed;
  // Each key is computed once per name, not on every comparison during the sort.
  for (auto& nc : counts) keyed.emplace_back(key(nc.name), std::move(nc));
  // Higher counts come first, then smaller keys. The stable sort keeps first-met order for equal
  // keys. Example: keywords "RNA" (2) and "rna" (2) share the lowered key, so the one met first
  // comes first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    return a.first < b.first;
  });
  std::vector<NameCount> out;
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

}  // namespace

LibraryFacets library_facets() {
  // Only the four facet columns of the newest-first list: the facets never need the rest.
  std::vector<ReferenceRecord> refs = transaction(false, [](Connection& c) {
    using enum ReferenceColumn;
    // The facet columns are read from index 0 in this order by read_reference_columns below.
    constexpr ReferenceColumn kFacetColumns[] = {authors, year, keywords, study_type_category};
    Statement s(c, "SELECT " + reference_column_list(kFacetColumns) +
                       R"( FROM "references" r ORDER BY datetime(r.created_at) DESC, r.rowid DESC)");
    std::vector<ReferenceRecord> rows;
    while (s.step()) {
      ReferenceRecord r;
      read_reference_columns(s, kFacetColumns, 0, r);
      rows.push_back(std::move(r));
    }
    return rows;
  });
  LibraryFacets index;
  index.authors = count_names(refs, &ReferenceRecord::authors, name_sort_key);
  index.keywords = count_names(refs, &ReferenceRecord::keywords, [](std::string_view k) { return text::lower(k); });
  // std::greater orders the years newest first. References without a year are not counted.
  std::map<long long, long long, std::greater<>> years;
  std::map<std::string, long long> categories;
  for (const auto& r : refs) {
    if (r.year) ++years[*r.year];
    // Every reference counts toward its category, including an empty one.
    ++categories[r.study_type_category];
  }
  for (const auto& [year, count] : years) index.years.push_back({year, count});
  // Categories appear in the order of kStudyTypeLabels; a category with no entry there is left out
  // of the facets.
  for (const auto& entry : kStudyTypeLabels) {
    auto it = categories.find(std::string(entry.key));
    if (it != categories.end()) index.study_types.push_back({it->first, it->second});
  }
  return index;
}

std::vector<ChunkRow> read_all_chunks() {
  // The inner join leaves out any chunk whose reference row is absent. Rows come grouped by
  // reference and in chunk order.
  return transaction(false, [](Connection& c) {
    using enum ReferenceColumn;
    constexpr ReferenceColumn kChunkReferenceColumns[] = {title, authors, year, journal, keywords, study_type_category};
    Statement s(c, "SELECT c.id, c.reference_id, c.chunk_index, c.text, c.embedding, " +
                       reference_column_list(kChunkReferenceColumns) +
                       R"( FROM chunks c JOIN "references" r ON r.id = c.reference_id
        ORDER BY c.reference_id, c.chunk_index)");
    std::vector<ChunkRow> rows;
    while (s.step()) {
      ChunkRow row;
      row.id = s.integer(0);
      row.reference_id = s.text(1);
      row.chunk_index = s.integer(2);
      row.text = s.text(3);
      row.embedding = s.blob(4);
      // The reference columns start at index 5, after the five chunk columns selected first.
      read_reference_columns(s, kChunkReferenceColumns, 5, row.reference);
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

// Newest first; an empty or NULL category both count as missing.
std::vector<ReferenceRecord> references_missing_study_type_category() {
  return transaction(false, [](Connection& c) {
    Statement s(c, select_whole_references() +
                       " WHERE r.study_type_category IS NULL OR r.study_type_category = ''"
                       " ORDER BY datetime(r.created_at) DESC, r.rowid DESC");
    return read_records(s);
  });
}

namespace {

// The card fields the user corrected (or the importer gave) of a reference; nothing when no
// reference has the id.
std::optional<std::set<std::string>> edited_fields(Connection& c, const std::string& reference_id) {
  // The column holds a JSON list of field names, written by set_card_origin and
  // update_reference_fields.
  Statement read(c, R"(SELECT edited_fields FROM "references" WHERE id = ?)");
  read.bind(1, reference_id);
  if (!read.step()) return std::nullopt;
  std::set<std::string> edited;
  // Parse errors do not throw here, and entries that are not strings are ignored.
  for (const auto& name : nlohmann::json::parse(read.text(0), nullptr, false)) {
    if (name.is_string()) edited.insert(name.get<std::string>());
  }
  return edited;
}

// Sets one card field: text, a list of texts, or for "year" an integer or null.
void set_card_field(Connection& c, const std::string& reference_id, const std::string& field,
                    const nlohmann::json& value) {
  // Only names in kCardFields are accepted; any other name throws invalid_argument.
  if (std::find(kCardFields.begin(), kCardFields.end(), field) == kCardFields.end()) {
    throw std::invalid_argument("not a card field: " + field);
  }
  // The column is named by the fixed list above, never by the caller's text.
  Statement update(c, R"(UPDATE "references" SET ")" + field + R"(" = ? WHERE id = ?)");
  // A year is bound as an integer, or as NULL when the value is null. A list goes through
  // encode_list_field and anything else is read as a string. A value of another JSON type makes
  // get throw a type_error.
  if (field == "year")
    update.bind(1, value.is_null() ? std::optional<long long>() : value.get<long long>());
  else if (value.is_array())
    update.bind(1, encode_list_field(value));
  else
    update.bind(1, value.get<std::string>());
  update.bind(2, reference_id);
  update.step();
}

}  // namespace

std::vector<ReferenceRecord> references_with_pending_cards() {
  return transaction(false, [](Connection& c) {
    // Oldest first, so the longest-waiting cards come first.
    Statement s(c, select_whole_references() + " WHERE r.card_pending <> 0 ORDER BY datetime(r.created_at), r.rowid");
    return read_records(s);
  });
}

long long count_pending_cards() {
  return transaction(false, [](Connection& c) {
    Statement s(c, R"(SELECT count(*) FROM "references" WHERE card_pending <> 0)");
    s.step();
    return s.integer(0);
  });
}

long long count_chunks() {
  return transaction(false, [](Connection& c) {
    Statement s(c, "SELECT count(*) FROM chunks");
    s.step();
    return s.integer(0);
  });
}

// Fills in the model's card, except fields listed in edited_fields, which keep their values. It
// then marks the card as model-made and no longer pending. It returns nothing when no reference
// has the id.
std::optional<ReferenceRecord> complete_reference_card(const std::string& reference_id, const InformationCard& card) {
  return transaction(true, [&](Connection& c) -> std::optional<ReferenceRecord> {
    std::optional<std::set<std::string>> edited = edited_fields(c, reference_id);
    if (!edited) return std::nullopt;
    nlohmann::ordered_json fields = to_json(card);
    // The category is normalized before it is stored, as insert_reference_row also does.
    fields["study_type_category"] = normalize_study_type_category(card.study_type_category);
    for (const auto& [field, value] : fields.items())
      if (!edited->contains(field)) set_card_field(c, reference_id, field, value);
    Statement mark(c, R"(UPDATE "references" SET card_source = 'model', card_pending = 0 WHERE id = ?)");
    mark.bind(1, reference_id);
    mark.step();
    return find_reference(c, reference_id);
  });
}

// Every field in `fields` is written and added to edited_fields, so a later
// complete_reference_card leaves it alone. An unknown field name throws in set_card_field.
std::optional<ReferenceRecord> update_reference_fields(const std::string& reference_id, const nlohmann::json& fields) {
  return transaction(true, [&](Connection& c) -> std::optional<ReferenceRecord> {
    std::optional<std::set<std::string>> edited = edited_fields(c, reference_id);
    if (!edited) return std::nullopt;
    for (const auto& [field, value] : fields.items()) {
      set_card_field(c, reference_id, field, value);
      edited->insert(field);
    }
    Statement mark(c, R"(UPDATE "references" SET edited_fields = ? WHERE id = ?)");
    // The set serializes as a sorted JSON array of names, the form that edited_fields parses back.
    mark.bind(1, nlohmann::json(*edited).dump()).bind(2, reference_id);
    mark.step();
    return find_reference(c, reference_id);
  });
}

void update_reference_study_type_category(const std::string& reference_id, const std::string& category) {
  transaction(true, [&](Connection& c) {
    // A category the user chose stays.
    Statement s(c, R"(UPDATE "references" SET study_type_category = ? WHERE id = ?
                      AND NOT EXISTS (SELECT 1 FROM json_each(edited_fields) WHERE value = 'study_type_category'))");
    s.bind(1, normalize_study_type_category(category)).bind(2, reference_id);
    s.step();
  });
}

}  // namespace carrel
