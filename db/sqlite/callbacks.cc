#include "db/sqlite/callbacks.h"

#include <map>
#include <utility>

#include "log/base/mutex.h"
#include "log/base/panic.h"
#include "log/base/thread_annotations.h"

namespace stamp::db::sqlite {
namespace {

struct Entry {
  const SQLiteConn* conn;
  std::shared_ptr<const ScalarFunction> fn;
};

struct Registry {
  log::Mutex mu;
  uintptr_t last_token STAMP_GUARDED_BY(mu) = 0;
  std::map<uintptr_t, Entry> entries STAMP_GUARDED_BY(mu);
};

// Made by the start-up action and never freed: the library may call back into it until the
// process ends.
Registry* registry = nullptr;

Registry& Get() {
  if (registry == nullptr) log::Panic("sqlite: the driver's start-up action has not run");
  return *registry;
}

}  // namespace

uintptr_t AddCallback(const SQLiteConn* conn, ScalarFunction fn) {
  auto shared = std::make_shared<const ScalarFunction>(std::move(fn));
  Registry& r = Get();
  log::MutexLock lock(&r.mu);
  const uintptr_t token = ++r.last_token;
  r.entries.emplace(token, Entry{conn, std::move(shared)});
  return token;
}

std::shared_ptr<const ScalarFunction> FindCallback(uintptr_t token) {
  Registry& r = Get();
  log::MutexLock lock(&r.mu);
  auto it = r.entries.find(token);
  return it == r.entries.end() ? nullptr : it->second.fn;
}

void RemoveCallback(uintptr_t token) {
  std::map<uintptr_t, Entry>::node_type removed;  // released after the lock
  Registry& r = Get();
  log::MutexLock lock(&r.mu);
  removed = r.entries.extract(token);
}

void RemoveCallbacks(const SQLiteConn* conn) {
  // The functions are released after the lock: a function's captures may take time to free.
  std::map<uintptr_t, Entry> removed;
  {
    Registry& r = Get();
    log::MutexLock lock(&r.mu);
    for (auto it = r.entries.begin(); it != r.entries.end();) {
      if (it->second.conn == conn) {
        removed.insert(r.entries.extract(it++));
      } else {
        ++it;
      }
    }
  }
}

void InitCallbackRegistry() {
  if (registry == nullptr) registry = new Registry;
}

size_t CallbackCountForTesting() {
  Registry& r = Get();
  log::MutexLock lock(&r.mu);
  return r.entries.size();
}

}  // namespace stamp::db::sqlite
