// Writer: the one interface through which stamp hands bytes to a destination.
#ifndef STAMP_LOG_WRITER_H_
#define STAMP_LOG_WRITER_H_

#include <cstdint>
#include <string_view>

#include "log/base/error.h"

namespace stamp {

// What a Write gives: the count of bytes written and the error that stopped it, if any. A count
// short of the input always comes with an error.
struct WriteResult {
  int64_t n = 0;
  Error err;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Hands p to the destination. The bytes are only borrowed for the call.
  virtual WriteResult Write(std::string_view p) = 0;
};

}  // namespace stamp

#endif  // STAMP_LOG_WRITER_H_
