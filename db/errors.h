// The database layer's fixed error values. Each is made once, by the layer's start-up action
// (InitDatabaseLayer in db/registry.h), and every call returns that same value, so callers
// recognise one by comparing with it. They live until the process ends and are never destroyed.
#ifndef STAMP_DB_ERRORS_H_
#define STAMP_DB_ERRORS_H_

#include "log/base/error.h"

namespace stamp::db {

const Error& errNilPtr();      // "destination pointer is nil"
const Error& ErrNoRows();      // "sql: no rows in result set"
const Error& errDBClosed();    // "sql: database is closed"
const Error& ErrConnDone();    // "sql: connection is already closed"
const Error& ErrTxDone();      // "sql: transaction has already been committed or rolled back"
const Error& errRowsClosed();  // "sql: Rows are closed"
const Error& errNoRows();      // "sql: no Rows available"

}  // namespace stamp::db

#endif  // STAMP_DB_ERRORS_H_
