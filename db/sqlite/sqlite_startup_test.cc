// The driver's start-up actions, in a process of their own: nothing else may have touched the
// SQLite library before the checks that it is still untouched.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/context.h"
#include "db/db.h"
#include "db/errors.h"
#include "db/registry.h"
#include "db/sqlite/callbacks.h"
#include "db/sqlite/sqlite_driver.h"
#include "gtest/gtest.h"

namespace stamp::db::sqlite {
namespace {

// True while the library has not been initialised: any function that opens, prepares or
// allocates initialises it, after which the library refuses to be configured.
bool LibraryUntouched() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1) == SQLITE_OK; }

TEST(StartupTest, RegistersTheDriverWithoutTouchingTheLibrary) {
  std::string dir = (std::filesystem::temp_directory_path() / "sqlite_startup_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  InitDatabaseLayer();
  InitSQLiteValues();
  RegisterSQLiteDriver();

  EXPECT_EQ(SQLiteNilDestinationError().Text(), "destination pointer is nil");
  // The component's own value, not the layer's.
  EXPECT_NE(SQLiteNilDestinationError(), NilDestinationError());
  EXPECT_EQ(CallbackCountForTesting(), 0u);

  // A handle for "sqlite3" and the empty name, made and released as the entry does.
  std::shared_ptr<DB> handle;
  ASSERT_TRUE(Open("sqlite3", "", &handle).ok());
  ASSERT_NE(handle, nullptr);
  (void)handle->Close();
  handle->WaitForOpenerExitForTesting();
  EXPECT_TRUE(LibraryUntouched());
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // The registered driver opens connections: it lists no extensions.
  ASSERT_TRUE(Open("sqlite3", "", &handle).ok());
  std::shared_ptr<driverConn> dc;
  const Error err = handle->conn(*Background(), ConnPolicy::kIdleFirst, &dc);
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_FALSE(LibraryUntouched());
  EXPECT_EQ(CallbackCountForTesting(), 5u);
  handle->putConn(dc, Error(), false);
  EXPECT_TRUE(handle->Close().ok());
  EXPECT_EQ(CallbackCountForTesting(), 0u);

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace stamp::db::sqlite
