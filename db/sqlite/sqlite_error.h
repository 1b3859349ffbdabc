// The SQLite driver's error record, and the one place where the library's result codes become
// error values.
//
// Error values are immutable and may be shared between threads. The functions here read the
// library's per-connection error state, so call them on the task that just used the connection
// (the library serialises each connection, but a later call on it replaces its last error).
#ifndef STAMP_DB_SQLITE_SQLITE_ERROR_H_
#define STAMP_DB_SQLITE_SQLITE_ERROR_H_

#include <cstdint>
#include <string>

#include "log/base/error.h"

struct sqlite3;

namespace stamp::db::sqlite {

// A primary result code of the library (SQLITE_BUSY, ...).
using ErrNo = int64_t;
// An extended result code: a primary code p and a number n as p | n << 8.
using ErrNoExtended = int64_t;

// What the library reported for a failed call.
class Error final : public ErrorRep {
 public:
  Error(ErrNo code, ErrNoExtended extended_code, uint64_t system_errno, std::string err)
      : Code(code), ExtendedCode(extended_code), SystemErrno(system_errno), err(std::move(err)) {}

  // err when it is not empty, else the library's standard text for Code; then, when SystemErrno
  // is not 0, ": " and the operating system's text for it.
  std::string Text() const override;

  const ErrNo Code;
  const ErrNoExtended ExtendedCode;
  const uint64_t SystemErrno;  // 0 when the failure did not come from the operating system
  const std::string err;       // the library's message; may be empty
};

// The library's last error on db (its primary and extended codes and its message), with the
// operating system's error number when the primary code is "cannot open", or "I/O error" other
// than "out of memory during I/O". A null db gives the library's answer for a connection it could
// not allocate.
stamp::Error LastError(sqlite3* db);

// An Error carrying result code alone (every other field 0 or empty).
stamp::Error ResultCodeError(int code);

// The error of a call on db that answered rc (not SQLITE_OK): the library's last error on db, or,
// when that is not about this call (the library records nothing for some misuse that it refuses,
// so the connection may still hold "not an error" or an earlier call's failure), an Error
// carrying rc alone.
stamp::Error CallError(sqlite3* db, int rc);

namespace internal {
constexpr ErrNoExtended Extended(ErrNo primary, int n) { return primary | ErrNoExtended{n} << 8; }
}  // namespace internal

// The library's extended result codes, by primary code. Nothing in stamp reads them; they are here
// for callers that tell failures apart.
inline constexpr ErrNoExtended ErrIoErrRead = internal::Extended(10, 1);
inline constexpr ErrNoExtended ErrIoErrShortRead = internal::Extended(10, 2);
inline constexpr ErrNoExtended ErrIoErrWrite = internal::Extended(10, 3);
inline constexpr ErrNoExtended ErrIoErrFsync = internal::Extended(10, 4);
inline constexpr ErrNoExtended ErrIoErrDirFsync = internal::Extended(10, 5);
inline constexpr ErrNoExtended ErrIoErrTruncate = internal::Extended(10, 6);
inline constexpr ErrNoExtended ErrIoErrFstat = internal::Extended(10, 7);
inline constexpr ErrNoExtended ErrIoErrUnlock = internal::Extended(10, 8);
inline constexpr ErrNoExtended ErrIoErrRDlock = internal::Extended(10, 9);
inline constexpr ErrNoExtended ErrIoErrDelete = internal::Extended(10, 10);
inline constexpr ErrNoExtended ErrIoErrBlocked = internal::Extended(10, 11);
inline constexpr ErrNoExtended ErrIoErrNoMem = internal::Extended(10, 12);
inline constexpr ErrNoExtended ErrIoErrAccess = internal::Extended(10, 13);
inline constexpr ErrNoExtended ErrIoErrCheckReservedLock = internal::Extended(10, 14);
inline constexpr ErrNoExtended ErrIoErrLock = internal::Extended(10, 15);
inline constexpr ErrNoExtended ErrIoErrClose = internal::Extended(10, 16);
inline constexpr ErrNoExtended ErrIoErrDirClose = internal::Extended(10, 17);
inline constexpr ErrNoExtended ErrIoErrSHMOpen = internal::Extended(10, 18);
inline constexpr ErrNoExtended ErrIoErrSHMSize = internal::Extended(10, 19);
inline constexpr ErrNoExtended ErrIoErrSHMLock = internal::Extended(10, 20);
inline constexpr ErrNoExtended ErrIoErrSHMMap = internal::Extended(10, 21);
inline constexpr ErrNoExtended ErrIoErrSeek = internal::Extended(10, 22);
inline constexpr ErrNoExtended ErrIoErrDeleteNoent = internal::Extended(10, 23);
inline constexpr ErrNoExtended ErrIoErrMMap = internal::Extended(10, 24);
inline constexpr ErrNoExtended ErrIoErrGetTempPath = internal::Extended(10, 25);
inline constexpr ErrNoExtended ErrIoErrConvPath = internal::Extended(10, 26);
inline constexpr ErrNoExtended ErrLockedSharedCache = internal::Extended(6, 1);
inline constexpr ErrNoExtended ErrBusyRecovery = internal::Extended(5, 1);
inline constexpr ErrNoExtended ErrBusySnapshot = internal::Extended(5, 2);
inline constexpr ErrNoExtended ErrCantOpenNoTempDir = internal::Extended(14, 1);
inline constexpr ErrNoExtended ErrCantOpenIsDir = internal::Extended(14, 2);
inline constexpr ErrNoExtended ErrCantOpenFullPath = internal::Extended(14, 3);
inline constexpr ErrNoExtended ErrCantOpenConvPath = internal::Extended(14, 4);
inline constexpr ErrNoExtended ErrCorruptVTab = internal::Extended(11, 1);
inline constexpr ErrNoExtended ErrReadonlyRecovery = internal::Extended(8, 1);
inline constexpr ErrNoExtended ErrReadonlyCantLock = internal::Extended(8, 2);
inline constexpr ErrNoExtended ErrReadonlyRollback = internal::Extended(8, 3);
inline constexpr ErrNoExtended ErrReadonlyDbMoved = internal::Extended(8, 4);
inline constexpr ErrNoExtended ErrAbortRollback = internal::Extended(4, 2);
inline constexpr ErrNoExtended ErrConstraintCheck = internal::Extended(19, 1);
inline constexpr ErrNoExtended ErrConstraintCommitHook = internal::Extended(19, 2);
inline constexpr ErrNoExtended ErrConstraintForeignKey = internal::Extended(19, 3);
inline constexpr ErrNoExtended ErrConstraintFunction = internal::Extended(19, 4);
inline constexpr ErrNoExtended ErrConstraintNotNull = internal::Extended(19, 5);
inline constexpr ErrNoExtended ErrConstraintPrimaryKey = internal::Extended(19, 6);
inline constexpr ErrNoExtended ErrConstraintTrigger = internal::Extended(19, 7);
inline constexpr ErrNoExtended ErrConstraintUnique = internal::Extended(19, 8);
inline constexpr ErrNoExtended ErrConstraintVTab = internal::Extended(19, 9);
inline constexpr ErrNoExtended ErrConstraintRowID = internal::Extended(19, 10);
inline constexpr ErrNoExtended ErrNoticeRecoverWAL = internal::Extended(27, 1);
inline constexpr ErrNoExtended ErrNoticeRecoverRollback = internal::Extended(27, 2);
inline constexpr ErrNoExtended ErrWarningAutoIndex = internal::Extended(28, 1);

}  // namespace stamp::db::sqlite

#endif  // STAMP_DB_SQLITE_SQLITE_ERROR_H_
