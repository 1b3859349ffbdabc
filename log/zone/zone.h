// Time zones: the offset from UTC in force at an instant, from TZif zone data.
//
// A Zone is immutable once loaded and safe to share between threads. LocalZone chooses the
// process's local zone once, at its first call, from the environment variable "TZ" and the host's
// zone files; concurrent first callers wait for that choice, later callers read it without a lock.
// No zone problem is ever reported: whatever cannot be loaded leaves the zone UTC.
#ifndef STAMP_LOG_ZONE_ZONE_H_
#define STAMP_LOG_ZONE_ZONE_H_

#include <cstdint>
#include <memory>
#include <string_view>

namespace stamp::log {

class Zone {
 public:
  virtual ~Zone() = default;
  // Seconds east of UTC in force at the instant unix_seconds.
  virtual int32_t OffsetAt(int64_t unix_seconds) const = 0;
};

// The zone with offset 0 everywhere. Lives for the whole process.
const Zone& UTCZone();

// The zone described by TZif zone data (log/zone/tzif.h): the offsets of its transitions, and after
// the last one the rule of its footer, when it has a footer this system reads. Nothing when the
// data is refused.
std::unique_ptr<const Zone> ZoneFromTzif(std::string_view bytes);

// The local zone, chosen at the first call. Lives for the whole process.
const Zone& LocalZone();

}  // namespace stamp::log

#endif  // STAMP_LOG_ZONE_ZONE_H_
