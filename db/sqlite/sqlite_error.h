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
inline constexpr ErrNoExtended kIoErrRead = internal::Extended(10, 1);
inline constexpr ErrNoExtended kIoErrShortRead = internal::Extended(10, 2);
inline constexpr ErrNoExtended kIoErrWrite = internal::Extended(10, 3);
inline constexpr ErrNoExtended kIoErrFsync = internal::Extended(10, 4);
inline constexpr ErrNoExtended kIoErrDirFsync = internal::Extended(10, 5);
inline constexpr ErrNoExtended kIoErrTruncate = internal::Extended(10, 6);
inline constexpr ErrNoExtended kIoErrFstat = internal::Extended(10, 7);
inline constexpr ErrNoExtended kIoErrUnlock = internal::Extended(10, 8);
inline constexpr ErrNoExtended kIoErrRDlock = internal::Extended(10, 9);
inline constexpr ErrNoExtended kIoErrDelete = internal::Extended(10, 10);
inline constexpr ErrNoExtended kIoErrBlocked = internal::Extended(10, 11);
inline constexpr ErrNoExtended kIoErrNoMem = internal::Extended(10, 12);
inline constexpr ErrNoExtended kIoErrAccess = internal::Extended(10, 13);
inline constexpr ErrNoExtended kIoErrCheckReservedLock = internal::Extended(10, 14);
inline constexpr ErrNoExtended kIoErrLock = internal::Extended(10, 15);
inline constexpr ErrNoExtended kIoErrClose = internal::Extended(10, 16);
inline constexpr ErrNoExtended kIoErrDirClose = internal::Extended(10, 17);
inline constexpr ErrNoExtended kIoErrSHMOpen = internal::Extended(10, 18);
inline constexpr ErrNoExtended kIoErrSHMSize = internal::Extended(10, 19);
inline constexpr ErrNoExtended kIoErrSHMLock = internal::Extended(10, 20);
inline constexpr ErrNoExtended kIoErrSHMMap = internal::Extended(10, 21);
inline constexpr ErrNoExtended kIoErrSeek = internal::Extended(10, 22);
inline constexpr ErrNoExtended kIoErrDeleteNoent = internal::Extended(10, 23);
inline constexpr ErrNoExtended kIoErrMMap = internal::Extended(10, 24);
inline constexpr ErrNoExtended kIoErrGetTempPath = internal::Extended(10, 25);
inline constexpr ErrNoExtended kIoErrConvPath = internal::Extended(10, 26);
inline constexpr ErrNoExtended kLockedSharedCache = internal::Extended(6, 1);
inline constexpr ErrNoExtended kBusyRecovery = internal::Extended(5, 1);
inline constexpr ErrNoExtended kBusySnapshot = internal::Extended(5, 2);
inline constexpr ErrNoExtended kCantOpenNoTempDir = internal::Extended(14, 1);
inline constexpr ErrNoExtended kCantOpenIsDir = internal::Extended(14, 2);
inline constexpr ErrNoExtended kCantOpenFullPath = internal::Extended(14, 3);
inline constexpr ErrNoExtended kCantOpenConvPath = internal::Extended(14, 4);
inline constexpr ErrNoExtended kCorruptVTab = internal::Extended(11, 1);
inline constexpr ErrNoExtended kReadonlyRecovery = internal::Extended(8, 1);
inline constexpr ErrNoExtended kReadonlyCantLock = internal::Extended(8, 2);
inline constexpr ErrNoExtended kReadonlyRollback = internal::Extended(8, 3);
inline constexpr ErrNoExtended kReadonlyDbMoved = internal::Extended(8, 4);
inline constexpr ErrNoExtended kAbortRollback = internal::Extended(4, 2);
inline constexpr ErrNoExtended kConstraintCheck = internal::Extended(19, 1);
inline constexpr ErrNoExtended kConstraintCommitHook = internal::Extended(19, 2);
inline constexpr ErrNoExtended kConstraintForeignKey = internal::Extended(19, 3);
inline constexpr ErrNoExtended kConstraintFunction = internal::Extended(19, 4);
inline constexpr ErrNoExtended kConstraintNotNull = internal::Extended(19, 5);
inline constexpr ErrNoExtended kConstraintPrimaryKey = internal::Extended(19, 6);
inline constexpr ErrNoExtended kConstraintTrigger = internal::Extended(19, 7);
inline constexpr ErrNoExtended kConstraintUnique = internal::Extended(19, 8);
inline constexpr ErrNoExtended kConstraintVTab = internal::Extended(19, 9);
inline constexpr ErrNoExtended kConstraintRowID = internal::Extended(19, 10);
inline constexpr ErrNoExtended kNoticeRecoverWAL = internal::Extended(27, 1);
inline constexpr ErrNoExtended kNoticeRecoverRollback = internal::Extended(27, 2);
inline constexpr ErrNoExtended kWarningAutoIndex = internal::Extended(28, 1);

}  // namespace stamp::db::sqlite

#endif  // STAMP_DB_SQLITE_SQLITE_ERROR_H_
