#include "db/registry.h"

#include <pthread.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "db/db.h"
#include "db/errors.h"
#include "log/base/no_destructor.h"
#include "log/base/panic.h"
#include "log/base/thread_annotations.h"
#include "log/fmt.h"

namespace stamp::db {

// Each is a function-local value made on the first call, the start-up action's: no destructor is
// registered at start or run at exit.
const Error& errNilPtr() {
  static const log::NoDestructor<Error> err(NewFixedError("destination pointer is nil"));
  return *err;
}

const Error& ErrNoRows() {
  static const log::NoDestructor<Error> err(NewFixedError("sql: no rows in result set"));
  return *err;
}

const Error& errDBClosed() {
  static const log::NoDestructor<Error> err(NewFixedError("sql: database is closed"));
  return *err;
}

const Error& ErrConnDone() {
  static const log::NoDestructor<Error> err(NewFixedError("sql: connection is already closed"));
  return *err;
}

const Error& ErrTxDone() {
  static const log::NoDestructor<Error> err(
      NewFixedError("sql: transaction has already been committed or rolled back"));
  return *err;
}

const Error& errRowsClosed() {
  static const log::NoDestructor<Error> err(NewFixedError("sql: Rows are closed"));
  return *err;
}

const Error& errNoRows() {
  static const log::NoDestructor<Error> err(NewFixedError("sql: no Rows available"));
  return *err;
}

namespace {

// A reader/writer lock in which a waiting writer holds back the readers that arrive after it.
// The C library's default kind (and std::shared_mutex over it) lets new readers overtake a
// waiting writer, and its plain PREFER_WRITER kind is ignored, so the non-recursive writer kind
// is asked for by name. Non-recursive: a thread that holds a read lock must not take it again.
class STAMP_CAPABILITY("rwmutex") RWMutex {
 public:
  RWMutex() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RWMutex() { pthread_rwlock_destroy(&rw_); }
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void Lock() STAMP_ACQUIRE() { Check(pthread_rwlock_wrlock(&rw_)); }
  void ReaderLock() STAMP_THREAD_ANNOTATION(acquire_shared_capability()) {
    Check(pthread_rwlock_rdlock(&rw_));
  }
  // Releases either kind of hold.
  void Unlock() STAMP_THREAD_ANNOTATION(release_generic_capability()) {
    pthread_rwlock_unlock(&rw_);
  }
  bool TryLock() STAMP_THREAD_ANNOTATION(try_acquire_capability(true)) {
    return pthread_rwlock_trywrlock(&rw_) == 0;
  }
  bool ReaderTryLock() STAMP_THREAD_ANNOTATION(try_acquire_shared_capability(true)) {
    return pthread_rwlock_tryrdlock(&rw_) == 0;
  }

 private:
  // The lock fails only when misused (taken twice by one thread for writing, or too many
  // readers); going on would release a lock that is not held.
  static void Check(int rc) {
    if (rc != 0) log::Panic("sql: registry lock: " + ErrnoText(rc));
  }

  pthread_rwlock_t rw_;
};

class STAMP_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(RWMutex& mu) STAMP_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~WriterLock() STAMP_RELEASE() { mu_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  RWMutex& mu_;
};

class STAMP_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(RWMutex& mu) STAMP_THREAD_ANNOTATION(acquire_shared_capability(mu))
      : mu_(mu) {
    mu_.ReaderLock();
  }
  ~ReaderLock() STAMP_RELEASE() { mu_.Unlock(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  RWMutex& mu_;
};

struct Registry {
  RWMutex mu;
  // Values are never null. std::less<> lets a string_view look up without a copy.
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers STAMP_GUARDED_BY(mu);
};

// Made on the first call, InitDatabaseLayer's, and never destroyed: drivers stay registered until
// the process ends.
Registry& TheRegistry() {
  static log::NoDestructor<Registry> registry;
  return *registry;
}

// The connector for a driver that makes none of its own: the data-source name and the driver.
// Never changes after it is made, so Connect and Driver may run in several tasks at once.
class dsnConnector final : public Connector {
 public:
  dsnConnector(std::string dsn, std::shared_ptr<db::Driver> driver)
      : dsn(std::move(dsn)), driver(std::move(driver)) {}

  // The context is neither consulted nor passed on: a cancelled one does not stop the driver.
  Error Connect(Context& /*ctx*/, std::unique_ptr<Conn>* conn) override {
    return driver->Open(dsn, conn);
  }
  std::shared_ptr<db::Driver> Driver() override { return driver; }

  const std::string dsn;
  const std::shared_ptr<db::Driver> driver;
};

}  // namespace

void Register(std::string_view name, std::shared_ptr<Driver> driver) {
  Registry& r = TheRegistry();
  // Held through both tests; a Panic below releases it while unwinding.
  WriterLock lock(r.mu);
  if (driver == nullptr) log::Panic("sql: Register driver is nil");
  if (r.drivers.contains(name)) {
    log::Panic("sql: Register called twice for driver " + std::string(name));
  }
  r.drivers.emplace(name, std::move(driver));
}

Error Open(std::string_view driver_name, std::string_view data_source_name,
           std::shared_ptr<DB>* db) {
  db->reset();
  std::shared_ptr<Driver> driver;
  {
    Registry& r = TheRegistry();
    ReaderLock lock(r.mu);
    auto it = r.drivers.find(driver_name);
    if (it != r.drivers.end()) driver = it->second;
  }
  if (driver == nullptr) {
    return log::Errorf("sql: unknown driver %q (forgotten import?)", driver_name);
  }
  if (auto* driver_ctx = dynamic_cast<DriverContext*>(driver.get())) {
    std::shared_ptr<Connector> connector;
    if (Error err = driver_ctx->OpenConnector(data_source_name, &connector)) return err;
    *db = OpenDB(std::move(connector));
    return Error();
  }
  *db = OpenDB(std::make_shared<dsnConnector>(std::string(data_source_name), std::move(driver)));
  return Error();
}

void InitDatabaseLayer() {
  errNilPtr();
  TheRegistry();
  ErrNoRows();
  errDBClosed();
  ErrConnDone();
  ErrTxDone();
  errRowsClosed();
  errNoRows();
}

// Hold and release across calls, which the analysis cannot follow.
void LockRegistryForReadingForTesting() STAMP_NO_THREAD_SAFETY_ANALYSIS {
  TheRegistry().mu.ReaderLock();
}

void UnlockRegistryForReadingForTesting() STAMP_NO_THREAD_SAFETY_ANALYSIS {
  TheRegistry().mu.Unlock();
}

bool TryLockRegistryForReadingForTesting() {
  RWMutex& mu = TheRegistry().mu;
  if (!mu.ReaderTryLock()) return false;
  mu.Unlock();
  return true;
}

bool TryLockRegistryForWritingForTesting() {
  RWMutex& mu = TheRegistry().mu;
  if (!mu.TryLock()) return false;
  mu.Unlock();
  return true;
}

std::shared_ptr<Connector> NewDsnConnectorForTesting(std::string_view dsn,
                                                     std::shared_ptr<Driver> driver) {
  return std::make_shared<dsnConnector>(std::string(dsn), std::move(driver));
}

}  // namespace stamp::db
