// The driver registry: the process-wide map from driver name to Driver, and Open, which turns a
// registered driver and a data-source name into a database handle without connecting.
//
// Thread-safe: Register and Open may run in any threads at once. The registry is guarded by a
// reader/writer lock that prefers writers: a Register waiting for the lock holds back the Opens
// that arrive after it. No driver operation, no formatting and no handle creation runs under it.
// Entries are only ever added; the registry holds each driver until the process ends.
#ifndef STAMP_DB_REGISTRY_H_
#define STAMP_DB_REGISTRY_H_

#include <memory>
#include <string_view>

#include "db/driver.h"
#include "log/base/error.h"

namespace stamp::db {

class DB;

// Adds driver under name (matched byte for byte; the empty name is an ordinary name). An absent
// driver is an unrecovered failure ("sql: Register driver is nil"), checked first; so is a name
// already held ("sql: Register called twice for driver " and the name as given). Calls no
// operation of the driver.
// REQUIRES: InitDatabaseLayer has run.
void Register(std::string_view name, std::shared_ptr<Driver> driver);

// Makes a handle for the driver registered under driver_name, over a connector for
// data_source_name, and opens no connection. A driver that offers DriverContext makes the
// connector itself, and its error is returned unchanged; for any other driver the connector pairs
// the data-source name with the driver and calls the driver's Open only when a connection is
// needed. On success *db holds a new handle that the caller releases with Close; on failure *db is
// null. An unknown name gives "sql: unknown driver %q (forgotten import?)" with the name quoted.
// REQUIRES: InitDatabaseLayer has run; db != nullptr.
[[nodiscard]] Error Open(std::string_view driver_name, std::string_view data_source_name,
                         std::shared_ptr<DB>* db);

// The database layer's start-up action: makes the layer's fixed error values (db/errors.h) and
// the empty registry. Runs once, before any driver registers.
void InitDatabaseLayer();

// Test hooks on the registry lock. The Lock/Unlock pair holds a read lock across calls, as an Open
// in progress would; the Try forms take and at once release the lock, and report whether they
// could take it without waiting.
void LockRegistryForReadingForTesting();
void UnlockRegistryForReadingForTesting();
bool TryLockRegistryForReadingForTesting();
bool TryLockRegistryForWritingForTesting();

// Test hook: a connector of the kind Open makes for a driver without DriverContext.
std::shared_ptr<Connector> NewDsnConnectorForTesting(std::string_view dsn,
                                                     std::shared_ptr<Driver> driver);

}  // namespace stamp::db

#endif  // STAMP_DB_REGISTRY_H_
