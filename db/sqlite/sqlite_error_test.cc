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
    {ErrIoErrRead, SQLITE_IOERR_READ},
    {ErrIoErrShortRead, SQLITE_IOERR_SHORT_READ},
    {ErrIoErrWrite, SQLITE_IOERR_WRITE},
    {ErrIoErrFsync, SQLITE_IOERR_FSYNC},
    {ErrIoErrDirFsync, SQLITE_IOERR_DIR_FSYNC},
    {ErrIoErrTruncate, SQLITE_IOERR_TRUNCATE},
    {ErrIoErrFstat, SQLITE_IOERR_FSTAT},
    {ErrIoErrUnlock, SQLITE_IOERR_UNLOCK},
    {ErrIoErrRDlock, SQLITE_IOERR_RDLOCK},
    {ErrIoErrDelete, SQLITE_IOERR_DELETE},
    {ErrIoErrBlocked, SQLITE_IOERR_BLOCKED},
    {ErrIoErrNoMem, SQLITE_IOERR_NOMEM},
    {ErrIoErrAccess, SQLITE_IOERR_ACCESS},
    {ErrIoErrCheckReservedLock, SQLITE_IOERR_CHECKRESERVEDLOCK},
    {ErrIoErrLock, SQLITE_IOERR_LOCK},
    {ErrIoErrClose, SQLITE_IOERR_CLOSE},
    {ErrIoErrDirClose, SQLITE_IOERR_DIR_CLOSE},
    {ErrIoErrSHMOpen, SQLITE_IOERR_SHMOPEN},
    {ErrIoErrSHMSize, SQLITE_IOERR_SHMSIZE},
    {ErrIoErrSHMLock, SQLITE_IOERR_SHMLOCK},
    {ErrIoErrSHMMap, SQLITE_IOERR_SHMMAP},
    {ErrIoErrSeek, SQLITE_IOERR_SEEK},
    {ErrIoErrDeleteNoent, SQLITE_IOERR_DELETE_NOENT},
    {ErrIoErrMMap, SQLITE_IOERR_MMAP},
    {ErrIoErrGetTempPath, SQLITE_IOERR_GETTEMPPATH},
    {ErrIoErrConvPath, SQLITE_IOERR_CONVPATH},
    {ErrLockedSharedCache, SQLITE_LOCKED_SHAREDCACHE},
    {ErrBusyRecovery, SQLITE_BUSY_RECOVERY},
    {ErrBusySnapshot, SQLITE_BUSY_SNAPSHOT},
    {ErrCantOpenNoTempDir, SQLITE_CANTOPEN_NOTEMPDIR},
    {ErrCantOpenIsDir, SQLITE_CANTOPEN_ISDIR},
    {ErrCantOpenFullPath, SQLITE_CANTOPEN_FULLPATH},
    {ErrCantOpenConvPath, SQLITE_CANTOPEN_CONVPATH},
    {ErrCorruptVTab, SQLITE_CORRUPT_VTAB},
    {ErrReadonlyRecovery, SQLITE_READONLY_RECOVERY},
    {ErrReadonlyCantLock, SQLITE_READONLY_CANTLOCK},
    {ErrReadonlyRollback, SQLITE_READONLY_ROLLBACK},
    {ErrReadonlyDbMoved, SQLITE_READONLY_DBMOVED},
    {ErrAbortRollback, SQLITE_ABORT_ROLLBACK},
    {ErrConstraintCheck, SQLITE_CONSTRAINT_CHECK},
    {ErrConstraintCommitHook, SQLITE_CONSTRAINT_COMMITHOOK},
    {ErrConstraintForeignKey, SQLITE_CONSTRAINT_FOREIGNKEY},
    {ErrConstraintFunction, SQLITE_CONSTRAINT_FUNCTION},
    {ErrConstraintNotNull, SQLITE_CONSTRAINT_NOTNULL},
    {ErrConstraintPrimaryKey, SQLITE_CONSTRAINT_PRIMARYKEY},
    {ErrConstraintTrigger, SQLITE_CONSTRAINT_TRIGGER},
    {ErrConstraintUnique, SQLITE_CONSTRAINT_UNIQUE},
    {ErrConstraintVTab, SQLITE_CONSTRAINT_VTAB},
    {ErrConstraintRowID, SQLITE_CONSTRAINT_ROWID},
    {ErrNoticeRecoverWAL, SQLITE_NOTICE_RECOVER_WAL},
    {ErrNoticeRecoverRollback, SQLITE_NOTICE_RECOVER_ROLLBACK},
    {ErrWarningAutoIndex, SQLITE_WARNING_AUTOINDEX},
};
static_assert(std::size(kPublished) == 52);

TEST(ErrorTest, ExtendedCodesEqualTheLibrarys) {
  for (const Published& p : kPublished) {
    SCOPED_TRACE(p.library);
    EXPECT_EQ(p.ours, p.library);
  }
}

TEST(ErrorTest, Text) {
  struct Case {
    ErrNo code;
    ErrNoExtended extended;
    uint64_t system_errno;
    std::string err;
    std::string want;
  };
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
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, SQLITE_MISUSE);
  EXPECT_EQ(e->ExtendedCode, 0);
  EXPECT_EQ(e->SystemErrno, 0u);
  EXPECT_EQ(e->err, "");
  EXPECT_EQ(err.Text(), "bad parameter or other API misuse");
  EXPECT_NE(ResultCodeError(SQLITE_MISUSE), err);  // a new value each time
}

TEST(ErrorTest, LastErrorOfAConnection) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_NE(sqlite3_exec(db, "CREATE TABLE t(x NOT NULL); INSERT INTO t VALUES (NULL)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  const stamp::Error err = LastError(db);
  const Error* e = err.As<Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, SQLITE_CONSTRAINT);
  EXPECT_EQ(e->ExtendedCode, ErrConstraintNotNull);
  EXPECT_EQ(e->SystemErrno, 0u);  // not a failure of the operating system
  EXPECT_EQ(err.Text(), "NOT NULL constraint failed: t.x");
  sqlite3_close_v2(db);
}

TEST(ErrorTest, LastErrorCarriesTheSystemErrorOfAFailedOpen) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2("/proc/self/no-such-dir/a.db", &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_CANTOPEN);
  const stamp::Error err = LastError(db);
  ASSERT_NE(err.As<Error>(), nullptr);
  EXPECT_EQ(err.As<Error>()->SystemErrno, static_cast<uint64_t>(ENOENT));
  EXPECT_EQ(err.Text(), "unable to open database file: no such file or directory");
  sqlite3_close_v2(db);
}

}  // namespace
}  // namespace stamp::db::sqlite
