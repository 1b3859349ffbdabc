// The SQLite driver: the Driver registered under "sqlite3", and the component's start-up actions.
//
// Open may run in several tasks at once; it only reads the driver record, which nothing changes
// after registration. Each library connection is opened in full-mutex mode unless its
// data-source name asks for none (see dsn.h for the options a name may carry).
#ifndef STAMP_DB_SQLITE_SQLITE_DRIVER_H_
#define STAMP_DB_SQLITE_SQLITE_DRIVER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver.h"
#include "db/sqlite/sqlite_conn.h"
#include "log/base/error.h"

struct sqlite3;

namespace stamp::db::sqlite {

class SQLiteDriver final : public Driver {
 public:
  // Names of extension libraries to load into every new connection. This build has no run-time
  // extension loading, so any entry makes Open fail.
  std::vector<std::string> Extensions;
  // When present, called with each new connection before Open returns it; an error from it fails
  // Open with that very error value.
  std::function<stamp::Error(SQLiteConn*)> ConnectHook;

  // Opens a library connection for name (read-write, created when missing, URI names allowed),
  // sets it up as name's options ask, and on success hands it to the caller in *conn. On failure
  // *conn is null and nothing opened on the way stays open. Read-write is asked, not promised: a
  // file that the process may read but not write opens read-only without an error, and writes to
  // it fail with SQLITE_READONLY. In a directory that the process may not write, a missing file
  // fails to open (SQLITE_CANTOPEN), and a writable file opens read-write but a write that needs a
  // rollback journal fails (SQLITE_READONLY_DIRECTORY). A directory given as the name fails to
  // open.
  // REQUIRES: InitSQLiteValues has run.
  stamp::Error Open(std::string_view name, std::unique_ptr<Conn>* conn) override;
};

// The component's own "destination pointer is nil" (not the database layer's
// NilDestinationError()), made once, by InitSQLiteValues, which the call requires; every call
// returns that same value. Nothing in stamp returns it.
const stamp::Error& SQLiteNilDestinationError();

// First start-up action: makes the component's values (SQLiteNilDestinationError and the
// callback-handle registry; the extended result codes of sqlite_error.h are compile-time
// constants). Calls no SQLite function.
void InitSQLiteValues();

// Second start-up action: registers a new SQLiteDriver (no extensions, no hook) as "sqlite3".
// Calls no SQLite function.
// REQUIRES: InitSQLiteValues and the database layer's InitDatabaseLayer have run; only once.
void RegisterSQLiteDriver();

// Test seam: the function that Open calls in place of sqlite3_open_v2 (same contract), so that a
// test can see the name and flags that reach the library, watch the new handle, or make the open
// fail. Null restores sqlite3_open_v2. Set it only while no Open runs.
using OpenV2Function = int (*)(const char* name, sqlite3** db, int flags, const char* vfs);
void SetOpenV2ForTesting(OpenV2Function fn);

}  // namespace stamp::db::sqlite

#endif  // STAMP_DB_SQLITE_SQLITE_DRIVER_H_
