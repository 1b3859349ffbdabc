#include "db/registry.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "db/db.h"
#include "db/errors.h"
#include "log/base/no_destructor.h"
#include "log/base/panic.h"
#include "log/base/rw_mutex.h"
#include "log/base/thread_annotations.h"
#include "log/fmt.h"

namespace stamp::db {

namespace {

// Writer-preferring, as Register and Open promise.
struct Registry {
  log::RWMutex mu;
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
  log::WriterLock lock(&r.mu);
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
    log::ReaderLock lock(&r.mu);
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
  MakeFirstStartUpError();
  TheRegistry();
  MakeOtherStartUpErrors();
}

// Hold and release across calls: the analysis checks one function at a time and cannot follow a
// hold that outlives the call that took it.
void LockRegistryForReadingForTesting() STAMP_NO_THREAD_SAFETY_ANALYSIS {
  TheRegistry().mu.ReaderLock();
}

void UnlockRegistryForReadingForTesting() STAMP_NO_THREAD_SAFETY_ANALYSIS {
  TheRegistry().mu.ReaderUnlock();
}

bool TryLockRegistryForReadingForTesting() {
  log::RWMutex& mu = TheRegistry().mu;
  if (!mu.ReaderTryLock()) return false;
  mu.ReaderUnlock();
  return true;
}

bool TryLockRegistryForWritingForTesting() {
  log::RWMutex& mu = TheRegistry().mu;
  if (!mu.TryLock()) return false;
  mu.Unlock();
  return true;
}

std::shared_ptr<Connector> NewDsnConnectorForTesting(std::string_view dsn,
                                                     std::shared_ptr<Driver> driver) {
  return std::make_shared<dsnConnector>(std::string(dsn), std::move(driver));
}

}  // namespace stamp::db
