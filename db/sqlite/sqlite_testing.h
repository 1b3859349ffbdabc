// Test helper: reads a query's results straight from the SQLite library, beside whatever the code
// under test did on the same handle.
#ifndef STAMP_DB_SQLITE_SQLITE_TESTING_H_
#define STAMP_DB_SQLITE_SQLITE_TESTING_H_

#include <sqlite3.h>

#include <string>
#include <vector>

namespace stamp::test {

// The first column of each row, as text ("NULL" for a null).
using Rows = std::vector<std::string>;

// The rows of sql on db. A failure gives a last row "error: " and the library's message (the only
// row when sql does not compile).
inline Rows Query(sqlite3* db, const std::string& sql) {
  Rows out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return {std::string("error: ") + sqlite3_errmsg(db)};
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
  }
  if (rc != SQLITE_DONE) out.push_back(std::string("error: ") + sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace stamp::test

#endif  // STAMP_DB_SQLITE_SQLITE_TESTING_H_
