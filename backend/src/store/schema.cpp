// Numbered migrations of the library database, keyed on PRAGMA user_version.
#include "schema.hpp"

#include <functional>
#include <vector>

namespace carrel {
using db::Connection;
using db::Statement;
using db::transaction;

namespace {

// Migration n is the list's element n - 1.
const std::vector<std::function<void(Connection&)>>& migrations() {
  static const std::vector<std::function<void(Connection&)>> kList = {
      // 1: today's tables, added to whatever an earlier version's file holds.
      [](Connection& c) {
        declare_reference_tables(c);
        declare_search_tables(c);
      },
      // 2: an organisation as author is one name, sorted by its whole name (person_names): the kept
      // first-author keys are made again.
      [](Connection& c) { c.exec(R"(UPDATE "references" SET sort_first_author = NULL)"); },
  };
  return kList;
}

long long user_version(Connection& c) {
  Statement s(c, "PRAGMA user_version");
  s.step();
  return s.integer(0);
}

}  // namespace

int schema_version() { return static_cast<int>(migrations().size()); }

void migrate_schema() {
  for (int next = 1; next <= schema_version(); ++next) {
    transaction(true, [&](Connection& c) {
      if (user_version(c) >= next) return;
      migrations()[static_cast<std::size_t>(next - 1)](c);
      c.exec(("PRAGMA user_version = " + std::to_string(next)).c_str());
    });
  }
}

void add_column_if_missing(Connection& c, const std::string& table, const std::string& column,
                           const std::string& definition) {
  Statement info(c, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  info.bind(1, table).bind(2, column);
  if (info.step()) return;
  c.exec(("ALTER TABLE \"" + table + "\" ADD COLUMN " + column + " " + definition).c_str());
}

}  // namespace carrel
