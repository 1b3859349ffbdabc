#include "db/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <climits>
#include <memory>

namespace stamp::db::sqlite {

std::string Error::Text() const {
  std::string text = err;
  if (text.empty()) {
    // The library's standard texts are static and exist for every code, known or not.
    text = sqlite3_errstr(static_cast<int>(Code));
  }
  if (SystemErrno != 0) {
    text += ": ";
    // A number beyond int would be cut to another, known one.
    text += SystemErrno <= INT_MAX ? ErrnoText(static_cast<int>(SystemErrno))
                                   : "errno " + std::to_string(SystemErrno);
  }
  return text;
}

stamp::Error LastError(sqlite3* db) {
  const int code = sqlite3_errcode(db);
  const int extended = sqlite3_extended_errcode(db);
  uint64_t system_errno = 0;
  if (code == SQLITE_CANTOPEN || (code == SQLITE_IOERR && extended != SQLITE_IOERR_NOMEM)) {
    // The library keeps the number as an int; a failed call never leaves a negative one.
    system_errno = static_cast<uint64_t>(sqlite3_system_errno(db));
  }
  const char* message = sqlite3_errmsg(db);
  return stamp::Error(std::make_shared<const Error>(code, extended, system_errno,
                                                    message == nullptr ? "" : message));
}

stamp::Error ResultCodeError(int code) {
  return stamp::Error(std::make_shared<const Error>(code, 0, 0, ""));
}

stamp::Error CallError(sqlite3* db, int rc) {
  // The connection's record may still be "not an error" or an earlier call's failure; it speaks
  // for this call only when it holds the same primary code.
  return (sqlite3_errcode(db) & 0xff) == (rc & 0xff) ? LastError(db) : ResultCodeError(rc);
}

}  // namespace stamp::db::sqlite
