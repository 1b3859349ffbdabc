// The database layer's fixed error values, each a FixedError (log/base/fixed_error.h).
//
// A fixed value is made once and every call returns that same value, so callers recognise one by
// comparing with it. The values live until the process ends and are never destroyed. All of this
// is safe for concurrent use.
#ifndef STAMP_DB_ERRORS_H_
#define STAMP_DB_ERRORS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "log/base/error.h"
#include "log/base/fixed_error.h"

namespace stamp::db {

// Made by the layer's start-up action (InitDatabaseLayer in db/registry.h), in this order; the
// calls require it: asking for one before it has run is an unrecovered failure.
// "destination pointer is nil"
const Error& NilDestinationError();
// "sql: no rows in result set": a single-row query found no row.
const Error& NoRowInResultError();
// "sql: database is closed"
const Error& DatabaseClosedError();
// "sql: connection is already closed"
const Error& ConnectionDoneError();
// "sql: transaction has already been committed or rolled back"
const Error& TransactionDoneError();
// "sql: Rows are closed"
const Error& RowsClosedError();
// "sql: no Rows available": a multi-row result has no rows to describe.
const Error& RowsUnavailableError();

// Made on first use, by whichever task asks first.
// "driver: bad connection": a connection is unusable and the operation may be retried on another.
const Error& BadConnectionError();
// "context canceled": the Err of a context cancelled by its cancel operation.
const Error& ContextCanceledError();

// The start-up action makes its values in two steps, with the registry made between them:
// "destination pointer is nil", then the others in the order listed.
void MakeFirstStartUpError();
void MakeOtherStartUpErrors();

// Test hook: the texts of the start-up values that have been made, in the order listed.
std::vector<std::string> StartUpErrorsMadeForTesting();
}  // namespace stamp::db

#endif  // STAMP_DB_ERRORS_H_
