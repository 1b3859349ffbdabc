/*
 * Defines the database layer's fixed error values and their accessors. InitDatabaseLayer makes
 * seven of them in two steps: MakeFirstStartUpError makes the nil-destination value, then
 * MakeOtherStartUpErrors makes the others in array order. Their accessors only call Get, so the
 * start-up action must run before any of them is asked for. The other two values are made through
 * Make by whichever call comes first. StartUpErrorsMadeForTesting reports, in the same order,
 * which start-up values exist.
 */
#include "db/errors.h"

#include <string>

namespace stamp::db {

namespace {

// The start-up values, in the order the start-up action makes them.
constinit FixedError nil_destination("destination pointer is nil");
constinit FixedError no_row_in_result("sql: no rows in result set");
constinit FixedError database_closed("sql: database is closed");
constinit FixedError connection_done("sql: connection is already closed");
constinit FixedError transaction_done("sql: transaction has already been committed or rolled back");
constinit FixedError rows_closed("sql: Rows are closed");
constinit FixedError rows_unavailable("sql: no Rows available");

// MakeOtherStartUpErrors and StartUpErrorsMadeForTesting both walk this array, so its order is
// both the order the values are made in and the order they are reported in.
constexpr FixedError* kOtherStartUpErrors[] = {&no_row_in_result, &database_closed,
                                               &connection_done,  &transaction_done,
                                               &rows_closed,      &rows_unavailable};

// Made on first use.
constinit FixedError bad_connection("driver: bad connection");
constinit FixedError context_canceled("context canceled");

}  // namespace

const Error& NilDestinationError() { return nil_destination.Get(); }
const Error& NoRowInResultError() { return no_row_in_result.Get(); }
const Error& DatabaseClosedError() { return database_closed.Get(); }
const Error& ConnectionDoneError() { return connection_done.Get(); }
const Error& TransactionDoneError() { return transaction_done.Get(); }
const Error& RowsClosedError() { return rows_closed.Get(); }
const Error& RowsUnavailableError() { return rows_unavailable.Get(); }

// These call Make rather than Get because start-up never makes these two values, so the first
// caller makes them.
const Error& BadConnectionError() { return bad_connection.Make(); }
const Error& ContextCanceledError() { return context_canceled.Make(); }

void MakeFirstStartUpError() { nil_destination.Make(); }

void MakeOtherStartUpErrors() {
  for (FixedError* e : kOtherStartUpErrors) e->Make();
}

std::vector<std::string> StartUpErrorsMadeForTesting() {
  std::vector<std::string> made;
  if (nil_destination.IsMade()) made.emplace_back(nil_destination.text());
  for (const FixedError* e : kOtherStartUpErrors) {
    if (e->IsMade()) made.emplace_back(e->text());
  }
  return made;
}

}  // namespace stamp::db
