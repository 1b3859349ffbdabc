#include "log/zone.h"

namespace stamp::log {
namespace {

class FixedZone final : public Zone {
 public:
  explicit constexpr FixedZone(int32_t offset) : offset_(offset) {}
  int32_t OffsetAt(int64_t /*unix_seconds*/) const override { return offset_; }

 private:
  const int32_t offset_;
};

}  // namespace

const Zone& UTCZone() {
  static const FixedZone* const utc = new FixedZone(0);
  return *utc;
}

// Until the zone files are read, the local zone is UTC.
const Zone& LocalZone() { return UTCZone(); }

}  // namespace stamp::log
