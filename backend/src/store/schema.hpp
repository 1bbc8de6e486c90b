// The library database's schema, brought up to date at start by numbered migrations. The file
// records the last migration it has had in PRAGMA user_version; each start runs the ones after it,
// each in its own transaction together with the new version number. Migration 1 brings a file of
// any earlier version (which kept no number) to today's tables by adding what it lacks; later
// changes become migrations 2, 3, ... and never edit an earlier one.
//
// Each table is declared by the component that owns it: the references, their chunks and notices
// by the repository, the search's windows and keyword index by the search store. Failures throw
// DatabaseError (the migration that failed is rolled back; earlier ones stay).
#pragma once

#include <string>

#include "sqlite_db.hpp"

namespace carrel {

// Runs the migrations the library database has not had yet.
void migrate_schema();

// The number of the newest migration.
int schema_version();

// Adds `column` with `definition` to `table` unless the table has it already.
void add_column_if_missing(db::Connection& c, const std::string& table, const std::string& column,
                           const std::string& definition);

// The owners' declarations, as of migration 1 (tables, columns, indexes, triggers; each only when
// missing).
void declare_reference_tables(db::Connection& c);  // repository
void declare_search_tables(db::Connection& c);     // search store

}  // namespace carrel
