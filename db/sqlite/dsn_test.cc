/*
 * Tests ParseDataSourceName and SettingsStatements through what callers see: the name handed to
 * the library, the parsed Options fields, the ordered settings statements and the exact error
 * texts. Most tests are tables of cases run in a loop, with SCOPED_TRACE naming the input so a
 * failure points at its case. Error texts are compared whole, so any change to a message format in
 * dsn.cc must be matched here.
 */
#include "db/sqlite/dsn.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace stamp::db::sqlite {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DataSourceNameTest, NameThatGoesToTheLibrary) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Options are cut only at a "?" past index 0, and only from names that do not begin with
  // "file:". That prefix is matched by starts_with in exactly that case, so "File:a.db?mode=ro" is
  // cut to "File:a.db".
  const Case cases[] = {
      {"", ""},
      {"a.db", "a.db"},
      {"?", "?"},                                // a leading "?" starts no options
      {"?_foreign_keys=1", "?_foreign_keys=1"},  // ...and goes whole
      {"a.db?", "a.db"},
      {"a.db?_foreign_keys=1&mode=ro", "a.db"},  // options cut off
      {"a.db?x?y", "a.db"},                      // the first "?" counts
      {"file:a.db?mode=ro&_foreign_keys=1", "file:a.db?mode=ro&_foreign_keys=1"},
      {"file:a.db", "file:a.db"},
      {"File:a.db?mode=ro", "File:a.db"},  // "file:" in exactly that case
      {":memory:?_foreign_keys=1", ":memory:"},
      {"p%00q.db", "p%00q.db"},   // the library decodes no escapes outside "file:" names
      {"a.db?mode=%00", "a.db"},  // ...and never sees these options
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSource ds;
    ASSERT_TRUE(ParseDataSourceName(c.name, &ds).ok());
    EXPECT_EQ(ds.name, c.want);
  }
}

// A "?" at index 0 returns before ParseOptions runs, so "abc" is never checked and the default
// 5000 stays. The same pair after "a.db" would be refused.
TEST(DataSourceNameTest, OptionsAfterALeadingQuestionMarkAreNotRead) {
  DataSource ds;
  ASSERT_TRUE(ParseDataSourceName("?_busy_timeout=abc", &ds).ok());
  EXPECT_EQ(ds.options.busy_timeout_ms, 5000);
}

TEST(DataSourceNameTest, DefaultsRunExactlyTwoSettings) {
  DataSource ds;
  ASSERT_TRUE(ParseDataSourceName("a.db", &ds).ok());
  const Options& o = ds.options;
  EXPECT_TRUE(o.full_mutex);
  EXPECT_EQ(o.busy_timeout_ms, 5000);
  EXPECT_EQ(o.transaction_text, "BEGIN");
  EXPECT_EQ(o.location, nullptr);
  // Only these two appear because locking_mode and synchronous are plain strings with defaults.
  // The other settings are optional, and secure_delete is skipped while it holds "DEFAULT".
  EXPECT_THAT(SettingsStatements(o),
              ElementsAre("PRAGMA locking_mode = NORMAL;", "PRAGMA synchronous = NORMAL;"));
}

TEST(DataSourceNameTest, EverySettingInTableOrder) {
  DataSource ds;
  // Given in an order other than the table's, with escapes and mixed case.
  ASSERT_TRUE(ParseDataSourceName(
                  "a.db?_writable_schema=on&_synchronous=extra&_secure_delete=fast&"
                  "_recursive_triggers=TRUE&_query_only=yes&_locking_mode=Exclusive&"
                  "_journal_mode=wal&_ignore_check_constraints=1&_foreign_keys=%31&"
                  "_defer_foreign_keys=0&_case_sensitive_like=false&_auto_vacuum=incremental",
                  &ds)
                  .ok());
  // The output follows SettingsStatements' fixed order, not the order of the name. Each value also
  // traces one parser: "%31" is unescaped to "1" before ParseBool sees it, "Exclusive" and "extra"
  // are upper-cased, and "incremental" is index 2 of kAutoVacuum.
  EXPECT_THAT(SettingsStatements(ds.options),
              ElementsAre("PRAGMA auto_vacuum = 2;", "PRAGMA case_sensitive_like = 0;",
                          "PRAGMA defer_foreign_keys = 0;", "PRAGMA foreign_keys = 1;",
                          "PRAGMA ignore_check_constraints = 1;", "PRAGMA journal_mode = WAL;",
                          "PRAGMA locking_mode = EXCLUSIVE;", "PRAGMA query_only = 1;",
                          "PRAGMA recursive_triggers = 1;", "PRAGMA secure_delete = FAST;",
                          "PRAGMA synchronous = EXTRA;", "PRAGMA writable_schema = 1;"));
}

TEST(DataSourceNameTest, ValuesAccepted) {
  struct Case {
    std::string options;
    std::string statement;  // the settings statement it adds or changes
  };
  const Case cases[] = {
      {"_auto_vacuum=none", "PRAGMA auto_vacuum = 0;"},
      {"_auto_vacuum=1", "PRAGMA auto_vacuum = 1;"},
      {"_auto_vacuum=FULL", "PRAGMA auto_vacuum = 1;"},
      {"_foreign_keys=No", "PRAGMA foreign_keys = 0;"},
      {"_foreign_keys=off", "PRAGMA foreign_keys = 0;"},
      {"_journal_mode=truncate", "PRAGMA journal_mode = TRUNCATE;"},
      {"_journal_mode=OFF", "PRAGMA journal_mode = OFF;"},
      {"_secure_delete=1", "PRAGMA secure_delete = ON;"},
      {"_secure_delete=false", "PRAGMA secure_delete = OFF;"},
      {"_synchronous=0", "PRAGMA synchronous = OFF;"},
      {"_synchronous=full", "PRAGMA synchronous = FULL;"},
      {"_synchronous=3", "PRAGMA synchronous = EXTRA;"},
      {"_locking_mode=normal", "PRAGMA locking_mode = NORMAL;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    DataSource ds;
    ASSERT_TRUE(ParseDataSourceName("a.db?" + c.options, &ds).ok());
    // Contains is used rather than ElementsAre because each case changes one statement among the
    // defaults. "_synchronous=3" is index 3 of kSynchronous, giving "EXTRA".
    EXPECT_THAT(SettingsStatements(ds.options), ::testing::Contains(c.statement));
  }
}

TEST(DataSourceNameTest, ConnectionOptions) {
  DataSource ds;
  // One DataSource is reused across three parses. ParseDataSourceName first resets *out, so
  // nothing carries over from the previous call.
  ASSERT_TRUE(
      ParseDataSourceName("a.db?_mutex=no&_busy_timeout=0&_txlock=immediate&_loc=UTC", &ds).ok());
  EXPECT_FALSE(ds.options.full_mutex);
  EXPECT_EQ(ds.options.busy_timeout_ms, 0);
  EXPECT_EQ(ds.options.transaction_text, "BEGIN IMMEDIATE");
  EXPECT_EQ(ds.options.location, &log::UTCZone());

  ASSERT_TRUE(
      ParseDataSourceName("a.db?_mutex=full&_busy_timeout=2147483647&_txlock=exclusive", &ds).ok());
  EXPECT_TRUE(ds.options.full_mutex);
  EXPECT_EQ(ds.options.busy_timeout_ms, 2147483647);
  EXPECT_EQ(ds.options.transaction_text, "BEGIN EXCLUSIVE");

  ASSERT_TRUE(ParseDataSourceName("a.db?_txlock=deferred&_loc=auto", &ds).ok());
  EXPECT_EQ(ds.options.transaction_text, "BEGIN");
  EXPECT_EQ(ds.options.location, &log::LocalZone());
}

TEST(DataSourceNameTest, LibraryKeysAndEmptyPairsAreLeftAlone) {
  DataSource ds;
  ASSERT_TRUE(
      ParseDataSourceName("file:a.db?mode=ro&&cache=shared&vfs=unix&=x&_foreign_keys=1", &ds).ok());
  EXPECT_EQ(ds.name, "file:a.db?mode=ro&&cache=shared&vfs=unix&=x&_foreign_keys=1");
  EXPECT_EQ(ds.options.foreign_keys, 1);
}

TEST(DataSourceNameTest, AuthenticationNeedsUserAndPassword) {
  struct Case {
    std::string options;
    bool ok;
  };
  // The _auth check runs after every pair is read, so order does not matter. "_auth" and "_auth="
  // both set the request. The name is split on "&" before unescaping, so "s%26cret" becomes the
  // password "s&cret". An empty _auth_user counts as missing.
  const Case cases[] = {
      {"_auth&_auth_user=admin&_auth_pass=secret", true},
      {"_auth=&_auth_pass=s%26cret&_auth_user=admin", true},  // any order, escaped "&"
      {"_auth_user=admin", true},                             // no request, nothing to check
      {"_auth", false},
      {"_auth&_auth_user=admin", false},
      {"_auth&_auth_pass=secret", false},
      {"_auth&_auth_user=&_auth_pass=secret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    DataSource ds;
    const stamp::Error err = ParseDataSourceName("a.db?" + c.options, &ds);
    if (c.ok) {
      EXPECT_TRUE(err.ok()) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), "_auth requires _auth_user and _auth_pass");
    }
  }
}

TEST(DataSourceNameTest, InvalidValuesAreRefused) {
  struct Case {
    std::string options;
    std::string message;
  };
  // These strings can be traced through the code. "_foreign_keys" with no "=" has an empty value,
  // which ParseBool refuses. _mutex and _txlock compare lower-case spellings exactly, and
  // from_chars rejects "+5". "mode=%g0" fails because library keys are unescaped before the "_"
  // check. "%5Fauth_pass=%" decodes its key to _auth_pass, so the bad escape is replaced by the
  // elided pair.
  const Case cases[] = {
      {"_mutex=none", R"(invalid _mutex: "none")"},
      {"_mutex=FULL", R"(invalid _mutex: "FULL")"},
      {"_busy_timeout=abc", R"(invalid _busy_timeout: "abc")"},
      {"_busy_timeout=", R"(invalid _busy_timeout: "")"},
      {"_busy_timeout=-1", R"(invalid _busy_timeout: "-1")"},
      {"_busy_timeout=+5", R"(invalid _busy_timeout: "+5")"},
      {"_busy_timeout=5s", R"(invalid _busy_timeout: "5s")"},
      {"_busy_timeout=2147483648", R"(invalid _busy_timeout: "2147483648")"},
      {"_txlock=IMMEDIATE", R"(invalid _txlock: "IMMEDIATE")"},
      {"_txlock=begin", R"(invalid _txlock: "begin")"},
      {"_loc=Mars/Base", R"(invalid _loc: "Mars/Base")"},
      {"_loc=", R"(invalid _loc: "")"},
      {"_auto_vacuum=3", R"(invalid _auto_vacuum: "3")"},
      {"_case_sensitive_like=2", R"(invalid _case_sensitive_like: "2")"},
      {"_defer_foreign_keys=maybe", R"(invalid _defer_foreign_keys: "maybe")"},
      {"_foreign_keys", R"(invalid _foreign_keys: "")"},
      {"_ignore_check_constraints=y", R"(invalid _ignore_check_constraints: "y")"},
      {"_journal_mode=wal2", R"(invalid _journal_mode: "wal2")"},
      {"_locking_mode=shared", R"(invalid _locking_mode: "shared")"},
      {"_query_only=%20", R"(invalid _query_only: " ")"},
      {"_recursive_triggers=10", R"(invalid _recursive_triggers: "10")"},
      {"_secure_delete=default", R"(invalid _secure_delete: "default")"},
      {"_synchronous=4", R"(invalid _synchronous: "4")"},
      {"_synchronous=normal%00", R"(invalid _synchronous: "normal\x00")"},
      {"_writable_schema=%22%5c", R"(invalid _writable_schema: "\"\\")"},
      {"_foreign_key=1", R"(unknown data-source option "_foreign_key")"},
      {"_foreign_keys=1&_foreign_keys=1", R"(data-source option given twice: "_foreign_keys")"},
      {"_foreign_keys=%3", R"(invalid escape in data-source options: "%3")"},
      {"_foreign_keys=%zz", R"(invalid escape in data-source options: "%zz")"},
      {"mode=%g0", R"(invalid escape in data-source options: "%g0")"},
      // Not even the bad escape of a password is shown.
      {"_auth_pass=ab%zz", R"(invalid escape in data-source options: "_auth_pass=***")"},
      {"%5Fauth_pass=%", R"(invalid escape in data-source options: "_auth_pass=***")"},
      // Echoed texts are cut at kMaxEchoedBytes, between characters, and marked after the quote.
      {"_txlock=" + std::string(100, 'x'), "invalid _txlock: \"" + std::string(100, 'x') + "\""},
      {"_txlock=" + std::string(1 << 20, 'x'),
       "invalid _txlock: \"" + std::string(100, 'x') + "\"..."},
      {"_txlock=" + std::string(99, 'x') + "\u00e9",  // the cut would fall inside the "é"
       "invalid _txlock: \"" + std::string(99, 'x') + "\"..."},
      {"_" + std::string(200, 'k') + "=1",
       "unknown data-source option \"_" + std::string(99, 'k') + "\"..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    DataSource ds;
    EXPECT_EQ(ParseDataSourceName("a.db?" + c.options, &ds).Text(), c.message);
  }
}

TEST(DataSourceNameTest, NulBytesAreRefused) {
  // The library would open the name cut at the NUL, not what was asked for: "a.db" for "a.db\0b",
  // "/dir/p" for "file:/dir/p%00q.db" (it decodes a "file:" name's path, keys and values).
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string message;
  };
  // In the second case the NUL lies inside the password value, so NameError shows "***" in its
  // place. The "%00" check only applies to "file:" names, but it finds the escape anywhere in
  // them, even after "#". For "%5Fauth_pass=p%00w", the raw key is kept and only the value is
  // hidden.
  const Case cases[] = {
      {"a.db\0b"s, R"(data-source name holds a NUL byte: "a.db\x00b")"},
      {"a.db?_auth_user=bob&_auth_pass=pw\0"s,
       R"(data-source name holds a NUL byte: "a.db?_auth_user=bob&_auth_pass=***")"},
      {"\0"s + std::string(200, 'd'),
       R"(data-source name holds a NUL byte: "\x00)" + std::string(99, 'd') + "\"..."},
      {"file:/dir/p%00q.db", R"(data-source name holds a %00 escape: "file:/dir/p%00q.db")"},
      {"file:a.db?mode%00x=ro", R"(data-source name holds a %00 escape: "file:a.db?mode%00x=ro")"},
      {"file:a.db?vfs=unix%00-none",
       R"(data-source name holds a %00 escape: "file:a.db?vfs=unix%00-none")"},
      {"file:a.db?_auth&_auth_user=bob&%5Fauth_pass=p%00w",
       R"(data-source name holds a %00 escape: "file:a.db?_auth&_auth_user=bob&%5Fauth_pass=***")"},
      {"file:a.db#%00", R"(data-source name holds a %00 escape: "file:a.db#%00")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSource ds;
    EXPECT_EQ(ParseDataSourceName(c.name, &ds).Text(), c.message);
  }
}

TEST(DataSourceNameTest, PasswordIsNeverShown) {
  using namespace std::string_literals;
  const std::string pw = "qZ7xW9kPv2";
  struct Case {
    std::string before, password, after;  // the name is the three joined
  };
  // Every name fails at a different stage: a NUL, a %00 escape, a bad escape, a repeated key, an
  // unknown key, a missing user, or another key's invalid value. With 90 "d" before it, the text
  // is cut only after the value is replaced, so no part of the password survives the cut.
  const Case cases[] = {
      {"a.db\0?_auth_pass="s, pw, ""},
      {"a.db?_auth_pass=", pw, "&x=\0"s},
      {"?_auth_pass=", pw, "\0"s},  // no options, but still hidden
      {std::string(90, 'd') + "?_auth_pass=", pw, "\0"s},
      {"file:a%00.db?_auth&_auth_user=bob&_auth_pass=", pw, ""},
      {"file:a.db?_auth_pass=", pw, "%00"},
      {"file:a.db?%5Fauth%5fpass=", pw, "&x=%00"},
      {"a.db?_auth_pass=", "qZ7x%W9kPv2", ""},
      {"a.db?_auth_pass=", pw, "&_auth_pass=" + pw},
      {"a.db?_auth&_auth_pass=", pw, ""},
      {"a.db?_auth_pass=", pw, "&_txlock=now"},
      {"a.db?_auth_pass=", pw, "&_nope=1"},
  };
  for (const Case& c : cases) {
    const std::string name = c.before + c.password + c.after;
    SCOPED_TRACE(name);
    DataSource ds;
    const stamp::Error err = ParseDataSourceName(name, &ds);
    // The loop below needs an error text to search, and a password is only at risk of appearing in
    // one.
    ASSERT_FALSE(err.ok());
    // Not even three bytes of it in a row.
    for (size_t i = 0; i + 3 <= c.password.size(); ++i) {
      // Each three-byte run of the password is checked because Unescape can echo up to three bytes
      // of a malformed escape. In "qZ7x%W9kPv2" that run would be "%W9".
      EXPECT_THAT(err.Text(), Not(HasSubstr(c.password.substr(i, 3))));
    }
  }
}

}  // namespace
}  // namespace stamp::db::sqlite
