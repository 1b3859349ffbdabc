// The SQLite driver's data-source names: the name that goes to the library and the options that
// may follow it after a "?".
//
// A "?" that is not the first character starts the options: "&"-separated key=value pairs whose
// keys and values may use %HH escapes. Keys that begin with "_" are the driver's. The driver
// ignores every other key: the library reads its own (mode, cache, vfs, ...) from a "file:" name,
// which goes to it whole, options included; from any other name the "?" and all after it are cut
// off before the name goes to the library, so those keys reach nobody. Pure functions; safe to
// call from any thread.
#ifndef STAMP_DB_SQLITE_DSN_H_
#define STAMP_DB_SQLITE_DSN_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/base/error.h"
#include "log/zone/zone.h"

namespace stamp::db::sqlite {

// What a data-source name asks of a new connection. The defaults are what a name without options
// gets.
struct Options {
  bool full_mutex = true;                  // _mutex: full, or no mutex of the connection's own
  int busy_timeout_ms = 5000;              // _busy_timeout
  std::string transaction_text = "BEGIN";  // _txlock
  const log::Zone* location = nullptr;     // _loc; null: none
  std::optional<int> auto_vacuum;          // 0 none, 1 full, 2 incremental
  std::optional<int> case_sensitive_like;  // the flags hold 0 or 1
  std::optional<int> defer_foreign_keys;
  std::optional<int> foreign_keys;
  std::optional<int> ignore_check_constraints;
  std::optional<std::string> journal_mode;  // DELETE, TRUNCATE, PERSIST, MEMORY, WAL, OFF
  std::string locking_mode = "NORMAL";      // NORMAL or EXCLUSIVE
  std::optional<int> query_only;
  std::optional<int> recursive_triggers;
  std::string secure_delete = "DEFAULT";  // DEFAULT (left alone), ON, OFF or FAST
  std::string synchronous = "NORMAL";     // OFF, NORMAL, FULL or EXTRA
  std::optional<int> writable_schema;
};

struct DataSource {
  std::string name;  // what goes to the library
  Options options;
};

// The most bytes of one name, key or value that an error text repeats. A longer one is cut between
// two characters and "..." follows its closing quote.
inline constexpr size_t kMaxEchoedBytes = 100;

// Splits name into the library's name and the options. On failure (a malformed escape, an unknown
// driver key, a key given twice, an invalid value, a NUL byte anywhere, a "%00" anywhere in a
// "file:" name) the error says which key or text is at fault, and *out is unspecified. No error
// text shows an _auth_pass value, not even a part of it: "***" stands in its place.
// REQUIRES: out != nullptr.
[[nodiscard]] stamp::Error ParseDataSourceName(std::string_view name, DataSource* out);

// The settings statements a new connection runs, in the order they run. Always holds the locking
// mode and the synchronous setting; the others only when an option sets them.
std::vector<std::string> SettingsStatements(const Options& options);

}  // namespace stamp::db::sqlite

#endif  // STAMP_DB_SQLITE_DSN_H_
