// The reference store: the data directory, the SQLite database "carrel.db" of references and
// chunks, its schema and upgrade, and every operation on it.
//
// Every operation opens its own connection (foreign keys on, 5 s busy wait), runs in one
// transaction, and closes the connection: all functions are safe to call from any thread; the
// database file's own locking serialises writers (write-ahead log: readers never wait for the
// writer). Database failures throw DatabaseError after the
// transaction was rolled back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "database_error.hpp"
#include "reference.hpp"

namespace carrel {

// One stored chunk with the fields of its reference that a search uses.
struct ChunkRow {
  long long id = 0;
  std::string reference_id;
  long long chunk_index = 0;
  std::string text;
  std::string embedding;      // the blob's bytes
  ReferenceRecord reference;  // title, authors, year, journal, keywords and category only
};

struct NewWindow {
  long long start = 0, end = 0;  // code points of the chunk's text, end exclusive
  std::string embedding;         // window_blob bytes
};

struct NewChunk {
  long long chunk_index = 0;
  std::string text;
  std::string embedding;           // blob bytes; empty: none (the search index builds the windows)
  std::vector<NewWindow> windows;  // none: built later in the background
  std::string pages;               // where pages begin in the text (chunk_pages_text); empty: unknown
};

struct NameCount {
  std::string name;
  long long count = 0;
};
struct YearCount {
  long long year = 0;
  long long count = 0;
};
struct LibraryFacets {
  std::vector<NameCount> authors;  // most frequent first, then by family name
  std::vector<YearCount> years;
  std::vector<NameCount> keywords;
  std::vector<NameCount> study_types;
};

// How a new reference's card was made, kept beside it.
struct CardOrigin {
  std::string source = "model";           // "model" or "metadata"
  bool pending = false;                   // the model's fields are still missing
  std::vector<std::string> given_fields;  // card fields the importer gave: kept like corrected ones
};

// ---- Operations ----
void init_db();
// Stores the card (the category made a category key, empty list elements dropped). Returns the
// record read back (chunks_count 0).
ReferenceRecord insert_reference(const std::string& reference_id, const InformationCard& card,
                                 const std::string& pdf_path, const std::string& fulltext_path);
// Stores the chunks with their windows and keyword entries.
std::size_t insert_chunks(const std::string& reference_id, const std::vector<NewChunk>& chunks);
// The row and its chunks in one transaction; `before_commit` runs last inside it (a throw rolls
// everything back). Returns the record read back.
// `page_starts` is the page map: where each page begins in the full text, in code points;
// `ocr_pages` how many pages' text came from text recognition.
ReferenceRecord insert_reference_with_chunks(const std::string& reference_id, const InformationCard& card,
                                             const std::string& pdf_path, const std::string& fulltext_path,
                                             const std::string& file_sha256, const std::vector<long long>& page_starts,
                                             const std::vector<NewChunk>& chunks,
                                             const std::function<void()>& before_commit, const CardOrigin& origin = {},
                                             long long ocr_pages = 0);
// The oldest reference whose stored PDF has this SHA-256, if any.
std::optional<std::string> reference_with_file_hash(const std::string& file_sha256);
// Every reference's id and stored file paths.
struct StoredFiles {
  std::string id, pdf_path, fulltext_path;
};
std::vector<StoredFiles> stored_files();
// The references whose file hash is not known yet (stored before hashes were kept), and setting one.
std::vector<StoredFiles> references_without_file_hash();
// Notices: the references with a DOI whose notices were last asked for before `checked_before`
// (an ISO time stamp; never asked counts as earliest), least recently asked first and, among
// those never asked, newest first; how many there are; the latest time any was asked (empty:
// never); and recording one check: its notices replace those kept (so repeated checks keep no
// duplicates) and its time is kept, in one transaction (a reference deleted meanwhile is left
// alone).
struct NoticeCheck {
  std::string id;
  std::string doi;
};
std::vector<NoticeCheck> references_due_for_notice_check(const std::string& checked_before, std::size_t limit);
long long count_due_for_notice_check(const std::string& checked_before);
std::string last_notice_check();
void record_notice_check(const std::string& reference_id, const std::vector<Notice>& notices,
                         const std::string& checked_at);
// The notices of each of these references that has any, by date.
std::map<std::string, std::vector<Notice>> notices_of(const std::vector<std::string>& reference_ids);
// The references whose page map is not known yet (stored before page maps were kept).
std::vector<StoredFiles> references_without_page_map();
// A reference's chunks in order.
struct StoredChunk {
  long long id = 0;
  long long chunk_index = 0;
  std::string text;
};
std::vector<StoredChunk> reference_chunks(const std::string& reference_id);
// Records a reference's page map (empty: none can be had) and its chunks' pages (chunk id and
// chunk_pages_text), in one transaction.
void set_page_map(const std::string& reference_id, const std::vector<long long>& page_starts,
                  const std::vector<std::pair<long long, std::string>>& chunk_pages);
void set_file_hash(const std::string& reference_id, const std::string& file_sha256);
// What a duplicate check compares: the other references with the same file hash, the same DOI or
// the same year (no year meets no year), oldest first.
struct DuplicateCandidate {
  std::string id, title;
  std::optional<long long> year;
  std::string doi, file_sha256;
};
std::vector<DuplicateCandidate> duplicate_candidates(const ReferenceRecord& reference);
// Every reference meeting the filters, newest first.
std::vector<ReferenceRecord> list_references(const ReferenceFilters& filters = {});

// Orders of a list. Titles and first authors order by their sort keys (sort_keys: numbers by
// value, names by family name), kept beside each row and made again whenever its title or authors
// change, by whichever program. References without the key (no year, no title, no author) come
// last in both directions; ties go newest first.
enum class ReferenceSort { added, year, title, first_author };
struct ListOrder {
  ReferenceSort sort = ReferenceSort::added;
  bool descending = true;
};
// A slice of a list: `limit` rows (all when absent) from `offset`.
struct ListWindow {
  std::optional<long long> limit;
  long long offset = 0;
};
struct ReferencePage {
  std::vector<ReferenceRecord> records;
  long long total = 0;  // how many references the whole list holds
};
// The window of the references meeting the filters, in `order`, read in one transaction.
ReferencePage list_references_page(const ReferenceFilters& filters, const ListOrder& order, const ListWindow& window);
// The same over the stored references among `ids` (unknown ids are skipped).
ReferencePage references_in_order(const std::vector<std::string>& ids, const ListOrder& order,
                                  const ListWindow& window);
// The ids of every reference meeting the filters, in `order`.
std::vector<std::string> list_reference_ids(const ReferenceFilters& filters, const ListOrder& order);
std::optional<ReferenceRecord> get_reference(const std::string& reference_id);
std::optional<ReferenceRecord> delete_reference(const std::string& reference_id);
// The list's facets: how many references each author, year, keyword and study type has.
LibraryFacets library_facets();
// Every stored chunk with its reference's fields, all read into memory at once.
std::vector<ChunkRow> read_all_chunks();
std::vector<ReferenceRecord> references_missing_study_type_category();
// Sets the card fields of `fields` (names from kCardFields; values already checked: text, a list
// of texts, or for "year" an integer or null) and marks them as corrected, in one transaction.
// Returns the record read back, or nothing when no reference has the id. Another field name throws
// std::invalid_argument.
std::optional<ReferenceRecord> update_reference_fields(const std::string& reference_id, const nlohmann::json& fields);
// The references whose card still waits for the model's fields, oldest first, and how many.
std::vector<ReferenceRecord> references_with_pending_cards();
long long count_pending_cards();
// How many chunks the library holds, over every reference.
long long count_chunks();
// Sets the card fields of a model's card (every field the user did not correct or the importer
// did not give) and marks the card as the model's and complete, in one transaction. Returns the
// record read back, or nothing when no reference has the id.
std::optional<ReferenceRecord> complete_reference_card(const std::string& reference_id, const InformationCard& card);
// Sets the category found for a reference, unless the user corrected it.
void update_reference_study_type_category(const std::string& reference_id, const std::string& category);

// ---- List fields ----
// Encodes a JSON value as a list field: non-lists become "[]", elements become trimmed text,
// empty elements are dropped, written with ", " and non-ASCII unescaped.
std::string encode_list_field(const nlohmann::json& value);
// Decodes a stored list field; anything that is not a JSON array reads as an empty list.
std::vector<std::string> decode_list_field(const std::string& stored);

}  // namespace carrel
