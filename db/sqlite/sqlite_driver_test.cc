#include "db/sqlite/sqlite_driver.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite/callbacks.h"
#include "db/sqlite/sqlite_conn.h"
#include "db/sqlite/sqlite_error.h"
#include "db/sqlite/sqlite_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace stamp::db::sqlite {
namespace {

using ::stamp::test::Query;
using ::stamp::test::Rows;
using ::testing::ElementsAre;

// What the recording stand-ins for sqlite3_open_v2 saw. Written only by the test's own thread.
struct OpenRecord {
  // Stays 0 when Open fails before it asks the library.
  int calls = 0;
  // The name exactly as the driver handed it on, which can differ from the data-source name, as
  // NameThatReachesTheLibrary shows.
  std::string name;
  int flags = 0;
  bool vfs_named = false;
  // Filled by TraceStatement, which is attached only when the open produced a handle.
  Rows statements;  // every statement the new handle ran, in order
};
// A global, because SetOpenV2ForTesting takes a plain function pointer that can carry no state;
// SetUp resets it before each test.
OpenRecord record;

// Trace callback for SQLITE_TRACE_STMT: for that event the last argument is the statement's text,
// so it is appended as it stands, including the test's own Query calls on the handle.
int TraceStatement(unsigned /*type*/, void* /*ctx*/, void* /*stmt*/, void* sql) {
  record.statements.emplace_back(static_cast<const char*>(sql));
  return 0;
}

int Record(const char* name, sqlite3** db, int flags, const char* vfs, const char* open_name) {
  ++record.calls;
  record.name = name;
  record.flags = flags;
  record.vfs_named = vfs != nullptr;
  // The library's own result code passes straight back, so a refusal still takes Open's error
  // path.
  const int rc = sqlite3_open_v2(open_name, db, flags, nullptr);
  // A failed open may still leave a handle; tracing it does no harm, and Open closes it either
  // way.
  if (*db != nullptr) sqlite3_trace_v2(*db, SQLITE_TRACE_STMT, TraceStatement, nullptr);
  return rc;
}

// Opens what it is asked to and traces the new handle's statements.
int RecordingOpen(const char* name, sqlite3** db, int flags, const char* vfs) {
  return Record(name, db, flags, vfs, name);
}

// Records the name but opens an in-memory database, so that names that would make files in the
// working directory stay harmless.
int RecordingOpenInMemory(const char* name, sqlite3** db, int flags, const char* vfs) {
  return Record(name, db, flags, vfs, ":memory:");
}

// A library that answers success without a handle.
int OpenWithoutHandle(const char* /*name*/, sqlite3** db, int /*flags*/, const char* /*vfs*/) {
  *db = nullptr;
  // SQLITE_OK with a null handle drives Open into its "succeeded without returning a database"
  // branch.
  return SQLITE_OK;
}

// The settings that DenyPragmas was asked about.
Rows denied;

int DenyPragmas(void* /*ctx*/, int action, const char* pragma, const char*, const char*,
                const char*) {
  if (action != SQLITE_PRAGMA) return SQLITE_OK;
  denied.emplace_back(pragma);
  // SQLITE_DENY makes the statement fail to compile with SQLITE_AUTH, the code the test below
  // expects.
  return SQLITE_DENY;
}

// Opens the handle, then forbids it every PRAGMA, so the settings statements fail.
int OpenDenyingPragmas(const char* name, sqlite3** db, int flags, const char* vfs) {
  const int rc = RecordingOpen(name, db, flags, vfs);
  // denied is a global, so it is cleared on each open to hold only this handle's refusals.
  denied.clear();
  // Installed after the open returns and before Open runs its settings statements, so the open
  // itself succeeds.
  if (*db != nullptr) sqlite3_set_authorizer(*db, DenyPragmas, nullptr);
  return rc;
}

class SQLiteDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Open requires this first; it also makes the callback registry that CallbackCountForTesting
    // counts.
    InitSQLiteValues();
    // The library's first connection sets up state that lives as long as the process; after it,
    // the memory in use returns to the same figure whenever every connection is closed.
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    // Runs a statement, not just an open, so that state set up on first use also exists before any
    // test takes its memory baseline.
    Query(db, "SELECT upper('x')");
    sqlite3_close_v2(db);
  }

  void SetUp() override {
    // Reset so that call counts and traced statements start empty in every test.
    record = OpenRecord();
    SetOpenV2ForTesting(RecordingOpen);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sqlite_driver_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the created
    // directory's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Taken once any connection of an earlier test is gone, so it is the figure with nothing open.
    memory_at_start_ = sqlite3_memory_used();
    // A connection left alive by an earlier test would show up here as leftover entries.
    ASSERT_EQ(CallbackCountForTesting(), 0u);
  }

  void TearDown() override {
    SetOpenV2ForTesting(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // Opens name with driver and fails the test unless that gives a connection.
  std::unique_ptr<SQLiteConn> MustOpen(SQLiteDriver& driver, const std::string& name) {
    std::unique_ptr<Conn> conn;
    const stamp::Error err = driver.Open(name, &conn);
    // EXPECT rather than ASSERT: gtest's fatal assertions work only in functions that return void.
    EXPECT_TRUE(err.ok()) << name << ": " << err.Text();
    // release hands ownership over; on failure conn is null, so the result is null too, and
    // callers check it with ASSERT_NE.
    return std::unique_ptr<SQLiteConn>(dynamic_cast<SQLiteConn*>(conn.release()));
  }

  // True when no connection of the test is open any more: every connection holds library memory
  // and callback entries.
  void ExpectNothingOpen() {
    // Exact equality: any connection or statement still alive keeps some library memory in use.
    EXPECT_EQ(sqlite3_memory_used(), memory_at_start_);
    EXPECT_EQ(CallbackCountForTesting(), 0u);
  }

  std::string Path(const std::string& file) const { return (dir_ / file).string(); }

  std::filesystem::path dir_;
  int64_t memory_at_start_ = 0;
};

TEST_F(SQLiteDriverTest, EmptyNameOpensWithTheDefaults) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, "");
  ASSERT_NE(conn, nullptr);
  // Copied before further queries, because the trace keeps appending every statement the handle
  // runs, including the checks below.
  const Rows statements = record.statements;

  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.name, "");
  // Checked both as raw numbers and as the named flags the driver combines.
  EXPECT_EQ(record.flags, 0x2 | 0x4 | 0x40 | 0x10000);
  EXPECT_EQ(record.flags,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX);
  EXPECT_FALSE(record.vfs_named);  // the library's default
  // With default options only these two settings statements run, in this order.
  EXPECT_THAT(statements,
              ElementsAre("PRAGMA locking_mode = NORMAL;", "PRAGMA synchronous = NORMAL;"));

  sqlite3* db = conn->HandleForTesting();
  // The default timeout is set with sqlite3_busy_timeout rather than a statement, so it is read
  // back instead of traced.
  EXPECT_EQ(Query(db, "PRAGMA busy_timeout"), Rows{"5000"});
  // A connection mutex exists only in full-mutex mode, the default.
  EXPECT_NE(sqlite3_db_mutex(db), nullptr);
  EXPECT_EQ(conn->transaction_text(), "BEGIN");
  EXPECT_EQ(conn->location(), nullptr);
  // Five entries: one for each function in the driver's authentication list.
  EXPECT_EQ(CallbackCountForTesting(), 5u);
  // The library's own defaults stay: the setting "DEFAULT" runs no statement.
  EXPECT_EQ(Query(db, "PRAGMA foreign_keys"), Rows{"0"});

  EXPECT_TRUE(conn->Close().ok());
  // Close removed the five entries and let the library free the handle.
  ExpectNothingOpen();
}

TEST_F(SQLiteDriverTest, AuthenticationFunctionsAnswerZero) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, ":memory:");
  sqlite3* db = conn->HandleForTesting();
  for (const char* call :
       {"authenticate('admin', 'secret')", "auth_user_add('u', 'p', 1)",
        "auth_user_change('u', 'p', 0)", "auth_user_delete('u')", "auth_enabled()"}) {
    SCOPED_TRACE(call);
    // typeof reports integer because AnswerZero sets a 64-bit integer result.
    EXPECT_EQ(Query(db, std::string("SELECT typeof(x), x FROM (SELECT ") + call + " AS x)"),
              Rows{"integer"});
    EXPECT_EQ(Query(db, std::string("SELECT ") + call), Rows{"0"});
  }
  // Registered for their argument counts only.
  EXPECT_EQ(Query(db, "SELECT authenticate('admin')"),
            Rows{"error: wrong number of arguments to function authenticate()"});
  // Deterministic: allowed where the library demands it.
  EXPECT_EQ(Query(db, "CREATE TABLE t(a TEXT, b TEXT, c AS (authenticate(a, b)))"), Rows{});
  // An index expression also admits only deterministic functions, even one with no arguments.
  EXPECT_EQ(Query(db, "CREATE INDEX t_enabled ON t(auth_enabled(), auth_user_delete(a))"), Rows{});
}

TEST_F(SQLiteDriverTest, NameThatReachesTheLibrary) {
  struct Case {
    std::string name;
    std::string reaches;
    std::string foreign_keys;  // as the connection reports it
  };
  const Case cases[] = {
      // A leading "?" starts no options: everything goes to the library, nothing is read.
      {"?_foreign_keys=1", "?_foreign_keys=1", "0"},
      {"a.db?_foreign_keys=1", "a.db", "1"},
      {"a.db?mode=ro", "a.db", "0"},
      {"file:a.db?mode=memory&_foreign_keys=1", "file:a.db?mode=memory&_foreign_keys=1", "1"},
      {"file:a.db", "file:a.db", "0"},
  };
  // Every case then opens in memory, whatever name the driver passes on.
  SetOpenV2ForTesting(RecordingOpenInMemory);
  SQLiteDriver driver;
  // conn is declared in the loop, so each pass's connection is closed by its destructor before the
  // next opens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SQLiteConn> conn = MustOpen(driver, c.name);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(record.name, c.reaches);
    EXPECT_EQ(Query(conn->HandleForTesting(), "PRAGMA foreign_keys"), Rows{c.foreign_keys});
  }
}

TEST_F(SQLiteDriverTest, FileNamesAreOpenedAsTheLibraryReadsThem) {
  SQLiteDriver driver;
  // A plain path, created when missing.
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, Path("plain.db") + "?_foreign_keys=1");
  ASSERT_NE(conn, nullptr);
  // The file exists because Open asks the library to create a missing one.
  EXPECT_TRUE(std::filesystem::exists(Path("plain.db")));
  EXPECT_TRUE(conn->Close().ok());
  // A "file:" name with the library's own options and the driver's.
  conn = MustOpen(driver, "file:" + Path("uri.db") + "?mode=rwc&_query_only=1");
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(std::filesystem::exists(Path("uri.db")));
  EXPECT_EQ(Query(conn->HandleForTesting(), "PRAGMA query_only"), Rows{"1"});
  // query_only refuses writes with the library's read-only message, although the file opened
  // read-write.
  EXPECT_EQ(Query(conn->HandleForTesting(), "CREATE TABLE t(x)"),
            Rows{"error: attempt to write a readonly database"});
}

TEST_F(SQLiteDriverTest, EveryOptionIsApplied) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn =
      MustOpen(driver, Path("all.db") +
                           "?_mutex=no&_busy_timeout=250&_txlock=immediate&_loc=UTC&"
                           "_auto_vacuum=incremental&_case_sensitive_like=1&_defer_foreign_keys=1&"
                           "_foreign_keys=1&_ignore_check_constraints=1&_journal_mode=WAL&"
                           "_locking_mode=exclusive&_query_only=0&_recursive_triggers=1&"
                           "_secure_delete=fast&_synchronous=extra&_writable_schema=1&"
                           "_auth&_auth_user=admin&_auth_pass=secret");
  ASSERT_NE(conn, nullptr);
  EXPECT_THAT(record.statements,
              ElementsAre("PRAGMA auto_vacuum = 2;", "PRAGMA case_sensitive_like = 1;",
                          "PRAGMA defer_foreign_keys = 1;", "PRAGMA foreign_keys = 1;",
                          "PRAGMA ignore_check_constraints = 1;", "PRAGMA journal_mode = WAL;",
                          "PRAGMA locking_mode = EXCLUSIVE;", "PRAGMA query_only = 0;",
                          "PRAGMA recursive_triggers = 1;", "PRAGMA secure_delete = FAST;",
                          "PRAGMA synchronous = EXTRA;", "PRAGMA writable_schema = 1;"));
  // _mutex=no switches the open flag to no-mutex.
  EXPECT_EQ(record.flags,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);

  sqlite3* db = conn->HandleForTesting();
  struct Case {
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"PRAGMA busy_timeout", "250"},
      {"PRAGMA auto_vacuum", "2"},
      {"SELECT 'a' LIKE 'A'", "0"},  // case-sensitive LIKE replaces ICU's
      // defer_foreign_keys ends with each transaction, so there is nothing to read back.
      {"PRAGMA foreign_keys", "1"},
      {"PRAGMA ignore_check_constraints", "1"},
      {"PRAGMA journal_mode", "wal"},
      {"PRAGMA locking_mode", "exclusive"},
      {"PRAGMA query_only", "0"},
      {"PRAGMA recursive_triggers", "1"},
      {"PRAGMA secure_delete", "2"},
      {"PRAGMA synchronous", "3"},
      {"PRAGMA writable_schema", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(db, c.sql), Rows{c.want});
  }
  EXPECT_EQ(sqlite3_db_mutex(db), nullptr);  // no mutex of the connection's own
  // _txlock=immediate changes the text that Begin runs.
  EXPECT_EQ(conn->transaction_text(), "BEGIN IMMEDIATE");
  // _loc=UTC selects the shared UTC zone object, compared here by address.
  EXPECT_EQ(conn->location(), &log::UTCZone());
}

TEST_F(SQLiteDriverTest, InvalidOptionFailsBeforeTheLibraryIsAsked) {
  SQLiteDriver driver;
  // The library would create and open dir_/p for the last one.
  for (const std::string& name :
       {std::string("a.db?_busy_timeout=soon"), std::string("file:a.db?_auth&_auth_user=admin"),
        "file:" + Path("p%00q.db")}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Conn> conn;
    const stamp::Error err = driver.Open(name, &conn);
    EXPECT_FALSE(err.ok());
    // Each name is refused while parsing, and *conn stays null.
    EXPECT_EQ(conn, nullptr);
  }
  std::unique_ptr<Conn> conn;
  // The parser's message quotes the rejected value.
  EXPECT_EQ(driver.Open("a.db?_synchronous=sometimes", &conn).Text(),
            R"(invalid _synchronous: "sometimes")");
  // None of the names reached the library, and no file was made in the test directory.
  EXPECT_EQ(record.calls, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(SQLiteDriverTest, LibraryRefusingTheNameGivesItsErrorAndClosesTheHandle) {
  SQLiteDriver driver;
  std::unique_ptr<Conn> conn;
  // The parent directory doesn't exist, so the library can neither open nor create the file.
  const stamp::Error err = driver.Open(Path("missing/a.db"), &conn);
  EXPECT_EQ(conn, nullptr);
  const Error* e = err.As<Error>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_EQ(e->Code, SQLITE_CANTOPEN);
  // The low byte of an extended result code is its primary code.
  EXPECT_EQ(e->ExtendedCode & 0xff, SQLITE_CANTOPEN);
  // SystemErrno carries the operating-system error behind the failed open.
  EXPECT_EQ(e->SystemErrno, static_cast<uint64_t>(ENOENT));
  EXPECT_EQ(err.Text(), "unable to open database file: no such file or directory");
  // Open closed the handle that the library handed back with its refusal.
  ExpectNothingOpen();
}

TEST_F(SQLiteDriverTest, SuccessWithoutAHandleIsAnError) {
  SetOpenV2ForTesting(OpenWithoutHandle);
  SQLiteDriver driver;
  std::unique_ptr<Conn> conn;
  EXPECT_EQ(driver.Open("", &conn).Text(), "sqlite succeeded without returning a database");
  EXPECT_EQ(conn, nullptr);
}

TEST_F(SQLiteDriverTest, FailingSettingsStatementGivesLibraryErrorAndClosesEverything) {
  SetOpenV2ForTesting(OpenDenyingPragmas);
  SQLiteDriver driver;
  std::unique_ptr<Conn> conn;
  const stamp::Error err = driver.Open(":memory:", &conn);
  EXPECT_EQ(conn, nullptr);
  const Error* e = err.As<Error>();
  ASSERT_NE(e, nullptr) << err.Text();
  // The authorizer's refusal arrives as SQLITE_AUTH; no system call failed, so SystemErrno is 0.
  EXPECT_EQ(e->Code, SQLITE_AUTH);
  EXPECT_EQ(e->SystemErrno, 0u);
  EXPECT_EQ(err.Text(), "not authorized");
  // The first statement failed; none after it was tried.
  EXPECT_THAT(denied, ElementsAre("locking_mode"));
  // Destroying the unfinished connection inside Open closed the handle and removed its five
  // function entries.
  ExpectNothingOpen();
}

TEST_F(SQLiteDriverTest, ExtensionsAreRefusedAndTheConnectionClosed) {
  SQLiteDriver driver;
  // Any entry at all fails Open; the name itself is never looked up.
  driver.Extensions = {"mod_spatialite"};
  int hook_calls = 0;
  driver.ConnectHook = [&hook_calls](SQLiteConn*) {
    ++hook_calls;
    return stamp::Error();
  };
  std::unique_ptr<Conn> conn;
  EXPECT_EQ(driver.Open(":memory:", &conn).Text(),
            "Extensions have been disabled for static builds");
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(record.calls, 1);  // refused after the connection was made ...
  EXPECT_EQ(hook_calls, 0);    // ... and before the hook
  ExpectNothingOpen();
}

TEST_F(SQLiteDriverTest, ConnectHookErrorIsReturnedUnchanged) {
  stamp::Error hook_err = NewError("not today");
  SQLiteDriver driver;
  SQLiteConn* shown = nullptr;
  driver.ConnectHook = [&](SQLiteConn* c) -> stamp::Error {
    shown = c;
    // The hook sees a connection that is ready to use.
    EXPECT_EQ(Query(c->HandleForTesting(), "SELECT auth_enabled()"), Rows{"0"});
    return hook_err;
  };
  std::unique_ptr<Conn> conn;
  // Compared as a value: Open returns the hook's error itself, not a wrapped one.
  EXPECT_EQ(driver.Open(":memory:", &conn), hook_err);
  EXPECT_EQ(conn, nullptr);
  // shown now points at the connection destroyed inside Open; only its being set is checked.
  EXPECT_NE(shown, nullptr);
  ExpectNothingOpen();
}

TEST_F(SQLiteDriverTest, ConnectHookSeesTheConnectionThatOpenReturns) {
  SQLiteDriver driver;
  SQLiteConn* shown = nullptr;
  driver.ConnectHook = [&shown](SQLiteConn* c) {
    shown = c;
    return stamp::Error();
  };
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, ":memory:");
  // Open hands back the very object it showed the hook.
  EXPECT_EQ(conn.get(), shown);
}

TEST_F(SQLiteDriverTest, CloseReleasesHandleAndCallbacks) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, ":memory:");
  std::unique_ptr<SQLiteConn> other = MustOpen(driver, ":memory:");
  // Each connection holds its own five authentication entries.
  EXPECT_EQ(CallbackCountForTesting(), 10u);

  EXPECT_TRUE(conn->Close().ok());
  EXPECT_EQ(conn->HandleForTesting(), nullptr);
  EXPECT_EQ(CallbackCountForTesting(), 5u);  // only the other connection's
  EXPECT_TRUE(conn->Close().ok());           // a second Close does nothing

  std::unique_ptr<Stmt> stmt;
  std::unique_ptr<Tx> tx;
  // After Close each of these refuses with BadConnectionError and leaves its output null.
  EXPECT_EQ(conn->Prepare("SELECT 1", &stmt), BadConnectionError());
  EXPECT_EQ(conn->Begin(&tx), BadConnectionError());
  EXPECT_EQ(conn->RegisterFunction("f", 0, true, [](sqlite3_context*, int, sqlite3_value**) {}),
            BadConnectionError());
  EXPECT_EQ(stmt, nullptr);
  EXPECT_EQ(tx, nullptr);

  EXPECT_TRUE(other->Close().ok());
  ExpectNothingOpen();
}

TEST_F(SQLiteDriverTest, CloseWithAStatementStillOpenEndsWithTheStatement) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, ":memory:");
  std::unique_ptr<Stmt> stmt;
  ASSERT_TRUE(conn->Prepare("SELECT auth_enabled()", &stmt).ok());
  // Close succeeds with a statement still alive: sqlite3_close_v2 defers the real close until that
  // statement is finalised.
  EXPECT_TRUE(conn->Close().ok());
  EXPECT_EQ(conn->HandleForTesting(), nullptr);
  // The callback entries go at once, although the library connection lives on for the statement.
  EXPECT_EQ(CallbackCountForTesting(), 0u);
  // The library keeps the closed connection only until its last statement is finalised; the
  // statement can no longer run.
  const stamp::Error err = stmt->Exec();
  ASSERT_NE(err.As<Error>(), nullptr) << err.Text();
  // Stepping a statement whose connection is closed is refused as misuse.
  EXPECT_EQ(err.As<Error>()->Code, SQLITE_MISUSE);
  // Finalising the last statement lets the library free the connection, so memory returns to the
  // start figure.
  EXPECT_TRUE(stmt->Close().ok());
  ExpectNothingOpen();
}

TEST_F(SQLiteDriverTest, DroppedConnectionIsClosed) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, ":memory:");
  ASSERT_NE(conn, nullptr);
  // The destructor's Close releases the handle and the callback entries.
  conn.reset();
  ExpectNothingOpen();
}

TEST_F(SQLiteDriverTest, StatementsAndTheirFailures) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, Path("s.db"));
  std::unique_ptr<Stmt> stmt;

  // A compile error leaves *stmt null and carries the library's message.
  stamp::Error err = conn->Prepare("SELEC 1", &stmt);
  EXPECT_EQ(stmt, nullptr);
  ASSERT_NE(err.As<Error>(), nullptr);
  EXPECT_EQ(err.As<Error>()->Code, SQLITE_ERROR);
  EXPECT_EQ(err.Text(), R"(near "SELEC": syntax error)");

  // Each Prepare resets *stmt first, which finalises the previous statement before the new one is
  // compiled.
  ASSERT_TRUE(conn->Prepare("CREATE TABLE t(x INTEGER UNIQUE)", &stmt).ok());
  EXPECT_TRUE(stmt->Exec().ok());
  ASSERT_TRUE(conn->Prepare("INSERT INTO t VALUES (1), (2), (3)", &stmt).ok());
  EXPECT_TRUE(stmt->Exec().ok());

  ASSERT_TRUE(conn->Prepare("INSERT INTO t VALUES (1)", &stmt).ok());
  err = stmt->Exec();
  ASSERT_NE(err.As<Error>(), nullptr);
  EXPECT_EQ(err.As<Error>()->Code, SQLITE_CONSTRAINT);
  // The extended code tells a UNIQUE violation apart from other constraint failures.
  EXPECT_EQ(err.As<Error>()->ExtendedCode, kConstraintUnique);
  EXPECT_EQ(err.Text(), "UNIQUE constraint failed: t.x");

  // The grammar has LIMIT on UPDATE and DELETE.
  ASSERT_TRUE(conn->Prepare("UPDATE t SET x = x + 10 ORDER BY x LIMIT 1", &stmt).ok());
  EXPECT_TRUE(stmt->Exec().ok());
  // Only the smallest row, 1, was updated, to 11.
  EXPECT_EQ(Query(conn->HandleForTesting(), "SELECT x FROM t ORDER BY x"), (Rows{"2", "3", "11"}));

  // The second statement compiled, so the whole query is refused rather than running only the
  // first.
  EXPECT_EQ(conn->Prepare("SELECT 1; SELECT 2", &stmt).Text(),
            "sqlite: more than one statement in SELECT 1; SELECT 2");
  // A trailing comment and an empty statement compile to nothing and don't count as a second
  // statement.
  EXPECT_TRUE(conn->Prepare("SELECT 1; -- done\n;", &stmt).ok());
  ASSERT_TRUE(conn->Prepare(" -- nothing", &stmt).ok());
  // Text with no statement gives a Stmt whose Exec does nothing.
  EXPECT_TRUE(stmt->Exec().ok());
  // Subtracting one drops the array's own terminator, so the view keeps the embedded NUL and the
  // text after it.
  constexpr char kWithNul[] = "SELECT 1\0; DROP TABLE t";
  EXPECT_EQ(conn->Prepare(std::string_view(kWithNul, sizeof kWithNul - 1), &stmt).Text(),
            "sqlite: statement text holds a NUL byte");

  // A text longer than the library's int length, refused before a byte of it is read (the pages
  // are reserved, never touched).
  const size_t huge = size_t{INT_MAX} + 2;
  // An anonymous read-only mapping with MAP_NORESERVE reserves address space without committing
  // memory for it.
  void* const pages =
      mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // INT_MAX + 2 bytes is past the int length the library takes, so Prepare returns before reading
  // any of it.
  EXPECT_EQ(conn->Prepare(std::string_view(static_cast<const char*>(pages), huge), &stmt).Text(),
            "sqlite: statement text too long");
  munmap(pages, huge);
}

TEST_F(SQLiteDriverTest, TransactionsCommitAndRollBack) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn =
      MustOpen(driver, Path("tx.db") + "?_txlock=immediate&_busy_timeout=0");
  std::unique_ptr<SQLiteConn> other = MustOpen(driver, Path("tx.db") + "?_busy_timeout=0");
  sqlite3* db = conn->HandleForTesting();
  ASSERT_EQ(Query(db, "CREATE TABLE t(x)"), Rows{});

  std::unique_ptr<Tx> tx;
  ASSERT_TRUE(conn->Begin(&tx).ok());
  // The transaction text took the write lock at once.
  std::unique_ptr<Tx> blocked;
  // The third connection lives only inside the lambda and is closed when it returns.
  const stamp::Error busy = [&] {
    std::unique_ptr<SQLiteConn> third =
        MustOpen(driver, Path("tx.db") + "?_txlock=exclusive&_busy_timeout=0");
    // BEGIN EXCLUSIVE can't get its lock while conn holds the write lock that its BEGIN IMMEDIATE
    // took.
    return third->Begin(&blocked);
  }();
  ASSERT_NE(busy.As<Error>(), nullptr);
  EXPECT_EQ(busy.As<Error>()->Code, SQLITE_BUSY);
  EXPECT_EQ(busy.Text(), "database is locked");
  // Begin's failure leaves *tx null.
  EXPECT_EQ(blocked, nullptr);

  ASSERT_EQ(Query(db, "INSERT INTO t VALUES (1)"), Rows{});
  EXPECT_TRUE(tx->Rollback().ok());
  // The rolled-back row is gone, so the other connection counts none.
  EXPECT_EQ(Query(other->HandleForTesting(), "SELECT count(*) FROM t"), Rows{"0"});

  // Begin replaces the finished transaction object in tx.
  ASSERT_TRUE(conn->Begin(&tx).ok());
  ASSERT_EQ(Query(db, "INSERT INTO t VALUES (2)"), Rows{});
  EXPECT_TRUE(tx->Commit().ok());
  EXPECT_EQ(Query(other->HandleForTesting(), "SELECT x FROM t"), Rows{"2"});
  // A second Commit still reaches the library, which has no transaction open any more and refuses
  // it.
  EXPECT_EQ(tx->Commit().Text(), "cannot commit - no transaction is active");
}

TEST_F(SQLiteDriverTest, FunctionsRegisteredOnAConnection) {
  SQLiteDriver driver;
  std::unique_ptr<SQLiteConn> conn = MustOpen(driver, ":memory:");
  int calls = 0;
  ASSERT_TRUE(conn->RegisterFunction("twice", 1, true,
                                     [&calls](sqlite3_context* ctx, int, sqlite3_value** argv) {
                                       ++calls;
                                       sqlite3_result_int64(ctx, 2 * sqlite3_value_int64(argv[0]));
                                     })
                  .ok());
  EXPECT_EQ(Query(conn->HandleForTesting(), "SELECT twice(21)"), Rows{"42"});
  EXPECT_EQ(calls, 1);
  // The five authentication entries plus this one.
  EXPECT_EQ(CallbackCountForTesting(), 6u);

  // A registration that the library refuses leaves no entry behind.
  const stamp::Error err =
      conn->RegisterFunction("bad", 1001, true, [](sqlite3_context*, int, sqlite3_value**) {});
  ASSERT_NE(err.As<Error>(), nullptr);
  EXPECT_EQ(err.As<Error>()->Code, SQLITE_MISUSE);
  EXPECT_EQ(err.Text(), "bad parameter or other API misuse");  // not the library's "not an error"
  // RegisterFunction removed the entry it had added before the library refused.
  EXPECT_EQ(CallbackCountForTesting(), 6u);
  // Nor the failure of an earlier statement, which the library still holds.
  std::unique_ptr<Stmt> stmt;
  EXPECT_FALSE(conn->Prepare("SELEC 1", &stmt).ok());
  const stamp::Error again =
      conn->RegisterFunction("bad", 1001, true, [](sqlite3_context*, int, sqlite3_value**) {});
  // The message comes from this call's result code, not from the syntax error that the handle last
  // recorded.
  EXPECT_EQ(again.Text(), "bad parameter or other API misuse");
}

TEST_F(SQLiteDriverTest, ConnectionsOpenAndCloseInParallel) {
  SQLiteDriver driver;
  {
    // WAL lets readers and a writer work at once; the table exists before the threads start, and
    // setup closes at the block's end.
    std::unique_ptr<SQLiteConn> setup = MustOpen(driver, Path("p.db") + "?_journal_mode=WAL");
    ASSERT_EQ(Query(setup->HandleForTesting(), "CREATE TABLE t(x)"), Rows{});
  }
  SetOpenV2ForTesting(nullptr);  // the recorder is not made for several threads
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // One slot per thread, so no two threads write the same string; an empty slot means every round
  // passed.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so that each thread keeps its own index.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_ptr<Conn> conn;
        // A fresh connection each round, so Open, RegisterFunction and Close run in parallel
        // across threads.
        if (stamp::Error err = driver.Open(Path("p.db") + "?_txlock=immediate", &conn)) {
          failures[t] = err.Text();
          return;
        }
        std::unique_ptr<Tx> tx;
        std::unique_ptr<Stmt> stmt;
        stamp::Error err = conn->Begin(&tx);
        // Each step runs only if every step before it succeeded.
        if (!err) err = conn->Prepare("INSERT INTO t VALUES (auth_enabled())", &stmt);
        if (!err) err = stmt->Exec();
        // Closed on every path, whether or not the earlier steps failed.
        if (stmt) (void)stmt->Close();
        if (tx) {
          // A failure rolls the transaction back; the first error is kept over the one from ending
          // it.
          const stamp::Error end = err ? tx->Rollback() : tx->Commit();
          if (!err) err = end;
        }
        if (!err) err = conn->Close();
        if (err) {
          failures[t] = err.Text();
          return;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Every slot should be empty: each thread finished all its rounds.
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  std::unique_ptr<SQLiteConn> check = MustOpen(driver, Path("p.db"));
  // One row per round per thread: 8 threads × 20 rounds = 160.
  EXPECT_EQ(Query(check->HandleForTesting(), "SELECT count(*) FROM t"),
            Rows{std::to_string(kThreads * kRounds)});
  // Closed first, since ExpectNothingOpen expects no connection alive.
  check.reset();
  ExpectNothingOpen();
}

}  // namespace
}  // namespace stamp::db::sqlite
