#include "log/zone/zone.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "log/base/no_destructor.h"
#include "log/zone/posix_tz.h"
#include "log/zone/tzif.h"
#include "log/zone/zone_source.h"

namespace stamp::log {
namespace {

class FixedZone final : public Zone {
 public:
  explicit constexpr FixedZone(int32_t offset) : offset_(offset) {}
  int32_t OffsetAt(int64_t /*unix_seconds*/) const override { return offset_; }

 private:
  const int32_t offset_;
};

class TzifZone final : public Zone {
 public:
  TzifZone(TzifData data, std::optional<PosixTz> rule) : data_(std::move(data)), rule_(rule) {}

  int32_t OffsetAt(int64_t unix_seconds) const override {
    const std::vector<int64_t>& times = data_.transition_times;
    if (times.empty() || unix_seconds >= times.back()) {
      if (rule_) return PosixTzOffsetAt(*rule_, unix_seconds);
      return data_.type_offsets[times.empty() ? 0 : data_.transition_types.back()];
    }
    if (unix_seconds < times.front()) return data_.type_offsets[0];
    const size_t i = std::upper_bound(times.begin(), times.end(), unix_seconds) - times.begin();
    return data_.type_offsets[data_.transition_types[i - 1]];
  }

 private:
  const TzifData data_;
  // The footer's rule; absent when the data has none or one this system does not read, and then
  // the last transition's offset holds on.
  const std::optional<PosixTz> rule_;
};

}  // namespace

const Zone& UTCZone() {
  static const NoDestructor<FixedZone> utc(0);
  return *utc;
}

std::unique_ptr<const Zone> ZoneFromTzif(std::string_view bytes) {
  std::optional<TzifData> data = ParseTzif(bytes);
  if (!data) return nullptr;
  const std::optional<PosixTz> rule = ParsePosixTz(data->footer);
  return std::make_unique<TzifZone>(std::move(*data), rule);
}

const Zone& LocalZone() {
  // The run-once guard of a function-local static: the first caller chooses, concurrent first
  // callers wait, later callers only read. The zone is never freed.
  static const Zone* const local = []() -> const Zone* {
    // A failure (memory running out while the zone data is read or decoded) ends in UTC, as
    // data that can't be read does. It is caught inside the initialiser: one that threw would
    // leave the choice to be made again at the next call, and the header that asked unmade.
    try {
      // Read once, under the guard; nothing in the process changes its environment.
      const char* tz = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe)
      std::unique_ptr<const Zone> z = LoadLocalZone(tz, DefaultZoneSources());
      if (z) return z.release();
    } catch (abi::__forced_unwind&) {
      throw;  // a cancelled thread must go on unwinding
    } catch (...) {
    }
    return &UTCZone();
  }();
  return *local;
}

}  // namespace stamp::log
