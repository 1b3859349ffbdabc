/*
 * Checks the driver's error record against the SQLite library itself. Each extended-code constant
 * is compared with the library's macro, Text() is run over a table of field combinations, and
 * ResultCodeError is checked field by field. Two tests use real connections: a NOT NULL failure
 * must give the extended code and no system errno, and a failed open must carry the operating
 * system's ENOENT.
 */
#include "db/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <cerrno>
#include <iterator>
#include <string>

#include "gtest/gtest.h"

namespace stamp::db::sqlite {
namespace {

// Each extended result code as the library publishes it. The count guards against one slipping
// out of either list.
struct Published {
  ErrNoExtended ours;
  int library;
};
constexpr Published kPublished[] = {
    {kIoErrRead, SQLITE_IOERR_READ},
    {kIoErrShortRead, SQLITE_IOERR_SHORT_READ},
    {kIoErrWrite, SQLITE_IOERR_WRITE},
    {kIoErrFsync, SQLITE_IOERR_FSYNC},
    {kIoErrDirFsync, SQLITE_IOERR_DIR_FSYNC},
    {kIoErrTruncate, SQLITE_IOERR_TRUNCATE},
    {kIoErrFstat, SQLITE_IOERR_FSTAT},
    {kIoErrUnlock, SQLITE_IOERR_UNLOCK},
    {kIoErrRDlock, SQLITE_IOERR_RDLOCK},
    {kIoErrDelete, SQLITE_IOERR_DELETE},
    {kIoErrBlocked, SQLITE_IOERR_BLOCKED},
    {kIoErrNoMem, SQLITE_IOERR_NOMEM},
    {kIoErrAccess, SQLITE_IOERR_ACCESS},
    {kIoErrCheckReservedLock, SQLITE_IOERR_CHECKRESERVEDLOCK},
    {kIoErrLock, SQLITE_IOERR_LOCK},
    {kIoErrClose, SQLITE_IOERR_CLOSE},
    {kIoErrDirClose, SQLITE_IOERR_DIR_CLOSE},
    {kIoErrSHMOpen, SQLITE_IOERR_SHMOPEN},
    {kIoErrSHMSize, SQLITE_IOERR_SHMSIZE},
    {kIoErrSHMLock, SQLITE_IOERR_SHMLOCK},
    {kIoErrSHMMap, SQLITE_IOERR_SHMMAP},
    {kIoErrSeek, SQLITE_IOERR_SEEK},
    {kIoErrDeleteNoent, SQLITE_IOERR_DELETE_NOENT},
    {kIoErrMMap, SQLITE_IOERR_MMAP},
    {kIoErrGetTempPath, SQLITE_IOERR_GETTEMPPATH},
    {kIoErrConvPath, SQLITE_IOERR_CONVPATH},
    {kLockedSharedCache, SQLITE_LOCKED_SHAREDCACHE},
    {kBusyRecovery, SQLITE_BUSY_RECOVERY},
    {kBusySnapshot, SQLITE_BUSY_SNAPSHOT},
    {kCantOpenNoTempDir, SQLITE_CANTOPEN_NOTEMPDIR},
    {kCantOpenIsDir, SQLITE_CANTOPEN_ISDIR},
    {kCantOpenFullPath, SQLITE_CANTOPEN_FULLPATH},
    {kCantOpenConvPath, SQLITE_CANTOPEN_CONVPATH},
    {kCorruptVTab, SQLITE_CORRUPT_VTAB},
    {kReadonlyRecovery, SQLITE_READONLY_RECOVERY},
    {kReadonlyCantLock, SQLITE_READONLY_CANTLOCK},
    {kReadonlyRollback, SQLITE_READONLY_ROLLBACK},
    {kReadonlyDbMoved, SQLITE_READONLY_DBMOVED},
    {kAbortRollback, SQLITE_ABORT_ROLLBACK},
    {kConstraintCheck, SQLITE_CONSTRAINT_CHECK},
    {kConstraintCommitHook, SQLITE_CONSTRAINT_COMMITHOOK},
    {kConstraintForeignKey, SQLITE_CONSTRAINT_FOREIGNKEY},
    {kConstraintFunction, SQLITE_CONSTRAINT_FUNCTION},
    {kConstraintNotNull, SQLITE_CONSTRAINT_NOTNULL},
    {kConstraintPrimaryKey, SQLITE_CONSTRAINT_PRIMARYKEY},
    {kConstraintTrigger, SQLITE_CONSTRAINT_TRIGGER},
    {kConstraintUnique, SQLITE_CONSTRAINT_UNIQUE},
    {kConstraintVTab, SQLITE_CONSTRAINT_VTAB},
    {kConstraintRowID, SQLITE_CONSTRAINT_ROWID},
    {kNoticeRecoverWAL, SQLITE_NOTICE_RECOVER_WAL},
    {kNoticeRecoverRollback, SQLITE_NOTICE_RECOVER_ROLLBACK},
    {kWarningAutoIndex, SQLITE_WARNING_AUTOINDEX},
};
static_assert(std::size(kPublished) == 52);

TEST(ErrorTest, ExtendedCodesEqualTheLibrarys) {
  for (const Published& p : kPublished) {
    // Tags any failure with the library's number, so a mismatch shows which code broke.
    SCOPED_TRACE(p.library);
    EXPECT_EQ(p.ours, p.library);
  }
}

// Builds Error directly, so each case picks its fields freely instead of depending on what a live
// connection reports.
TEST(ErrorTest, Text) {
  struct Case {
    ErrNo code;
    ErrNoExtended extended;
    uint64_t system_errno;
    std::string err;
    std::string want;
  };
  // Rows cover each branch of Text(): a non-empty err is used as is, an empty err falls back to
  // the library's standard text (an unrecognised code gives "unknown error"), and a non-zero
  // SystemErrno adds ": " and its text. A number above INT_MAX is spelled "errno N" instead of
  // being cast to int.
  const Case cases[] = {
      // The library's message wins over its standard text.
      {SQLITE_ERROR, SQLITE_ERROR, 0, "no such table: t", "no such table: t"},
      {SQLITE_BUSY, SQLITE_BUSY, 0, "", "database is locked"},
      {SQLITE_MISUSE, 0, 0, "", "bad parameter or other API misuse"},
      {SQLITE_CANTOPEN, SQLITE_CANTOPEN, ENOENT, "",
       "unable to open database file: no such file or directory"},
      {SQLITE_IOERR, SQLITE_IOERR_READ, EIO, "disk I/O error",
       "disk I/O error: input/output error"},
      {SQLITE_IOERR, SQLITE_IOERR_FSYNC, ENOSPC, "", "disk I/O error: no space left on device"},
      {999, 999, 0, "", "unknown error"},
      {SQLITE_FULL, SQLITE_FULL, 100000, "", "database or disk is full: errno 100000"},
      // Beyond int: not taken for the number that its low bits spell (ENOENT).
      {SQLITE_CANTOPEN, SQLITE_CANTOPEN, (uint64_t{1} << 32) + ENOENT, "",
       "unable to open database file: errno 4294967298"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Error(c.code, c.extended, c.system_errno, c.err).Text(), c.want);
  }
}

TEST(ErrorTest, ResultCodeAlone) {
  const stamp::Error err = ResultCodeError(SQLITE_MISUSE);
  const Error* e = err.As<Error>();
  // ASSERT, not EXPECT, so a null e is never dereferenced below.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, SQLITE_MISUSE);
  EXPECT_EQ(e->ExtendedCode, 0);
  EXPECT_EQ(e->SystemErrno, 0u);
  EXPECT_EQ(e->err, "");
  // err is empty, so Text() is the library's standard text for SQLITE_MISUSE.
  EXPECT_EQ(err.Text(), "bad parameter or other API misuse");
  // Two errors built from the same code compare unequal, so equality goes by the shared value, not
  // its contents.
  EXPECT_NE(ResultCodeError(SQLITE_MISUSE), err);  // a new value each time
}

TEST(ErrorTest, LastErrorOfAConnection) {
  sqlite3* db = nullptr;
  // Opens without SQLITE_OPEN_CREATE; an in-memory database needs no file.
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // sqlite3_exec stops at the failing INSERT, so the connection's last error is the NOT NULL
  // violation.
  ASSERT_NE(sqlite3_exec(db, "CREATE TABLE t(x NOT NULL); INSERT INTO t VALUES (NULL)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // Read straight after the failure; any further call on db would replace the record.
  const stamp::Error err = LastError(db);
  const Error* e = err.As<Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, SQLITE_CONSTRAINT);
  EXPECT_EQ(e->ExtendedCode, kConstraintNotNull);
  EXPECT_EQ(e->SystemErrno, 0u);  // not a failure of the operating system
  EXPECT_EQ(err.Text(), "NOT NULL constraint failed: t.x");
  sqlite3_close_v2(db);
}

TEST(ErrorTest, LastErrorCarriesTheSystemErrorOfAFailedOpen) {
  sqlite3* db = nullptr;
  // The directory does not exist. sqlite3_open_v2 still hands back a handle on failure, which is
  // why LastError can read it and why it is closed at the end.
  ASSERT_EQ(sqlite3_open_v2("/proc/self/no-such-dir/a.db", &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_CANTOPEN);
  const stamp::Error err = LastError(db);
  ASSERT_NE(err.As<Error>(), nullptr);
  // SQLITE_CANTOPEN is one of the primary codes for which LastError asks the library for the
  // system errno.
  EXPECT_EQ(err.As<Error>()->SystemErrno, static_cast<uint64_t>(ENOENT));
  EXPECT_EQ(err.Text(), "unable to open database file: no such file or directory");
  sqlite3_close_v2(db);
}

}  // namespace
}  // namespace stamp::db::sqlite
