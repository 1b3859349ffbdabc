// Reading TZif zone data (RFC 8536), versions 1, 2 and 3.
//
// ParseTzif takes the bytes of a whole zone file and returns the parts that decide a UTC offset,
// or nothing when the bytes are not zone data this reader accepts. Version 2 and 3 data is read
// from its 64-bit block and may carry a footer rule; version 1 data from its 32-bit block. Any
// other version (4 included) is refused, as is data longer than kMaxTzifBytes. Leap-second
// records are skipped: instants count days of 86,400 seconds. Pure function, thread-safe.
#ifndef STAMP_LOG_ZONE_TZIF_H_
#define STAMP_LOG_ZONE_TZIF_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stamp::log {

// Zone data longer than this is refused before it is read any further.
inline constexpr size_t kMaxTzifBytes = size_t{10} << 20;

struct TzifData {
  // Instants (Unix seconds) at which the offset changes, strictly ascending.
  std::vector<int64_t> transition_times;
  // For each transition, the index into type_offsets in force from that instant on.
  std::vector<uint8_t> transition_types;
  // Seconds east of UTC of each local time type; never empty. Type 0 holds before the first
  // transition.
  std::vector<int32_t> type_offsets;
  // The POSIX TZ rule text that holds after the last transition; empty when the data has none.
  std::string footer;
};

std::optional<TzifData> ParseTzif(std::string_view bytes);

}  // namespace stamp::log

#endif  // STAMP_LOG_ZONE_TZIF_H_
