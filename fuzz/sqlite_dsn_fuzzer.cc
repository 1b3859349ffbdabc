// The SQLite driver's data-source names over arbitrary bytes: parsing must never crash, the name
// that reaches the library must follow the "?" rules, and the settings statements must be the
// table's, in its order, with only the driver's own words and numbers in them: nothing from the
// name may reach the SQL text. Error texts stay short whatever the name's length, and never show a
// password, which each input is also tried with.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite/dsn.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "sqlite_dsn_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The settings in the order their statements run.
constexpr std::string_view kOrder[] = {
    "auto_vacuum",
    "case_sensitive_like",
    "defer_foreign_keys",
    "foreign_keys",
    "ignore_check_constraints",
    "journal_mode",
    "locking_mode",
    "query_only",
    "recursive_triggers",
    "secure_delete",
    "synchronous",
    "writable_schema",
};

void CheckStatements(const std::vector<std::string>& statements) {
  size_t next = 0;  // index into kOrder of the earliest setting still allowed
  bool locking = false, synchronous = false;
  for (const std::string& s : statements) {
    constexpr std::string_view kPrefix = "PRAGMA ";
    if (!s.starts_with(kPrefix) || !s.ends_with(";")) Fail("malformed statement", s);
    const size_t eq = s.find(" = ");
    if (eq == std::string::npos) Fail("malformed statement", s);
    const std::string_view setting =
        std::string_view(s).substr(kPrefix.size(), eq - kPrefix.size());
    const std::string_view value = std::string_view(s).substr(eq + 3, s.size() - eq - 3 - 1);
    while (next < std::size(kOrder) && kOrder[next] != setting) ++next;
    if (next == std::size(kOrder)) Fail("statement out of order or unknown", s);
    ++next;
    if (value.empty()) Fail("empty value", s);
    for (char c : value) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) Fail("foreign byte in value", s);
    }
    locking |= setting == "locking_mode";
    synchronous |= setting == "synchronous";
  }
  if (!locking || !synchronous) Fail("a statement that always runs is missing", "");
}

// A quoted byte takes at most six characters ("\u007f"); a message's own words, its quotes and
// the cut mark take fewer than 64.
constexpr size_t kMaxErrorText = 64 + 6 * stamp::db::sqlite::kMaxEchoedBytes;

void CheckError(const stamp::Error& err, std::string_view name) {
  if (err.Text().empty()) Fail("an error without text", name);
  if (err.Text().size() > kMaxErrorText) Fail("an error text too long", err.Text());
}

// name with a password as its first option: no error may show it.
void CheckPasswordHidden(std::string_view name) {
  constexpr std::string_view kPassword = "Pw7qZx3k";
  if (name.find(kPassword) != std::string_view::npos) return;  // shown as part of something else
  const size_t q = name.find('?');
  std::string with(name.substr(0, q));
  with.append("?_auth_pass=").append(kPassword);
  if (q != std::string_view::npos) with.append("&").append(name.substr(q + 1));
  stamp::db::sqlite::DataSource source;
  const stamp::Error err = stamp::db::sqlite::ParseDataSourceName(with, &source);
  if (!err.ok()) {
    CheckError(err, with);
    if (err.Text().find(kPassword) != std::string::npos) Fail("a password shown", err.Text());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  stamp::db::sqlite::DataSource source;
  const stamp::Error err = stamp::db::sqlite::ParseDataSourceName(name, &source);
  CheckPasswordHidden(name);
  if (!err.ok()) CheckError(err, name);
  const size_t q = name.find('?');
  if (name.find('\0') != std::string_view::npos) {
    if (err.ok()) Fail("a NUL byte was accepted", name);
    return 0;
  }
  if (name.starts_with("file:") && name.find("%00") != std::string_view::npos) {
    if (err.ok()) Fail("a %00 in a file: name was accepted", name);
    return 0;
  }
  if (q == std::string_view::npos || q == 0) {
    if (!err.ok()) Fail("a name without options was refused", name);
  }
  if (!err.ok()) return 0;
  const std::string_view want =
      q == std::string_view::npos || q == 0 || name.starts_with("file:") ? name : name.substr(0, q);
  if (source.name != want) Fail("wrong name for the library", name);
  if (source.options.busy_timeout_ms < 0) Fail("negative busy timeout", name);
  CheckStatements(stamp::db::sqlite::SettingsStatements(source.options));
  return 0;
}
