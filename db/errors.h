// The database layer's fixed error values. Each is made once by the layer's start-up action
// (InitDatabaseLayer in db/registry.h) and returned each time its condition is met, so callers
// recognise one by comparing with it. Absent before that action has run.
#ifndef STAMP_DB_ERRORS_H_
#define STAMP_DB_ERRORS_H_

#include "log/error.h"

namespace stamp::db {

extern Error errNilPtr;      // "destination pointer is nil"
extern Error ErrNoRows;      // "sql: no rows in result set"
extern Error errDBClosed;    // "sql: database is closed"
extern Error ErrConnDone;    // "sql: connection is already closed"
extern Error ErrTxDone;      // "sql: transaction has already been committed or rolled back"
extern Error errRowsClosed;  // "sql: Rows are closed"
extern Error errNoRows;      // "sql: no Rows available"

}  // namespace stamp::db

#endif  // STAMP_DB_ERRORS_H_
