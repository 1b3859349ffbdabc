// TZif zone data of any shape: the reader must never crash or read outside the input, and what
// it accepts must hold together: transitions strictly ascending, every type index in range, and
// the zone made from it answers every instant with an offset the data holds (a type's offset, or
// after the last transition one of the footer rule's).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "log/zone/posix_tz.h"
#include "log/zone/tzif.h"
#include "log/zone/zone.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tzif_fuzzer: %s\n", what);
  std::abort();
}

bool Contains(const std::vector<int32_t>& v, int32_t x) {
  for (int32_t y : v) {
    if (y == x) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace stamp::log;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<TzifData> d = ParseTzif(bytes);
  if (!d) {
    if (ZoneFromTzif(bytes) != nullptr) Fail("zone made from refused data");
    return 0;
  }
  if (d->type_offsets.empty()) Fail("no types");
  if (d->transition_types.size() != d->transition_times.size()) Fail("counts differ");
  for (size_t i = 0; i < d->transition_times.size(); ++i) {
    if (i > 0 && d->transition_times[i] <= d->transition_times[i - 1]) Fail("not ascending");
    if (d->transition_types[i] >= d->type_offsets.size()) Fail("type out of range");
  }
  if (d->footer.find('\n') != std::string::npos) Fail("newline in footer");

  const std::unique_ptr<const Zone> zone = ZoneFromTzif(bytes);
  if (zone == nullptr) Fail("accepted data gave no zone");
  const std::optional<PosixTz> rule = ParsePosixTz(d->footer);
  std::vector<int64_t> instants = {std::numeric_limits<int64_t>::min(),
                                   std::numeric_limits<int64_t>::max(), 0, 1700000000};
  for (int64_t t : d->transition_times) {
    instants.push_back(t);
    if (t > std::numeric_limits<int64_t>::min()) instants.push_back(t - 1);
  }
  if (instants.size() > 64) instants.resize(64);
  const int64_t last = d->transition_times.empty() ? std::numeric_limits<int64_t>::min()
                                                   : d->transition_times.back();
  for (int64_t t : instants) {
    const int32_t offset = zone->OffsetAt(t);
    const bool by_rule = rule && (d->transition_times.empty() || t >= last);
    if (by_rule ? offset != rule->std_offset && offset != rule->dst_offset
                : !Contains(d->type_offsets, offset)) {
      Fail("offset not from the data");
    }
  }
  return 0;
}
