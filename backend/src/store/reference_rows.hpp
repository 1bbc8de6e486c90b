// The columns of a stored reference and the reader of its rows: one list names every column a
// ReferenceRecord is read from (the SQL that selects it and how its value is decoded), and every
// statement that reads references, whole or in part, selects from it and reads with it. A field
// of the record is added to the list once, and every such read has it.
//
// Statements name the references table `r` (FROM "references" r). Reading never throws; the
// functions are plain and safe to call from any thread.
#pragma once

#include <span>
#include <string>

#include "reference.hpp"
#include "sqlite_db.hpp"

namespace carrel {

// A column of a reference row; a whole record reads them all, in this order.
enum class ReferenceColumn {
  id,
  title,
  authors,
  year,
  journal,
  doi,
  volume,
  issue,
  pages,
  abstract,
  keywords,
  study_type,
  study_type_category,
  key_findings,
  pdf_path,
  fulltext_path,
  created_at,
  chunks_count,
  edited_fields,
  file_sha256,
  card_source,
  card_pending,
  notices,
  ocr_pages,
};

// Every column, in order: what a whole record is read from.
std::span<const ReferenceColumn> all_reference_columns();

// The select list of `columns` ("r.id, r.title, ..."), in their order.
std::string reference_column_list(std::span<const ReferenceColumn> columns);

// SELECT of whole records: every column FROM "references" r, for a WHERE or an ORDER BY to follow.
std::string select_whole_references();

// Reads `columns` of the row `s` stands on into `into`, the first from result column `first`.
void read_reference_columns(const db::Statement& s, std::span<const ReferenceColumn> columns, int first,
                            ReferenceRecord& into);

// The whole record of the row `s` stands on, selected by select_whole_references().
ReferenceRecord read_whole_reference(const db::Statement& s);

}  // namespace carrel
