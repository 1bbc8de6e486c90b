// The list of reference columns: each one's SQL and its decoding, in the order of ReferenceColumn.
#include "reference_rows.hpp"

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>

#include "repository.hpp"
#include "study_types.hpp"

namespace carrel {
namespace {

using db::Statement;

// The notices column: [[kind, doi, date], ...].
std::vector<Notice> decode_notices(const std::string& stored) {
  std::vector<Notice> out;
  // Malformed JSON parses without throwing into a non-array value and yields an empty list; an
  // entry that is not exactly three strings is skipped rather than failing the whole list.
  nlohmann::json rows = nlohmann::json::parse(stored, nullptr, false);
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    if (row.is_array() && row.size() == 3 && row[0].is_string() && row[1].is_string() && row[2].is_string())
      out.push_back({row[0], row[1], row[2]});
  }
  return out;
}

// Readers of a column into the record's field of the same kind.
template <auto field>
void read_text(const Statement& s, int at, ReferenceRecord& r) {
  r.*field = s.text(at);
}
template <auto field>
void read_list(const Statement& s, int at, ReferenceRecord& r) {
  r.*field = decode_list_field(s.text(at));
}
template <auto field>
void read_integer(const Statement& s, int at, ReferenceRecord& r) {
  r.*field = s.integer(at);
}

// One entry per column: its select-list expression and the reader that decodes result column `at`
// into the record.
struct ColumnDefinition {
  ReferenceColumn column;
  const char* sql;  // an expression over "references" r
  void (*read)(const Statement& s, int at, ReferenceRecord& r);
};

// Capture-less lambdas convert to function pointers, which keeps the table constexpr. chunks_count
// and notices are subqueries aliased like columns. Notices are ordered by date then DOI, so the
// decoded list keeps that order, and a reference with none yields "[]", an empty list.
constexpr ColumnDefinition kColumns[] = {
    {ReferenceColumn::id, "r.id", read_text<&ReferenceRecord::id>},
    {ReferenceColumn::title, "r.title", read_text<&ReferenceRecord::title>},
    {ReferenceColumn::authors, "r.authors", read_list<&ReferenceRecord::authors>},
    {ReferenceColumn::year, "r.year",
     [](const Statement& s, int at, ReferenceRecord& r) { r.year = s.optional_integer(at); }},
    {ReferenceColumn::journal, "r.journal", read_text<&ReferenceRecord::journal>},
    {ReferenceColumn::doi, "r.doi", read_text<&ReferenceRecord::doi>},
    {ReferenceColumn::volume, "r.volume", read_text<&ReferenceRecord::volume>},
    {ReferenceColumn::issue, "r.issue", read_text<&ReferenceRecord::issue>},
    {ReferenceColumn::pages, "r.pages", read_text<&ReferenceRecord::pages>},
    {ReferenceColumn::abstract, "r.abstract", read_text<&ReferenceRecord::abstract>},
    {ReferenceColumn::keywords, "r.keywords", read_list<&ReferenceRecord::keywords>},
    {ReferenceColumn::study_type, "r.study_type", read_text<&ReferenceRecord::study_type>},
    {ReferenceColumn::study_type_category, "r.study_type_category",
     [](const Statement& s, int at, ReferenceRecord& r) {
       // The stored category passes through normalize_study_type_category instead of being copied
       // as it is.
       r.study_type_category = normalize_study_type_category(s.text(at));
     }},
    {ReferenceColumn::key_findings, "r.key_findings", read_list<&ReferenceRecord::key_findings>},
    {ReferenceColumn::pdf_path, "r.pdf_path", read_text<&ReferenceRecord::pdf_path>},
    {ReferenceColumn::fulltext_path, "r.fulltext_path", read_text<&ReferenceRecord::fulltext_path>},
    {ReferenceColumn::created_at, "r.created_at", read_text<&ReferenceRecord::created_at>},
    {ReferenceColumn::chunks_count, "(SELECT COUNT(*) FROM chunks c WHERE c.reference_id = r.id) AS chunks_count",
     read_integer<&ReferenceRecord::chunks_count>},
    {ReferenceColumn::edited_fields, "r.edited_fields", read_list<&ReferenceRecord::edited_fields>},
    {ReferenceColumn::file_sha256, "r.file_sha256", read_text<&ReferenceRecord::file_sha256>},
    {ReferenceColumn::card_source, "r.card_source", read_text<&ReferenceRecord::card_source>},
    {ReferenceColumn::card_pending, "r.card_pending",
     [](const Statement& s, int at, ReferenceRecord& r) { r.card_pending = s.integer(at) != 0; }},
    {ReferenceColumn::notices, R"((SELECT json_group_array(json_array(n.kind, n.doi, n.date))
        FROM (SELECT kind, doi, date FROM notices WHERE reference_id = r.id ORDER BY date, doi) n) AS notices)",
     [](const Statement& s, int at, ReferenceRecord& r) { r.notices = decode_notices(s.text(at)); }},
    {ReferenceColumn::ocr_pages, "r.ocr_pages", read_integer<&ReferenceRecord::ocr_pages>},
};

// Each column's entry sits at its own number, so that a column is found by indexing.
constexpr bool columns_in_order() {
  // True only when entry i names enumerator i and the table's size is ocr_pages plus one, so a
  // missing, duplicated or misplaced entry up to ocr_pages fails the build.
  for (std::size_t i = 0; i < std::size(kColumns); ++i)
    if (static_cast<std::size_t>(kColumns[i].column) != i) return false;
  return static_cast<std::size_t>(ReferenceColumn::ocr_pages) + 1 == std::size(kColumns);
}
static_assert(columns_in_order(), "kColumns lists every ReferenceColumn once, in the enumeration's order");

// Direct indexing relies on the static_assert above: an enumerator's number is its table position.
const ColumnDefinition& definition_of(ReferenceColumn column) { return kColumns[static_cast<std::size_t>(column)]; }

// Built at compile time from the table, so it lists each column once, in enumeration order.
constexpr auto kAllColumns = [] {
  std::array<ReferenceColumn, std::size(kColumns)> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = kColumns[i].column;
  return all;
}();

}  // namespace

std::span<const ReferenceColumn> all_reference_columns() { return kAllColumns; }

// An empty span gives an empty string.
std::string reference_column_list(std::span<const ReferenceColumn> columns) {
  std::string list;
  for (ReferenceColumn column : columns) {
    if (!list.empty()) list += ", ";
    list += definition_of(column).sql;
  }
  return list;
}

std::string select_whole_references() {
  // The alias r is what every column expression and subquery in the table refers to.
  return "SELECT " + reference_column_list(all_reference_columns()) + R"( FROM "references" r)";
}

// `columns` must match, in order, the span the select list was built from; `first` lets a
// statement put other result columns before them. Example: columns {id, title} with first 2 read
// result columns 2 and 3.
void read_reference_columns(const Statement& s, std::span<const ReferenceColumn> columns, int first,
                            ReferenceRecord& into) {
  int at = first;
  for (ReferenceColumn column : columns) definition_of(column).read(s, at++, into);
}

ReferenceRecord read_whole_reference(const Statement& s) {
  ReferenceRecord r;
  // Starts at result column 0, so the statement must begin with the whole select list, as
  // select_whole_references() does.
  read_reference_columns(s, all_reference_columns(), 0, r);
  return r;
}

}  // namespace carrel
