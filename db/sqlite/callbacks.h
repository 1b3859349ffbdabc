// The callback-handle registry: what the library calls back into, found by a token.
//
// Each SQL function registered on a connection adds one entry; the library is handed only the
// entry's token, and a call of the function looks the entry up by it. Closing a connection removes
// all of its entries. Thread-safe: the registry has a lock of its own, held only while one entry
// is added, looked up, or while one connection's entries are removed, never while a function runs.
#ifndef STAMP_DB_SQLITE_CALLBACKS_H_
#define STAMP_DB_SQLITE_CALLBACKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct sqlite3_context;
struct sqlite3_value;

namespace stamp::db::sqlite {

class SQLiteConn;

// The body of a scalar SQL function: reads argc arguments and sets the result on ctx.
using ScalarFunction = std::function<void(sqlite3_context* ctx, int argc, sqlite3_value** argv)>;

// Adds an entry for fn registered on conn and returns its token (never 0).
// REQUIRES: InitCallbackRegistry has run.
uintptr_t AddCallback(const SQLiteConn* conn, ScalarFunction fn);

// The function registered under token, or null once its connection has removed it.
std::shared_ptr<const ScalarFunction> FindCallback(uintptr_t token);

// Removes the entry of token, if it is still there: for a function that the library refused.
void RemoveCallback(uintptr_t token);

// Removes every entry of conn.
void RemoveCallbacks(const SQLiteConn* conn);

// Makes the registry, empty. Part of the driver's first start-up action; later calls do nothing.
void InitCallbackRegistry();

// The number of entries held, for all connections.
size_t CallbackCountForTesting();

}  // namespace stamp::db::sqlite

#endif  // STAMP_DB_SQLITE_CALLBACKS_H_
