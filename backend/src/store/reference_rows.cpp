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
  nlohmann::json rows = nlohmann::json::parse(stored, nullptr, false);
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    if (row.is_array() && row.size() == 3 && row[0].is_string() && row[1].is_string() && row[2].is_string())
      out.push_back({row[0], row[1], row[2]});
  }
  return out;
}

struct ColumnSpec {
  ReferenceColumn column;
  const char* sql;  // an expression over "references" r
  void (*read)(const Statement& s, int at, ReferenceRecord& r);
};

constexpr ColumnSpec kColumns[] = {
    {ReferenceColumn::id, "r.id", [](const Statement& s, int at, ReferenceRecord& r) { r.id = s.text(at); }},
    {ReferenceColumn::title, "r.title", [](const Statement& s, int at, ReferenceRecord& r) { r.title = s.text(at); }},
    {ReferenceColumn::authors, "r.authors",
     [](const Statement& s, int at, ReferenceRecord& r) { r.authors = decode_list_field(s.text(at)); }},
    {ReferenceColumn::year, "r.year",
     [](const Statement& s, int at, ReferenceRecord& r) { r.year = s.optional_integer(at); }},
    {ReferenceColumn::journal, "r.journal",
     [](const Statement& s, int at, ReferenceRecord& r) { r.journal = s.text(at); }},
    {ReferenceColumn::doi, "r.doi", [](const Statement& s, int at, ReferenceRecord& r) { r.doi = s.text(at); }},
    {ReferenceColumn::volume, "r.volume",
     [](const Statement& s, int at, ReferenceRecord& r) { r.volume = s.text(at); }},
    {ReferenceColumn::issue, "r.issue", [](const Statement& s, int at, ReferenceRecord& r) { r.issue = s.text(at); }},
    {ReferenceColumn::pages, "r.pages", [](const Statement& s, int at, ReferenceRecord& r) { r.pages = s.text(at); }},
    {ReferenceColumn::abstract, "r.abstract",
     [](const Statement& s, int at, ReferenceRecord& r) { r.abstract = s.text(at); }},
    {ReferenceColumn::keywords, "r.keywords",
     [](const Statement& s, int at, ReferenceRecord& r) { r.keywords = decode_list_field(s.text(at)); }},
    {ReferenceColumn::study_type, "r.study_type",
     [](const Statement& s, int at, ReferenceRecord& r) { r.study_type = s.text(at); }},
    {ReferenceColumn::study_type_category, "r.study_type_category",
     [](const Statement& s, int at, ReferenceRecord& r) {
       r.study_type_category = normalize_study_type_category(s.text(at));
     }},
    {ReferenceColumn::key_findings, "r.key_findings",
     [](const Statement& s, int at, ReferenceRecord& r) { r.key_findings = decode_list_field(s.text(at)); }},
    {ReferenceColumn::pdf_path, "r.pdf_path",
     [](const Statement& s, int at, ReferenceRecord& r) { r.pdf_path = s.text(at); }},
    {ReferenceColumn::fulltext_path, "r.fulltext_path",
     [](const Statement& s, int at, ReferenceRecord& r) { r.fulltext_path = s.text(at); }},
    {ReferenceColumn::created_at, "r.created_at",
     [](const Statement& s, int at, ReferenceRecord& r) { r.created_at = s.text(at); }},
    {ReferenceColumn::chunks_count, "(SELECT COUNT(*) FROM chunks c WHERE c.reference_id = r.id) AS chunks_count",
     [](const Statement& s, int at, ReferenceRecord& r) { r.chunks_count = s.integer(at); }},
    {ReferenceColumn::edited_fields, "r.edited_fields",
     [](const Statement& s, int at, ReferenceRecord& r) { r.edited_fields = decode_list_field(s.text(at)); }},
    {ReferenceColumn::file_sha256, "r.file_sha256",
     [](const Statement& s, int at, ReferenceRecord& r) { r.file_sha256 = s.text(at); }},
    {ReferenceColumn::card_source, "r.card_source",
     [](const Statement& s, int at, ReferenceRecord& r) { r.card_source = s.text(at); }},
    {ReferenceColumn::card_pending, "r.card_pending",
     [](const Statement& s, int at, ReferenceRecord& r) { r.card_pending = s.integer(at) != 0; }},
    {ReferenceColumn::notices, R"((SELECT json_group_array(json_array(n.kind, n.doi, n.date))
        FROM (SELECT kind, doi, date FROM notices WHERE reference_id = r.id ORDER BY date, doi) n) AS notices)",
     [](const Statement& s, int at, ReferenceRecord& r) { r.notices = decode_notices(s.text(at)); }},
    {ReferenceColumn::ocr_pages, "r.ocr_pages",
     [](const Statement& s, int at, ReferenceRecord& r) { r.ocr_pages = s.integer(at); }},
};

// Each column's entry sits at its own number, so that a column is found by indexing.
constexpr bool columns_in_order() {
  for (std::size_t i = 0; i < std::size(kColumns); ++i)
    if (static_cast<std::size_t>(kColumns[i].column) != i) return false;
  return static_cast<std::size_t>(ReferenceColumn::ocr_pages) + 1 == std::size(kColumns);
}
static_assert(columns_in_order(), "kColumns lists every ReferenceColumn once, in the enumeration's order");

const ColumnSpec& spec(ReferenceColumn column) { return kColumns[static_cast<std::size_t>(column)]; }

constexpr auto kAllColumns = [] {
  std::array<ReferenceColumn, std::size(kColumns)> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = kColumns[i].column;
  return all;
}();

}  // namespace

std::span<const ReferenceColumn> all_reference_columns() { return kAllColumns; }

std::string reference_column_list(std::span<const ReferenceColumn> columns) {
  std::string list;
  for (ReferenceColumn column : columns) {
    if (!list.empty()) list += ", ";
    list += spec(column).sql;
  }
  return list;
}

std::string select_whole_references() {
  return "SELECT " + reference_column_list(all_reference_columns()) + R"( FROM "references" r)";
}

void read_reference_columns(const Statement& s, std::span<const ReferenceColumn> columns, int first,
                            ReferenceRecord& into) {
  int at = first;
  for (ReferenceColumn column : columns) spec(column).read(s, at++, into);
}

ReferenceRecord read_whole_reference(const Statement& s) {
  ReferenceRecord r;
  read_reference_columns(s, all_reference_columns(), 0, r);
  return r;
}

}  // namespace carrel
