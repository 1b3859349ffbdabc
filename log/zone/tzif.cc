#include "log/zone/tzif.h"

#include <limits>

namespace stamp::log {
namespace {

// Reads big-endian integers from the front of a byte range; a read past the end fails the
// reader and every read after it yields 0.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool ok() const { return ok_; }
  std::string_view rest() const { return rest_; }

  bool Skip(size_t n) {
    if (!ok_ || rest_.size() < n) return ok_ = false;
    rest_.remove_prefix(n);
    return true;
  }
  uint64_t Unsigned(size_t n) {
    if (!ok_ || rest_.size() < n) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(rest_[i]);
    rest_.remove_prefix(n);
    return v;
  }
  uint8_t Byte() { return static_cast<uint8_t>(Unsigned(1)); }
  int32_t Int32() { return static_cast<int32_t>(static_cast<uint32_t>(Unsigned(4))); }
  int64_t Int64() { return static_cast<int64_t>(Unsigned(8)); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

struct Header {
  char version = 0;
  uint32_t isutcnt = 0;
  uint32_t isstdcnt = 0;
  uint32_t leapcnt = 0;
  uint32_t timecnt = 0;
  uint32_t typecnt = 0;
  uint32_t charcnt = 0;

  // Bytes of the data block that follows this header, with time values of time_size bytes.
  uint64_t DataBytes(uint64_t time_size) const {
    return timecnt * time_size + timecnt + typecnt * uint64_t{6} + charcnt +
           leapcnt * (time_size + 4) + isstdcnt + isutcnt;
  }
};

std::optional<Header> ReadHeader(Reader& r) {
  if (r.rest().substr(0, 4) != "TZif") return std::nullopt;
  r.Skip(4);
  Header h;
  h.version = static_cast<char>(r.Byte());
  if (h.version != 0 && h.version != '2' && h.version != '3') return std::nullopt;
  r.Skip(15);
  h.isutcnt = static_cast<uint32_t>(r.Unsigned(4));
  h.isstdcnt = static_cast<uint32_t>(r.Unsigned(4));
  h.leapcnt = static_cast<uint32_t>(r.Unsigned(4));
  h.timecnt = static_cast<uint32_t>(r.Unsigned(4));
  h.typecnt = static_cast<uint32_t>(r.Unsigned(4));
  h.charcnt = static_cast<uint32_t>(r.Unsigned(4));
  if (!r.ok()) return std::nullopt;
  if (h.typecnt == 0 || h.charcnt == 0) return std::nullopt;
  if (h.isutcnt != 0 && h.isutcnt != h.typecnt) return std::nullopt;
  if (h.isstdcnt != 0 && h.isstdcnt != h.typecnt) return std::nullopt;
  return h;
}

// Reads one data block whose time values are time_size (4 or 8) bytes wide.
std::optional<TzifData> ReadData(Reader& r, const Header& h, size_t time_size) {
  // The counts come from the data; check that the block is really there before sizing vectors.
  if (h.DataBytes(time_size) > r.rest().size()) return std::nullopt;

  TzifData d;
  d.transition_times.reserve(h.timecnt);
  for (uint32_t i = 0; i < h.timecnt; ++i) {
    const int64_t t = time_size == 8 ? r.Int64() : r.Int32();
    if (!d.transition_times.empty() && t <= d.transition_times.back()) return std::nullopt;
    d.transition_times.push_back(t);
  }
  d.transition_types.reserve(h.timecnt);
  for (uint32_t i = 0; i < h.timecnt; ++i) {
    const uint8_t type = r.Byte();
    if (type >= h.typecnt) return std::nullopt;
    d.transition_types.push_back(type);
  }
  d.type_offsets.reserve(h.typecnt);
  for (uint32_t i = 0; i < h.typecnt; ++i) {
    const int32_t utoff = r.Int32();
    const uint8_t isdst = r.Byte();
    const uint8_t desigidx = r.Byte();
    if (utoff == std::numeric_limits<int32_t>::min() || isdst > 1 || desigidx >= h.charcnt) {
      return std::nullopt;
    }
    d.type_offsets.push_back(utoff);
  }
  r.Skip(h.charcnt);
  r.Skip(h.leapcnt * (time_size + 4));
  for (uint32_t i = 0; i < h.isstdcnt + h.isutcnt; ++i) {
    if (r.Byte() > 1) return std::nullopt;
  }
  if (!r.ok()) return std::nullopt;
  return d;
}

}  // namespace

std::optional<TzifData> ParseTzif(std::string_view bytes) {
  if (bytes.size() > kMaxTzifBytes) return std::nullopt;
  Reader r(bytes);
  const std::optional<Header> first = ReadHeader(r);
  if (!first) return std::nullopt;
  if (first->version == 0) return ReadData(r, *first, 4);

  // Version 2 and later: skip the 32-bit block, which only older readers need.
  if (!r.Skip(first->DataBytes(4))) return std::nullopt;
  const std::optional<Header> second = ReadHeader(r);
  if (!second || second->version != first->version) return std::nullopt;
  std::optional<TzifData> d = ReadData(r, *second, 8);
  if (!d) return std::nullopt;

  // The footer is a rule text between two newlines. Without that framing the data has no rule
  // and the last transition's type holds on.
  std::string_view rest = r.rest();
  if (!rest.empty() && rest.front() == '\n') {
    rest.remove_prefix(1);
    const size_t end = rest.find('\n');
    if (end != std::string_view::npos) d->footer.assign(rest.substr(0, end));
  }
  return d;
}

}  // namespace stamp::log
