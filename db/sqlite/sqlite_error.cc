#include "db/sqlite/sqlite_error.h"

#include <sqlite3.h>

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
    text += ErrnoText(static_cast<int>(SystemErrno));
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
  return sqlite3_errcode(db) == SQLITE_OK ? ResultCodeError(rc) : LastError(db);
}

}  // namespace stamp::db::sqlite
