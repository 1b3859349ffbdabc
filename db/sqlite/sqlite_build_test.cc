// The SQLite library is built with what stamp promises: FTS3 with the parenthesis syntax and the
// ICU tokenizer, R*Tree, UPDATE/DELETE ... LIMIT, ICU case mapping and LIKE, no run-time
// extension loading.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/sqlite/sqlite_testing.h"
#include "gtest/gtest.h"

namespace {

using ::stamp::test::Rows;

class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
  }
  void TearDown() override { sqlite3_close_v2(db_); }

  // Runs sql; on failure the test fails with the library's message.
  void Exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }

  // The first column of every row of sql, as text; on a failure, the message after "error: ".
  Rows Column(const std::string& sql) { return stamp::test::Query(db_, sql); }

  sqlite3* db_ = nullptr;
};

TEST_F(BuildTest, CompiledWithTheChosenOptions) {
  // The options that shape the build and can be read back from the library.
  for (const char* option :
       {"THREADSAFE=1", "ENABLE_FTS3", "ENABLE_FTS3_PARENTHESIS", "ENABLE_RTREE", "ENABLE_ICU",
        "ENABLE_UPDATE_DELETE_LIMIT", "DEFAULT_WAL_SYNCHRONOUS=1", "OMIT_DEPRECATED",
        "OMIT_LOAD_EXTENSION", "DISABLE_INTRINSIC"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(sqlite3_compileoption_used(option), 1);
  }
  // With the intrinsics disabled, g++ builds take SQLite's plain loads and stores; clang offers
  // its C atomics as a language extension, which SQLite uses whatever the setting says.
#if defined(__clang__)
  EXPECT_EQ(sqlite3_compileoption_used("ATOMIC_INTRINSICS=1"), 1);
#else
  EXPECT_EQ(sqlite3_compileoption_used("ATOMIC_INTRINSICS=0"), 1);
#endif
  EXPECT_EQ(sqlite3_threadsafe(), 1);
  // The library lists the foreign-key default without its value; what a connection starts with
  // shows it.
  EXPECT_EQ(Column("PRAGMA foreign_keys"), Rows{"0"});
}

TEST_F(BuildTest, Fts3ParenthesisSyntaxAndIcuTokenizer) {
  Exec("CREATE VIRTUAL TABLE docs USING fts3(body, tokenize=icu en_US)");
  Exec(
      "INSERT INTO docs(rowid, body) VALUES (1, 'Grüße aus München'), (2, 'apple banana'), "
      "(3, 'apple cherry'), (4, 'banana cherry')");
  // Parenthesis syntax: AND, OR and NOT as operators, grouped.
  EXPECT_EQ(Column("SELECT rowid FROM docs WHERE docs MATCH 'apple AND (banana OR cherry)' "
                   "ORDER BY rowid"),
            (Rows{"2", "3"}));
  EXPECT_EQ(Column("SELECT rowid FROM docs WHERE docs MATCH 'cherry NOT apple'"), Rows{"4"});
  // The ICU tokenizer folds case beyond ASCII.
  EXPECT_EQ(Column("SELECT rowid FROM docs WHERE docs MATCH 'MÜNCHEN'"), Rows{"1"});
}

TEST_F(BuildTest, RTree) {
  Exec("CREATE VIRTUAL TABLE boxes USING rtree(id, min_x, max_x, min_y, max_y)");
  Exec("INSERT INTO boxes VALUES (1, 0, 10, 0, 10), (2, 20, 30, 20, 30), (3, 5, 25, 5, 25)");
  EXPECT_EQ(Column("SELECT id FROM boxes WHERE max_x >= 8 AND min_x <= 9 AND max_y >= 8 AND "
                   "min_y <= 9 ORDER BY id"),
            (Rows{"1", "3"}));
}

TEST_F(BuildTest, UpdateAndDeleteWithLimit) {
  Exec("CREATE TABLE t(x INTEGER)");
  Exec("INSERT INTO t VALUES (1), (2), (3), (4)");
  Exec("UPDATE t SET x = x * 10 ORDER BY x DESC LIMIT 2");
  EXPECT_EQ(Column("SELECT x FROM t ORDER BY x"), (Rows{"1", "2", "30", "40"}));
  Exec("DELETE FROM t ORDER BY x LIMIT 1");
  EXPECT_EQ(Column("SELECT x FROM t ORDER BY x"), (Rows{"2", "30", "40"}));
}

TEST_F(BuildTest, IcuCaseMappingAndLike) {
  struct Case {
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT upper('straße')", "STRASSE"},
      {"SELECT lower('ÉCOLE')", "école"},
      {"SELECT 'É' LIKE 'é'", "1"},
      {"SELECT 'Ärger' LIKE 'ä%'", "1"},
      {"SELECT 'abc' REGEXP '^a.c$'", "1"},
      {"SELECT 'Straße' REGEXP '^Stra.e$'", "1"},  // one character, two bytes
      {"SELECT 'abc' REGEXP '^b'", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Column(c.sql), Rows{c.want});
  }
}

TEST_F(BuildTest, IcuCollation) {
  Exec("SELECT icu_load_collation('de_DE', 'german')");
  Exec("CREATE TABLE w(x TEXT)");
  Exec("INSERT INTO w VALUES ('Zebra'), ('Äpfel'), ('apfel'), ('Birne')");
  // Byte order would put the capitals first and "Ä" last.
  EXPECT_EQ(Column("SELECT x FROM w ORDER BY x COLLATE german"),
            (Rows{"apfel", "Äpfel", "Birne", "Zebra"}));
}

TEST_F(BuildTest, Version) {
  EXPECT_STREQ(sqlite3_libversion(), "3.53.2");
  EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
}

TEST_F(BuildTest, NoRunTimeExtensionLoading) {
  EXPECT_EQ(Column("SELECT load_extension('libm.so.6')"),
            Rows{"error: no such function: load_extension"});
}

}  // namespace
