#include "db/sqlite/sqlite_conn.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "db/errors.h"
#include "db/sqlite/sqlite_error.h"

namespace stamp::db::sqlite {

// A transaction on its connection. Ends with one Commit or Rollback; the library refuses a second
// with its own error, as no transaction is active any more.
class SQLiteTx final : public Tx {
 public:
  explicit SQLiteTx(SQLiteConn* conn) : conn_(conn) {}
  stamp::Error Commit() override { return conn_->Exec("COMMIT"); }
  stamp::Error Rollback() override { return conn_->Exec("ROLLBACK"); }

 private:
  SQLiteConn* const conn_;
};

namespace {

// A compiled statement. Holds no pointer to its SQLiteConn: closing the connection first turns the
// library connection into one that ends when its last statement is finalised.
class SQLiteStmt final : public Stmt {
 public:
  // stmt may be null: the query held no statement (only blanks or comments).
  explicit SQLiteStmt(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~SQLiteStmt() override { sqlite3_finalize(stmt_); }

  stamp::Error Exec() override {
    if (stmt_ == nullptr) return stamp::Error();
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    stamp::Error err;
    if (rc != SQLITE_DONE) err = LastError(sqlite3_db_handle(stmt_));
    sqlite3_reset(stmt_);
    return err;
  }

  stamp::Error Close() override {
    sqlite3_finalize(stmt_);  // no error of its own: it repeats the last step's
    stmt_ = nullptr;
    return stamp::Error();
  }

 private:
  sqlite3_stmt* stmt_;
};

void CallScalar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const auto fn = FindCallback(reinterpret_cast<uintptr_t>(sqlite3_user_data(ctx)));
  if (fn == nullptr) {
    sqlite3_result_error(ctx, "sqlite: function is no longer registered", -1);
    return;
  }
  (*fn)(ctx, argc, argv);
}

}  // namespace

SQLiteConn::SQLiteConn(sqlite3* db, const log::Zone* location, std::string transaction_text)
    : location_(location), transaction_text_(std::move(transaction_text)), db_(db) {}

SQLiteConn::~SQLiteConn() {
  // A refusal leaves nothing to do here: the library refuses only a handle it doesn't know.
  (void)Close();
}

stamp::Error SQLiteConn::Begin(std::unique_ptr<Tx>* tx) {
  tx->reset();
  if (stamp::Error err = Exec(transaction_text_.c_str())) return err;
  *tx = std::make_unique<SQLiteTx>(this);
  return stamp::Error();
}

stamp::Error SQLiteConn::Close() {
  log::MutexLock lock(&mu_);
  if (sqlite3_close_v2(db_) != SQLITE_OK) return LastError(db_);
  RemoveCallbacks(this);
  db_ = nullptr;
  return stamp::Error();
}

stamp::Error SQLiteConn::Prepare(std::string_view query, std::unique_ptr<Stmt>* stmt) {
  stmt->reset();
  if (query.size() > static_cast<size_t>(INT_MAX)) {
    // The library takes the length as an int; a negative one would make it read on to a NUL
    // beyond the end of the text.
    return NewError("sqlite: statement text too long");
  }
  if (query.find('\0') != std::string_view::npos) {
    // The library would stop reading at the NUL and silently drop the rest.
    return NewError("sqlite: statement text holds a NUL byte");
  }
  log::MutexLock lock(&mu_);
  if (db_ == nullptr) return BadConnectionError();
  // The library compiles one statement at a time; go on to the end of the text so that a second
  // statement is refused rather than silently skipped. Empty statements and comments compile to
  // nothing.
  std::unique_ptr<SQLiteStmt> result;
  const char* const end = query.data() + query.size();
  for (const char* rest = query.data(); rest < end;) {
    sqlite3_stmt* compiled = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &compiled, &next) !=
        SQLITE_OK) {
      return LastError(db_);
    }
    if (compiled != nullptr) {
      if (result != nullptr) {
        sqlite3_finalize(compiled);
        return NewError("sqlite: more than one statement in " + std::string(query));
      }
      result = std::make_unique<SQLiteStmt>(compiled);
    }
    if (next == nullptr || next <= rest) break;
    rest = next;
  }
  if (result == nullptr) result = std::make_unique<SQLiteStmt>(nullptr);
  *stmt = std::move(result);
  return stamp::Error();
}

stamp::Error SQLiteConn::RegisterFunction(const char* name, int nargs, bool deterministic,
                                          ScalarFunction fn) {
  log::MutexLock lock(&mu_);
  if (db_ == nullptr) return BadConnectionError();
  const uintptr_t token = AddCallback(this, std::move(fn));
  const int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
  // The library carries the token as its user data; it is only ever read back as a number.
  void* const user_data = reinterpret_cast<void*>(token);  // NOLINT(performance-no-int-to-ptr)
  const int rc =
      sqlite3_create_function(db_, name, nargs, flags, user_data, CallScalar, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    RemoveCallback(token);
    return CallError(db_, rc);
  }
  return stamp::Error();
}

sqlite3* SQLiteConn::HandleForTesting() {
  log::MutexLock lock(&mu_);
  return db_;
}

stamp::Error SQLiteConn::Exec(const char* sql) {
  log::MutexLock lock(&mu_);
  if (db_ == nullptr) return BadConnectionError();
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return LastError(db_);
  return stamp::Error();
}

}  // namespace stamp::db::sqlite
