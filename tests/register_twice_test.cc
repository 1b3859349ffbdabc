// Runs register_twice (REGISTER_TWICE_EXE): a start-up that registers "sqlite3" twice.
#include <sys/wait.h>

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/subprocess.h"

namespace {

using ::testing::StartsWith;

TEST(RegisterTwiceTest, SecondRegistrationOfSqlite3EndsStartUpWithStatusTwo) {
  // Standard input empty, standard output and error captured.
  const stamp::test::Outcome o = stamp::test::Run({.argv = {REGISTER_TWICE_EXE}});
  ASSERT_TRUE(WIFEXITED(o.status)) << "status " << o.status << ", stderr:\n" << o.err;
  EXPECT_EQ(WEXITSTATUS(o.status), 2) << o.err;
  EXPECT_EQ(o.out, "");
  const std::string first_line = o.err.substr(0, o.err.find('\n'));
  EXPECT_EQ(first_line, "panic: sql: Register called twice for driver sqlite3");
  EXPECT_EQ(first_line.size(), 52u);
  // Then an empty line and the trace.
  EXPECT_THAT(o.err, StartsWith(first_line + "\n\n"));
}

}  // namespace
