/*
 * Hands out one shared bad-connection error, built on first use and never destroyed.
 */
#include "db/driver.h"

#include "log/base/no_destructor.h"

namespace stamp::db {

const Error& ErrBadConn() {
  static const log::NoDestructor<Error> err(NewFixedError("driver: bad connection"));
  return *err;
}

}  // namespace stamp::db
