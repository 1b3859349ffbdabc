#include "db/sqlite/dsn.h"

#include <array>
#include <charconv>
#include <set>

#include "log/fmt.h"

namespace stamp::db::sqlite {
namespace {

// What an error text shows of a name, key or value: at most kMaxEchoedBytes of it, and a mark to
// put after the closing quote when that is not all of it.
struct Echo {
  std::string_view head;
  std::string_view mark;
};

Echo Echoed(std::string_view s) {
  if (s.size() <= kMaxEchoedBytes) return {s, ""};
  size_t n = kMaxEchoedBytes;
  // Cut between characters: half a character would be quoted as escapes of bytes that the name
  // never held on their own. More than three continuation bytes in a row are no character.
  for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++i) --n;
  return {s.substr(0, n), "..."};
}

// An error text shows a password's key with kElidedPassword for its value, which does not tell
// even the password's length.
constexpr std::string_view kPasswordKey = "_auth_pass";
constexpr std::string_view kElidedPassword = "***";
constexpr std::string_view kElidedPasswordPair = "_auth_pass=***";

stamp::Error Invalid(std::string_view key, std::string_view value) {
  const Echo e = Echoed(value);
  return log::Errorf("invalid %s: %q%s", key, e.head, e.mark);
}

// prefix, then key as Echoed shows it.
stamp::Error KeyError(std::string_view prefix, std::string_view key) {
  const Echo e = Echoed(key);
  return log::Errorf("%s%q%s", prefix, e.head, e.mark);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %HH escapes; nothing else is special. On a malformed escape returns false with
// *bad set to it (up to three bytes).
bool Unescape(std::string_view in, std::string* out, std::string_view* bad) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    const int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
    const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      *bad = in.substr(i, 3);
      return false;
    }
    *out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

stamp::Error InvalidEscape(std::string_view text) {
  return log::Errorf("invalid escape in data-source options: %q", text);
}

// An error about name. The name is shown with kElidedPassword for the value of every pair after
// its first "?" whose key decodes to the password's key, and cut as Echoed cuts it. A leading "?",
// which starts no options, is read the same way: what looks like a password stays hidden even
// where the driver would not take it for one.
stamp::Error NameError(std::string_view what, std::string_view name) {
  const size_t q = name.find('?');
  std::string shown(name.substr(0, q));
  if (q != std::string_view::npos) {
    shown += '?';
    std::string_view rest = name.substr(q + 1);
    std::string key;
    std::string_view bad;
    for (;;) {
      const size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos && Unescape(pair.substr(0, eq), &key, &bad) &&
          key == kPasswordKey) {
        shown.append(pair.substr(0, eq + 1)).append(kElidedPassword);
      } else {
        shown.append(pair);
      }
      if (amp == std::string_view::npos) break;
      shown += '&';
      rest.remove_prefix(amp + 1);
    }
  }
  const Echo e = Echoed(shown);
  return log::Errorf("data-source name holds %s: %q%s", what, e.head, e.mark);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// SQLite's own spellings of a boolean setting, in any case.
std::optional<int> ParseBool(std::string_view value) {
  const std::string v = Upper(value);
  if (v == "1" || v == "TRUE" || v == "YES" || v == "ON") return 1;
  if (v == "0" || v == "FALSE" || v == "NO" || v == "OFF") return 0;
  return std::nullopt;
}

// The value's canonical (upper-case) spelling when it is one of names, in any case.
template <size_t N>
std::optional<std::string> ParseName(std::string_view value,
                                     const std::array<std::string_view, N>& names) {
  const std::string v = Upper(value);
  for (std::string_view name : names) {
    if (v == name) return v;
  }
  return std::nullopt;
}

// A name, in any case, or its number: the index of the name in names.
template <size_t N>
std::optional<int> ParseLevel(std::string_view value,
                              const std::array<std::string_view, N>& names) {
  const std::string v = Upper(value);
  for (size_t i = 0; i < N; ++i) {
    if (v == names[i] || v == std::to_string(i)) return static_cast<int>(i);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 3> kAutoVacuum = {"NONE", "FULL", "INCREMENTAL"};
constexpr std::array<std::string_view, 6> kJournalModes = {"DELETE", "TRUNCATE", "PERSIST",
                                                           "MEMORY", "WAL",      "OFF"};
constexpr std::array<std::string_view, 2> kLockingModes = {"NORMAL", "EXCLUSIVE"};
constexpr std::array<std::string_view, 4> kSynchronous = {"OFF", "NORMAL", "FULL", "EXTRA"};

// The boolean settings, each kept as 0 or 1 in its field.
struct BoolKey {
  std::string_view key;
  std::optional<int> Options::*field;
};
constexpr std::array<BoolKey, 7> kBoolKeys = {{
    {"_case_sensitive_like", &Options::case_sensitive_like},
    {"_defer_foreign_keys", &Options::defer_foreign_keys},
    {"_foreign_keys", &Options::foreign_keys},
    {"_ignore_check_constraints", &Options::ignore_check_constraints},
    {"_query_only", &Options::query_only},
    {"_recursive_triggers", &Options::recursive_triggers},
    {"_writable_schema", &Options::writable_schema},
}};

struct AuthRequest {
  bool requested = false;
  std::string user, password;
};

// Applies one driver option (key begins with "_") to *o.
stamp::Error Apply(const std::string& key, const std::string& value, Options* o,
                   AuthRequest* auth) {
  for (const BoolKey& b : kBoolKeys) {
    if (key == b.key) {
      const std::optional<int> v = ParseBool(value);
      if (!v) return Invalid(key, value);
      o->*b.field = v;
      return stamp::Error();
    }
  }
  if (key == "_mutex") {
    if (value == "full") {
      o->full_mutex = true;
    } else if (value == "no") {
      o->full_mutex = false;
    } else {
      return Invalid(key, value);
    }
  } else if (key == "_busy_timeout") {
    int ms = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, ms);
    // Digits only: from_chars would take a leading "-".
    if (value.empty() || value[0] == '-' || ec != std::errc() || ptr != end) {
      return Invalid(key, value);
    }
    o->busy_timeout_ms = ms;
  } else if (key == "_txlock") {
    if (value == "deferred") {
      o->transaction_text = "BEGIN";
    } else if (value == "immediate") {
      o->transaction_text = "BEGIN IMMEDIATE";
    } else if (value == "exclusive") {
      o->transaction_text = "BEGIN EXCLUSIVE";
    } else {
      return Invalid(key, value);
    }
  } else if (key == "_loc") {
    // Zones are known here by these two names only; a zone is not looked up by any other.
    if (value == "auto") {
      o->location = &log::LocalZone();
    } else if (value == "UTC") {
      o->location = &log::UTCZone();
    } else {
      return Invalid(key, value);
    }
  } else if (key == "_auto_vacuum") {
    o->auto_vacuum = ParseLevel(value, kAutoVacuum);
    if (!o->auto_vacuum) return Invalid(key, value);
  } else if (key == "_journal_mode") {
    o->journal_mode = ParseName(value, kJournalModes);
    if (!o->journal_mode) return Invalid(key, value);
  } else if (key == "_locking_mode") {
    const std::optional<std::string> v = ParseName(value, kLockingModes);
    if (!v) return Invalid(key, value);
    o->locking_mode = *v;
  } else if (key == "_secure_delete") {
    if (Upper(value) == "FAST") {
      o->secure_delete = "FAST";
    } else if (const std::optional<int> v = ParseBool(value)) {
      o->secure_delete = *v ? "ON" : "OFF";
    } else {
      return Invalid(key, value);
    }
  } else if (key == "_synchronous") {
    const std::optional<int> v = ParseLevel(value, kSynchronous);
    if (!v) return Invalid(key, value);
    o->synchronous = std::string(kSynchronous[*v]);
  } else if (key == "_auth") {
    auth->requested = true;
  } else if (key == "_auth_user") {
    auth->user = value;
  } else if (key == "_auth_pass") {
    auth->password = value;
  } else {
    return KeyError("unknown data-source option ", key);
  }
  return stamp::Error();
}

stamp::Error ParseOptions(std::string_view query, Options* o) {
  std::set<std::string, std::less<>> seen;
  AuthRequest auth;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string key, value;
    std::string_view bad;
    if (!Unescape(pair.substr(0, eq), &key, &bad)) return InvalidEscape(bad);
    if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), &value, &bad)) {
      // Even three bytes of a password are too many to show.
      return InvalidEscape(key == kPasswordKey ? kElidedPasswordPair : bad);
    }
    if (key.empty() || key[0] != '_') continue;  // the library's own
    if (!seen.insert(key).second) return KeyError("data-source option given twice: ", key);
    if (stamp::Error err = Apply(key, value, o, &auth)) return err;
  }
  if (auth.requested && (auth.user.empty() || auth.password.empty())) {
    return NewError("_auth requires _auth_user and _auth_pass");
  }
  return stamp::Error();
}

}  // namespace

stamp::Error ParseDataSourceName(std::string_view name, DataSource* out) {
  *out = DataSource();
  if (name.find('\0') != std::string_view::npos) {
    // The library takes a C string: it would open the name cut at the NUL, another file.
    return NameError("a NUL byte", name);
  }
  if (name.starts_with("file:") && name.find("%00") != std::string_view::npos) {
    // The library decodes the escapes of a "file:" name's path and parameters, and drops the rest
    // of the path, key or value at a decoded NUL: "file:p%00q.db" would open "p".
    return NameError("a %00 escape", name);
  }
  const size_t q = name.find('?');
  if (q == std::string_view::npos || q == 0) {
    out->name = std::string(name);
    return stamp::Error();
  }
  if (stamp::Error err = ParseOptions(name.substr(q + 1), &out->options)) return err;
  out->name = std::string(name.starts_with("file:") ? name : name.substr(0, q));
  return stamp::Error();
}

std::vector<std::string> SettingsStatements(const Options& o) {
  std::vector<std::string> out;
  auto number = [&out](std::string_view pragma, const std::optional<int>& v) {
    if (v) out.push_back("PRAGMA " + std::string(pragma) + " = " + std::to_string(*v) + ";");
  };
  auto text = [&out](std::string_view pragma, const std::string& v) {
    out.push_back("PRAGMA " + std::string(pragma) + " = " + v + ";");
  };
  number("auto_vacuum", o.auto_vacuum);
  number("case_sensitive_like", o.case_sensitive_like);
  number("defer_foreign_keys", o.defer_foreign_keys);
  number("foreign_keys", o.foreign_keys);
  number("ignore_check_constraints", o.ignore_check_constraints);
  if (o.journal_mode) text("journal_mode", *o.journal_mode);
  text("locking_mode", o.locking_mode);
  number("query_only", o.query_only);
  number("recursive_triggers", o.recursive_triggers);
  if (o.secure_delete != "DEFAULT") text("secure_delete", o.secure_delete);
  text("synchronous", o.synchronous);
  number("writable_schema", o.writable_schema);
  return out;
}

}  // namespace stamp::db::sqlite
