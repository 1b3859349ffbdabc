#include "db/driver.h"

namespace stamp::db {

const Error& ErrBadConn() {
  static const Error* const err = new Error(NewFixedError("driver: bad connection"));
  return *err;
}

}  // namespace stamp::db
