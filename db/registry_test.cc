#include "db/registry.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/context.h"
#include "db/db.h"
#include "db/errors.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/base/panic.h"
#include "log/base/process.h"
#include "log/fmt.h"

namespace stamp::db {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class FakeConn final : public Conn {
 public:
  Error Begin(std::unique_ptr<Tx>* /*tx*/) override { return NewError("fake: no transactions"); }
  Error Close() override { return Error(); }
  Error Prepare(std::string_view /*query*/, std::unique_ptr<Stmt>* /*stmt*/) override {
    return NewError("fake: no statements");
  }
};

// Records the data-source names it is opened with; fails with open_err when that is set.
class FakeDriver : public Driver {
 public:
  Error Open(std::string_view name, std::unique_ptr<Conn>* conn) override {
    std::lock_guard<std::mutex> lock(mu_);
    dsns_.emplace_back(name);
    if (open_err) return open_err;
    *conn = std::make_unique<FakeConn>();
    last_conn_ = conn->get();
    return Error();
  }

  std::vector<std::string> dsns() {
    std::lock_guard<std::mutex> lock(mu_);
    return dsns_;
  }
  Conn* last_conn() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_conn_;
  }

  Error open_err;  // Set before use.

 private:
  std::mutex mu_;
  std::vector<std::string> dsns_;
  Conn* last_conn_ = nullptr;
};

class CountingConnector final : public Connector {
 public:
  Error Connect(Context& /*ctx*/, std::unique_ptr<Conn>* conn) override {
    ++connects;
    *conn = std::make_unique<FakeConn>();
    return Error();
  }
  std::shared_ptr<db::Driver> Driver() override { return nullptr; }

  std::atomic<int> connects{0};
};

// A driver that makes its own connectors: the one in `connector`, or fails with connector_err.
class ConnectorDriver final : public FakeDriver, public DriverContext {
 public:
  Error OpenConnector(std::string_view name, std::shared_ptr<Connector>* out) override {
    connector_dsns.emplace_back(name);
    if (connector_err) return connector_err;
    *out = connector;
    return Error();
  }

  std::shared_ptr<CountingConnector> connector = std::make_shared<CountingConnector>();
  Error connector_err;
  std::vector<std::string> connector_dsns;
};

std::string UnknownDriverText(std::string_view quoted) {
  return "sql: unknown driver " + std::string(quoted) + " (forgotten import?)";
}

// Takes a connection from db and puts it back: whatever the connector does on Connect happens.
Error UseOneConnection(DB& db) {
  std::shared_ptr<driverConn> dc;
  Error err = db.conn(*Background(), ConnPolicy::kIdleFirst, &dc);
  if (dc != nullptr) db.putConn(dc, Error(), false);
  return err;
}

// The accessors only read what the start-up action made, and nothing in this process has made a
// value since (main runs the action before any test).
TEST(DatabaseLayerTest, StartUpMakesTheFixedErrorValues) {
  const struct {
    const Error& (*err)();
    const char* text;
  } cases[] = {
      {NilDestinationError, "destination pointer is nil"},
      {NoRowInResultError, "sql: no rows in result set"},
      {DatabaseClosedError, "sql: database is closed"},
      {ConnectionDoneError, "sql: connection is already closed"},
      {TransactionDoneError, "sql: transaction has already been committed or rolled back"},
      {RowsClosedError, "sql: Rows are closed"},
      {RowsUnavailableError, "sql: no Rows available"},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.emplace_back(c.text);
  ASSERT_EQ(StartUpErrorsMadeForTesting(), texts);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(c.err());
    EXPECT_EQ(c.err().Text(), c.text);
    EXPECT_EQ(c.err(), c.err());  // the same value on every call
  }
}

TEST(OpenTest, LookUpIsExactAndCaseSensitive) {
  auto driver = std::make_shared<FakeDriver>();
  Register("exact-name", driver);

  std::shared_ptr<DB> db;
  ASSERT_FALSE(Open("exact-name", "", &db));
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->Close());

  const struct {
    std::string_view name;
    const char* quoted;
  } misses[] = {
      {"Exact-name", R"("Exact-name")"},
      {"EXACT-NAME", R"("EXACT-NAME")"},
      {"exact-name ", R"("exact-name ")"},
      {" exact-name", R"(" exact-name")"},
      {"exact-nam", R"("exact-nam")"},
      {std::string_view("exact-name\0", 11), R"("exact-name\x00")"},
  };
  for (const auto& m : misses) {
    SCOPED_TRACE(m.quoted);
    std::shared_ptr<DB> missed;
    ASSERT_FALSE(Open("exact-name", "", &missed));  // A handle that a failure must clear.
    Error err = Open(m.name, "", &missed);
    EXPECT_EQ(err.Text(), UnknownDriverText(m.quoted));
    EXPECT_EQ(missed, nullptr);
  }
  EXPECT_THAT(driver->dsns(), IsEmpty());
}

TEST(OpenTest, UnknownNameStandsQuotedAndEscapedInTheError) {
  const struct {
    std::string_view name;
    const char* quoted;
  } cases[] = {
      {"sqlite3", R"("sqlite3")"}, {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\db)", R"("C:\\db")"}, {"tab\there", R"("tab\there")"},
      {"\x01", R"("\x01")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    std::shared_ptr<DB> db;
    Error first = Open(c.name, "", &db);
    EXPECT_EQ(first.Text(), UnknownDriverText(c.quoted));
    EXPECT_EQ(db, nullptr);
    // Made during the call, so each failure is a value of its own.
    Error second = Open(c.name, "", &db);
    EXPECT_EQ(second.Text(), first.Text());
    EXPECT_FALSE(second == first);
  }
  std::shared_ptr<DB> db;
  EXPECT_EQ(Open("sqlite3", "", &db).Text().size(), 49u);
}

TEST(OpenTest, EmptyNameIsAnOrdinaryName) {
  std::shared_ptr<DB> db;
  EXPECT_EQ(Open("", "", &db).Text(), UnknownDriverText(R"("")"));

  auto driver = std::make_shared<FakeDriver>();
  Register("", driver);
  ASSERT_FALSE(Open("", "empty-name-dsn", &db));
  ASSERT_NE(db, nullptr);
  ASSERT_FALSE(UseOneConnection(*db));
  EXPECT_THAT(driver->dsns(), ElementsAre("empty-name-dsn"));
  EXPECT_FALSE(db->Close());
}

TEST(OpenTest, TwoOpensGiveTwoHandlesWithTheirOwnConnectorsOverOneDriver) {
  auto driver = std::make_shared<FakeDriver>();
  Register("two-handles", driver);

  std::shared_ptr<DB> first;
  std::shared_ptr<DB> second;
  ASSERT_FALSE(Open("two-handles", "dsn-one", &first));
  ASSERT_FALSE(Open("two-handles", "file:two.db?mode=ro&x=\"y\"", &second));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Making a handle opens nothing.
  EXPECT_THAT(driver->dsns(), IsEmpty());

  // Each handle connects through its own connector, with the name it was opened with unchanged,
  // and both reach the one registered driver.
  ASSERT_FALSE(UseOneConnection(*second));
  ASSERT_FALSE(UseOneConnection(*first));
  EXPECT_THAT(driver->dsns(), ElementsAre("file:two.db?mode=ro&x=\"y\"", "dsn-one"));
  EXPECT_FALSE(first->Close());
  EXPECT_FALSE(second->Close());
}

TEST(OpenTest, DriverThatMakesConnectorsGivesTheHandleItsConnector) {
  auto driver = std::make_shared<ConnectorDriver>();
  Register("makes-connectors", driver);

  std::shared_ptr<DB> db;
  ASSERT_FALSE(Open("makes-connectors", "its-dsn", &db));
  ASSERT_NE(db, nullptr);
  EXPECT_THAT(driver->connector_dsns, ElementsAre("its-dsn"));
  EXPECT_EQ(driver->connector->connects, 0);

  ASSERT_FALSE(UseOneConnection(*db));
  EXPECT_EQ(driver->connector->connects, 1);
  EXPECT_THAT(driver->dsns(), IsEmpty());  // The driver's own Open is never used.
  EXPECT_FALSE(db->Close());
}

TEST(OpenTest, FailingOpenConnectorErrorIsReturnedAsThatVeryValue) {
  auto driver = std::make_shared<ConnectorDriver>();
  Register("connector-fails", driver);
  Register("connector-works", std::make_shared<FakeDriver>());

  std::shared_ptr<DB> db;
  ASSERT_FALSE(Open("connector-works", "", &db));  // A handle that the failure must clear.
  driver->connector_err = NewError("fake: bad data-source name");
  Error err = Open("connector-fails", "bad", &db);
  EXPECT_TRUE(err == driver->connector_err);
  EXPECT_EQ(db, nullptr);
  EXPECT_THAT(driver->dsns(), IsEmpty());
}

TEST(DsnConnectorTest, ConnectCallsTheDriverEvenWithACancelledContext) {
  CancelFunc cancel;
  std::shared_ptr<Context> ctx = WithCancel(Background(), &cancel);
  cancel();
  ASSERT_TRUE(ctx->Err());

  const Error refused = NewError("fake: refused");
  for (const Error& open_err : {Error(), refused}) {
    SCOPED_TRACE(open_err ? "driver fails" : "driver succeeds");
    auto driver = std::make_shared<FakeDriver>();
    driver->open_err = open_err;
    std::shared_ptr<Connector> connector = NewDsnConnectorForTesting("the-dsn", driver);
    EXPECT_EQ(connector->Driver(), driver);

    std::unique_ptr<Conn> conn;
    Error err = connector->Connect(*ctx, &conn);
    EXPECT_TRUE(err == open_err);
    EXPECT_THAT(driver->dsns(), ElementsAre("the-dsn"));
    EXPECT_EQ(conn.get(), open_err ? nullptr : driver->last_conn());
  }
}

// Writes "lock free" or "lock held" when released, so a death test shows whether the registry
// lock was already released when the task's releases ran.
struct ReportsRegistryLock {
  ~ReportsRegistryLock() {
    const char* s =
        TryLockRegistryForWritingForTesting() ? "registry lock free\n" : "registry lock held\n";
    (void)!write(2, s, strlen(s));
  }
};

TEST(RegisterDeathTest, AbsentDriverIsReportedFirst) {
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "name taken" : "fresh name");
    EXPECT_EXIT(log::RunTask([&] {
                  if (taken) Register("nil-driver", std::make_shared<FakeDriver>());
                  Register("nil-driver", nullptr);
                }),
                testing::ExitedWithCode(2), StartsWith("panic: sql: Register driver is nil\n\n"));
  }
}

TEST(RegisterDeathTest, LockIsReleasedBeforeTheFailureIsReported) {
  EXPECT_EXIT(log::RunTask([] {
                ReportsRegistryLock guard;
                Register("released", nullptr);
              }),
              testing::ExitedWithCode(2),
              StartsWith("registry lock free\npanic: sql: Register driver is nil\n\n"));
}

TEST(RegisterDeathTest, SecondRegistrationNamesTheDriverUnescaped) {
  const std::string names[] = {"sqlite3", R"(say "hi")", R"(C:\db)", "tab\there", "\x01"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(log::RunTask([&] {
                  Register(name, std::make_shared<FakeDriver>());
                  Register(name, std::make_shared<FakeDriver>());
                }),
                testing::ExitedWithCode(2),
                StartsWith("panic: sql: Register called twice for driver " + name + "\n\n"));
  }
}

// Whether the calling process's thread tid sits in a futex wait, where a thread that must wait
// for a lock sleeps, as the kernel reports its current system call. Reads with plain calls so
// that polling takes no allocator lock of its own.
bool InFutexWait(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  return n > 0 && atoi(buf) == SYS_futex && buf[strspn(buf, "0123456789")] == ' ';
}

// Polls until ready() holds, for at most about ten seconds; a lock that never makes the thread
// wait shows as false rather than as a hang.
template <class F>
bool Eventually(F ready) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 10000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(RegistryLockTest, AWaitingRegisterHoldsBackLaterOpens) {
  LockRegistryForReadingForTesting();  // As an Open in the middle of its look-up.
  std::atomic<pid_t> writer_tid{0};
  std::thread writer([&] {
    writer_tid = gettid();
    Register("writer-preference", std::make_shared<FakeDriver>());
  });

  // Only a reader holds the lock, so a new reader is turned away exactly when a writer waits.
  const bool writer_waiting = Eventually([&] {
    return writer_tid != 0 && InFutexWait(writer_tid) && !TryLockRegistryForReadingForTesting();
  });

  // An Open that arrives now must queue behind the Register. Had it overtaken the Register, it
  // would have looked up at once, found nothing and finished.
  std::atomic<pid_t> reader_tid{0};
  std::atomic<bool> open_done{false};
  std::shared_ptr<DB> db;
  Error err;
  std::thread reader([&] {
    reader_tid = gettid();
    err = Open("writer-preference", "", &db);
    open_done = true;
  });
  const bool reader_waiting =
      Eventually([&] { return open_done || (reader_tid != 0 && InFutexWait(reader_tid)); }) &&
      !open_done;

  UnlockRegistryForReadingForTesting();
  writer.join();
  reader.join();

  EXPECT_TRUE(writer_waiting) << "new readers overtook the waiting Register";
  EXPECT_TRUE(reader_waiting) << "the later Open did not wait for the Register";
  // Let in after the Register, the Open finds its driver.
  EXPECT_FALSE(err) << err.Text();
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->Close());
}

TEST(RegistryLockTest, OpensAndRegistersRunTogether) {
  constexpr int kNames = 50;
  std::thread registrar([] {
    for (int i = 0; i < kNames; ++i) {
      Register("together-" + std::to_string(i), std::make_shared<FakeDriver>());
    }
  });
  std::vector<std::thread> readers;
  readers.reserve(4);
  std::atomic<int> bad_results{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < kNames; ++i) {
        std::shared_ptr<DB> db;
        Error err = Open("together-" + std::to_string(i), "", &db);
        if ((err.ok()) != (db != nullptr)) ++bad_results;
        if (db != nullptr) (void)db->Close();
      }
    });
  }
  registrar.join();
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(bad_results, 0);
}

}  // namespace
}  // namespace stamp::db

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  // Handles opened by earlier tests leave threads behind; forking among them is unsafe.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  stamp::log::InitFormatting();
  stamp::db::InitDatabaseLayer();
  return RUN_ALL_TESTS();
}
