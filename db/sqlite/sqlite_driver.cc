#include "db/sqlite/sqlite_driver.h"

#include <sqlite3.h>

#include <array>
#include <atomic>

#include "db/errors.h"
#include "db/registry.h"
#include "db/sqlite/dsn.h"
#include "db/sqlite/sqlite_error.h"

namespace stamp::db::sqlite {

namespace {

constinit FixedError nil_destination("destination pointer is nil");

// Functions of the library's user-authentication interface. This build has no user
// authentication, so each answers 0 for any arguments; they exist so that statements written for
// a build that has it still compile.
struct AuthFunction {
  const char* name;
  int nargs;
};
constexpr std::array<AuthFunction, 5> kAuthFunctions = {{
    {"authenticate", 2},      // user, password
    {"auth_user_add", 3},     // user, password, admin
    {"auth_user_change", 3},  // user, password, admin
    {"auth_user_delete", 1},  // user
    {"auth_enabled", 0},
}};

void AnswerZero(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int64(ctx, 0); }

std::atomic<OpenV2Function> open_v2{sqlite3_open_v2};

}  // namespace

stamp::Error SQLiteDriver::Open(std::string_view name, std::unique_ptr<Conn>* conn) {
  conn->reset();
  if (sqlite3_threadsafe() == 0) {
    return NewError("sqlite library was not compiled for thread-safe operation");
  }

  DataSource source;
  if (stamp::Error err = ParseDataSourceName(name, &source)) return err;
  const Options& options = source.options;

  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    (options.full_mutex ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX);
  if (open_v2.load()(source.name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    stamp::Error err = LastError(db);
    sqlite3_close_v2(db);  // the library may give a handle even when it fails; null is harmless
    return err;
  }
  if (db == nullptr) return NewError("sqlite succeeded without returning a database");

  if (const int rc = sqlite3_busy_timeout(db, options.busy_timeout_ms); rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return ResultCodeError(rc);
  }

  // From here the connection owns the handle, and destroying it on a failure closes the handle and
  // removes its callback entries.
  auto c = std::make_unique<SQLiteConn>(db, options.location, options.transaction_text);
  for (const AuthFunction& f : kAuthFunctions) {
    if (stamp::Error err =
            c->RegisterFunction(f.name, f.nargs, /*deterministic=*/true, AnswerZero)) {
      return err;
    }
  }
  for (const std::string& statement : SettingsStatements(options)) {
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return LastError(db);
    }
  }
  if (!Extensions.empty()) return NewError("Extensions have been disabled for static builds");
  if (ConnectHook) {
    if (stamp::Error err = ConnectHook(c.get())) return err;
  }
  // The connection's clean-up is its destructor: whoever drops it unclosed closes it.
  *conn = std::move(c);
  return stamp::Error();
}

const stamp::Error& SQLiteNilDestinationError() { return nil_destination.Get(); }

void InitSQLiteValues() {
  nil_destination.Make();
  InitCallbackRegistry();
}

void RegisterSQLiteDriver() { db::Register("sqlite3", std::make_shared<SQLiteDriver>()); }

void SetOpenV2ForTesting(OpenV2Function fn) { open_v2.store(fn != nullptr ? fn : sqlite3_open_v2); }

}  // namespace stamp::db::sqlite
