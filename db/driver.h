// The interfaces between the database layer and its drivers.
//
// A Driver turns a data-source name into an open connection (Conn). A Connector makes connections
// for one data source; a driver that can build its own connector offers DriverContext as well.
// Optional abilities (Closer, SessionResetter, Validator) are discovered at run time with
// dynamic_cast, so a driver offers one by deriving from it. A driver reports an unusable connection
// with BadConnectionError() (db/errors.h).
#ifndef STAMP_DB_DRIVER_H_
#define STAMP_DB_DRIVER_H_

#include <memory>
#include <string_view>

#include "db/errors.h"
#include "log/base/error.h"

namespace stamp::db {

class Context;

// A transaction begun on a connection.
class Tx {
 public:
  virtual ~Tx() = default;
  virtual Error Commit() = 0;
  virtual Error Rollback() = 0;
};

// A compiled statement of a connection.
class Stmt {
 public:
  virtual ~Stmt() = default;
  // Runs the statement to completion, discarding any rows.
  virtual Error Exec() = 0;
  virtual Error Close() = 0;
};

// One open connection of a driver. Used by one task at a time.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual Error Begin(std::unique_ptr<Tx>* tx) = 0;
  virtual Error Close() = 0;
  virtual Error Prepare(std::string_view query, std::unique_ptr<Stmt>* stmt) = 0;
};

// Offered by a connection that can be reset before it is reused.
class SessionResetter {
 public:
  virtual ~SessionResetter() = default;
  virtual Error ResetSession(Context& ctx) = 0;
};

// Offered by a connection that can tell it should no longer be used.
class Validator {
 public:
  virtual ~Validator() = default;
  virtual bool IsValid() = 0;
};

// Offered by anything that holds resources to release.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // On success *conn holds a new connection that the caller owns. Exactly one of the two is set.
  virtual Error Open(std::string_view name, std::unique_ptr<Conn>* conn) = 0;
};

class Connector {
 public:
  virtual ~Connector() = default;
  // On success *conn holds a new connection that the caller owns. Exactly one of the two is set.
  virtual Error Connect(Context& ctx, std::unique_ptr<Conn>* conn) = 0;
  virtual std::shared_ptr<db::Driver> Driver() = 0;
};

// Offered by a driver that makes its own connectors.
class DriverContext {
 public:
  virtual ~DriverContext() = default;
  virtual Error OpenConnector(std::string_view name, std::shared_ptr<Connector>* connector) = 0;
};

}  // namespace stamp::db

#endif  // STAMP_DB_DRIVER_H_
