// The entry's steps run in a child process over a test-only "sqlite3" driver whose connector
// records its use and whose Close misbehaves on demand.
#include "main/main.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "db/driver.h"
#include "db/registry.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/base/panic.h"
#include "log/base/process.h"
#include "log/file.h"
#include "log/fmt.h"
#include "log/logger.h"
#include "log/sigpipe.h"
#include "main/build_info.h"
#include "tests/support/subprocess.h"

namespace stamp {

// The build identification of this test executable.
const std::string_view Version = "9.8.7";
const std::string_view GitCommitHash = "0123456789abcdef0123456789abcdef01234567";
const std::string_view BuildDateTime = "20240307T090502Z";

namespace {

using ::testing::StartsWith;

constexpr std::string_view kReport =
    "Version ...........:  9.8.7\n"
    "Git commit hash ...:  0123456789abcdef0123456789abcdef01234567\n"
    "Build date/time ...:  20240307T090502Z\n";

enum class CloseBehaviour { kSucceeds, kFails, kPanics };

// What the child's connector saw, in memory shared with the parent.
struct Seen {
  std::atomic<int> connects;
  std::atomic<int> closes;
  std::atomic<long long> stdout_bytes_at_close;
};

// Set in the parent before each fork; read by the child's start-up.
CloseBehaviour g_behaviour = CloseBehaviour::kSucceeds;
bool g_register_driver = true;
Seen* g_seen = nullptr;

class RecordingConnector final : public db::Connector, public db::Closer {
 public:
  explicit RecordingConnector(std::shared_ptr<db::Driver> driver) : driver_(std::move(driver)) {}

  Error Connect(db::Context& /*ctx*/, std::unique_ptr<db::Conn>* /*conn*/) override {
    ++g_seen->connects;
    return NewError("test: no connections here");
  }
  std::shared_ptr<db::Driver> Driver() override { return driver_; }

  Error Close() override {
    ++g_seen->closes;
    struct stat st;
    g_seen->stdout_bytes_at_close = fstat(1, &st) == 0 ? st.st_size : -1;
    switch (g_behaviour) {
      case CloseBehaviour::kSucceeds:
        return Error();
      case CloseBehaviour::kFails:
        return NewError("test: close failed");
      case CloseBehaviour::kPanics:
        log::Panic("test: close failed hard");
    }
    return Error();
  }

 private:
  const std::shared_ptr<db::Driver> driver_;
};

class TestDriver final : public db::Driver,
                         public db::DriverContext,
                         public std::enable_shared_from_this<TestDriver> {
 public:
  Error Open(std::string_view /*name*/, std::unique_ptr<db::Conn>* /*conn*/) override {
    ++g_seen->connects;
    return NewError("test: no connections here");
  }
  Error OpenConnector(std::string_view /*name*/,
                      std::shared_ptr<db::Connector>* connector) override {
    *connector = std::make_shared<RecordingConnector>(shared_from_this());
    return Error();
  }
};

void RegisterTestDriver() {
  if (g_register_driver) db::Register("sqlite3", std::make_shared<TestDriver>());
}

constexpr std::array<log::StartupAction, 6> kStartup = {
    log::SetUpBrokenPipeSignal, log::InitStreams,        log::InitFormatting,
    db::InitDatabaseLayer,      log::InitStandardLogger, RegisterTestDriver,
};

// Runs the start-up list and the entry in a child whose standard output and error are memory
// files, as the executable would.
test::Outcome RunEntry() {
  return test::Run({.in = test::kInherit}, [] { log::RunProcess(kStartup, stamp::main); });
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* p =
        mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    g_seen = new (p) Seen{};
  }
  void TearDown() override {
    munmap(g_seen, sizeof(Seen));
    g_seen = nullptr;
  }
};

TEST_F(EntryTest, ReleaseClosesTheHandleOnceAfterTheReportAndDiscardsWhatCloseReturns) {
  for (CloseBehaviour behaviour : {CloseBehaviour::kSucceeds, CloseBehaviour::kFails}) {
    SCOPED_TRACE(behaviour == CloseBehaviour::kFails ? "Close fails" : "Close succeeds");
    g_seen->closes = 0;
    g_behaviour = behaviour;
    g_register_driver = true;
    test::Outcome o = RunEntry();
    ASSERT_TRUE(WIFEXITED(o.status)) << "status " << o.status << ", stderr:\n" << o.err;
    EXPECT_EQ(WEXITSTATUS(o.status), 0);
    EXPECT_EQ(o.out, kReport);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(g_seen->closes, 1);
    EXPECT_EQ(g_seen->stdout_bytes_at_close, static_cast<long long>(kReport.size()));
    // Making and releasing the handle connects nowhere.
    EXPECT_EQ(g_seen->connects, 0);
  }
}

TEST_F(EntryTest, FailureInsideTheReleaseEndsTheProcessWithStatusTwoWithoutRunningItAgain) {
  g_behaviour = CloseBehaviour::kPanics;
  g_register_driver = true;
  test::Outcome o = RunEntry();
  // Not std::terminate's abort: the failure reached the task's guard.
  ASSERT_TRUE(WIFEXITED(o.status)) << "status " << o.status << ", stderr:\n" << o.err;
  EXPECT_EQ(WEXITSTATUS(o.status), 2);
  EXPECT_EQ(o.out, kReport);
  EXPECT_THAT(o.err, StartsWith("panic: test: close failed hard\n\n"));
  EXPECT_EQ(g_seen->closes, 1);
}

TEST_F(EntryTest, MissingDriverGoesToFatalAndNothingIsReleased) {
  g_register_driver = false;
  test::Outcome o = RunEntry();
  ASSERT_TRUE(WIFEXITED(o.status)) << "status " << o.status << ", stderr:\n" << o.err;
  EXPECT_EQ(WEXITSTATUS(o.status), 1);
  EXPECT_EQ(o.out, kReport);
  // The header, then the error's own text with nothing added.
  ASSERT_EQ(o.err.size(), 70u) << o.err;
  EXPECT_EQ(o.err.substr(20), "sql: unknown driver \"sqlite3\" (forgotten import?)\n");
  EXPECT_EQ(g_seen->closes, 0);
  EXPECT_EQ(g_seen->connects, 0);
}

}  // namespace
}  // namespace stamp
