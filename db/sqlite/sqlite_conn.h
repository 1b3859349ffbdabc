// SQLiteConn: one open connection of the SQLite driver, what SQLiteDriver::Open returns.
//
// The connection owns its library handle. Like every Conn it is used by one task at a time; its
// own lock guards the handle, so Close may also come from another task (or from the destructor)
// without a race on the handle itself; statements in use at that moment are safe only because
// the library serialises a connection opened in full-mutex mode (the default), not by that lock.
// Transactions and statements made from it must be ended before it is destroyed.
#ifndef STAMP_DB_SQLITE_SQLITE_CONN_H_
#define STAMP_DB_SQLITE_SQLITE_CONN_H_

#include <memory>
#include <string>
#include <string_view>

#include "db/driver.h"
#include "db/sqlite/callbacks.h"
#include "log/base/error.h"
#include "log/base/mutex.h"
#include "log/base/thread_annotations.h"
#include "log/zone/zone.h"

struct sqlite3;

namespace stamp::db::sqlite {

class SQLiteConn final : public Conn {
 public:
  // Takes ownership of db, an open library connection.
  // REQUIRES: db != nullptr.
  SQLiteConn(sqlite3* db, const log::Zone* location, std::string transaction_text);
  SQLiteConn(const SQLiteConn&) = delete;
  SQLiteConn& operator=(const SQLiteConn&) = delete;

  // Closes the connection if nobody did.
  ~SQLiteConn() override;

  // Once the connection is closed, Begin, Prepare, RegisterFunction and the Commit and Rollback of
  // its transactions answer BadConnectionError() (Prepare checks its text first), and Close does
  // nothing.

  // Runs the transaction text (by default "BEGIN"); the transaction's Commit and Rollback run
  // "COMMIT" and "ROLLBACK". On failure *tx is null.
  stamp::Error Begin(std::unique_ptr<Tx>* tx) override STAMP_EXCLUDES(mu_);

  // Closes the library connection with sqlite3_close_v2. When the library refuses, returns its
  // last error on the connection and changes nothing; otherwise removes the connection's
  // callback entries and clears the handle. Closing a closed connection does nothing.
  stamp::Error Close() override STAMP_EXCLUDES(mu_);

  // Compiles the one statement in query; a second statement is refused rather than skipped (empty
  // statements and comments don't count). A query with no statement gives a Stmt that does
  // nothing. On failure *stmt is null.
  stamp::Error Prepare(std::string_view query, std::unique_ptr<Stmt>* stmt) override
      STAMP_EXCLUDES(mu_);

  // Registers the scalar SQL function name with nargs arguments (-1: any number) on the
  // connection, through the callback-handle registry. The library calls fn on the task that runs
  // the statement.
  // REQUIRES: fn does not throw (it runs inside the library) and does not use this connection
  // (the statement that calls it may hold the connection's lock).
  stamp::Error RegisterFunction(const char* name, int nargs, bool deterministic, ScalarFunction fn)
      STAMP_EXCLUDES(mu_);

  // The time zone that the data-source name chose; null when it chose none.
  const log::Zone* location() const { return location_; }
  const std::string& transaction_text() const { return transaction_text_; }

  // The library handle; null once closed.
  sqlite3* HandleForTesting() STAMP_EXCLUDES(mu_);

 private:
  friend class SQLiteTx;

  // Runs sql to completion with no result callback.
  stamp::Error Exec(const char* sql) STAMP_EXCLUDES(mu_);

  // Constant after construction.
  const log::Zone* const location_;
  const std::string transaction_text_;

  // Taken before the library's own connection lock and before the callback-handle registry's lock.
  log::Mutex mu_;
  sqlite3* db_ STAMP_GUARDED_BY(mu_);  // null once closed
};

}  // namespace stamp::db::sqlite

#endif  // STAMP_DB_SQLITE_SQLITE_CONN_H_
